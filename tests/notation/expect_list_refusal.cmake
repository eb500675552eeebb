# Checks the block list in a folder's BLOCKS file (names separated by
# spaces, as in blocks/CMakeLists.txt) by the rules the configure step
# applies, and prints what it says; a list they accept prints "accepted".
# With KNOWN_BLOCKS (names separated by commas), as an author's build
# checks its list against the blocks the installed blockhost knows.
#
#   cmake -DINTERFACE=dir -DFOLDER=dir [-DKNOWN_BLOCKS=a,b] -P expect_list_refusal.cmake
cmake_minimum_required(VERSION 3.25)  # the policies of the build
include(${INTERFACE}/block_names.cmake)
file(READ ${FOLDER}/BLOCKS text)
string(STRIP "${text}" text)
separate_arguments(BLOCKS UNIX_COMMAND "${text}")
string(REPLACE "," ";" known "${KNOWN_BLOCKS}")
check_block_list(BLOCKS KNOWN ${known})
message("accepted")
