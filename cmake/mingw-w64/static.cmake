# Included at the end of every project() of the cross build (through
# CMAKE_PROJECT_INCLUDE): find_library() takes static archives only, so that
# no import library pulls in a DLL that would have to ship beside the program.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
