// Stands for a library from elsewhere: the notices test links it through an
// archive that this build did not compile and that no notice names.
int unlisted_library_answer() { return 42; }
