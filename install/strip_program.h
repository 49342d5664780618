// Running the strip program on an installed file.
#ifndef BRN_INSTALL_STRIP_PROGRAM_H
#define BRN_INSTALL_STRIP_PROGRAM_H

// Starts program, found through PATH when it holds no '/', with the argument
// vector {program, file} and the process environment, without a shell, and
// waits for it.  Returns its exit status; 128 plus the signal number when a
// signal ended it (as a shell reports it); -1 when it could not be started or
// waited for.  Reports nothing; no child is left behind.
int run_strip_program(const char* program, const char* file);

#endif
