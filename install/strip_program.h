// Running the strip program on an installed file.
#ifndef BRN_INSTALL_STRIP_PROGRAM_H
#define BRN_INSTALL_STRIP_PROGRAM_H

#include "common/command_context.h"

namespace brn {

// How the strip program's run ended.
enum class StripEnd {
  exited,       // detail: its exit status
  signaled,     // detail: the signal that ended it
  not_started,  // detail: the error number of the failed start
  not_waited,   // detail: the error number of the failed wait
};

// Starts program, found through PATH when it holds no '/' (relative names
// and PATH entries from this process's working directory), with the argument
// vector {program, file} and the process environment, without a shell, in
// the directory open as directory_fd (this process's working directory is
// not changed), and waits for it.  Fills *end and *detail; returns the exit
// status for a run that exited, 128 plus the signal number when a signal
// ended it (as a shell reports it), 71 when it could not be started or
// waited for.  Reports nothing; no child is left behind, except one that a
// failed wait could not collect (the host reaps its children, or ignores
// SIGCHLD).
int run_strip_program(const char* program, const char* file, int directory_fd, StripEnd* end,
                      int* detail);

// Reports, for the file stripped as target, a strip program that did not
// run to its end by itself (one that ran and failed has said why itself).
// Returns status.
int report_strip_end(const CommandContext* context, const char* target, const char* program,
                     StripEnd end, int detail, int status);

}  // namespace brn

#endif
