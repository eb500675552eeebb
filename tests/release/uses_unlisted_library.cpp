// A program holding code of a library that no notice names.
int unlisted_library_answer();

int main() { return unlisted_library_answer() == 42 ? 0 : 1; }
