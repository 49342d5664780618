// Running the brn_touch and brn_install commands inside the caller's process.
//
// A build system that links libbrindle calls these instead of starting the
// programs: each call takes an argument vector as the program's main would
// get it (argv[0] included), an environment array and a context, and returns
// the exit status the program would have ended with.  Diagnostics, usage text
// and verbose lines go to the process's standard error and standard output,
// exactly as the programs write them.
//
// A call keeps all of its state to itself: it leaves no open descriptor, no
// changed file-creation mask, signal disposition, signal mask, working
// directory or environment, and it frees every allocation of its own.  What
// stays belongs to the C library, which sets it up once per process and
// shares it with every later call (and with the caller's own use); it does
// not grow with calls:
// - the buffer of standard output, at the first text a call writes there,
//   unless the caller has written to it before;
// - the time-zone data, at the first brn_touch call that converts a time
//   (-d, -t, a legacy timestamp): one set, for the time zone in effect;
// - the locale data of the message language and the C library's message
//   catalogue for it, at the first brn_install option error (an unknown,
//   ambiguous or misused option) in that language: one set per language that
//   LC_ALL, LC_MESSAGES or LANG names, none for C and POSIX.
// The argument strings are only read (they may be string literals); option
// parsing may reorder the pointers of argv, as the programs' own does.
// Calls may be repeated any number of times with the same results as
// separate program runs.  They are not meant to run on several threads at
// once: they share the process's standard streams, errno and file-creation
// mask with the caller.
//
// SIGPIPE is blocked while a call runs.  A write to a reader that has gone
// away then fails, and the call goes on as the programs do (the text is
// lost, nothing else); the SIGPIPE that write raised is consumed before the
// call returns, unless one was already pending for the caller, which then
// stays pending.  The signal mask is put back.
#ifndef BRINDLE_COMMANDS_H
#define BRINDLE_COMMANDS_H

#include <sys/types.h>

#include "brindle/command_context.h"

// brn_touch: sets access and modification times, creating missing files.
// envp is not read.  Exit status 0, 1 (a file failed) or 2 (command line).
int run_touch(int argc, char** argv, char** envp, const CommandContext* ctx);

// brn_install: installs files or creates directories.  POSIXLY_CORRECT is
// looked up in envp (in the process environment when envp is null);
// STRIPBIN is read from the process environment.  Exit status 0, 1 (owner or
// group not found), 64 (usage), 71 (system call failed) or the strip
// program's status.
//
// With -s the call starts the strip program and waits for that child by its
// process id.  The host must let it: SIGCHLD must not be ignored (SIG_IGN
// makes the system reap the child itself) and no other thread or handler of
// the host may reap it (waitpid(-1, ...)).  A wait that fails for such a
// reason is reported ("stripping NAME: waiting for PROGRAM: No child
// processes"), the unstripped file is removed and the status is 71.
int run_install(int argc, char** argv, char** envp, const CommandContext* ctx);

// The file-creation mask that brn_install's mode texts are limited by (the
// mask the program found at start).  An embedder sets it once before the
// first run_install call, usually to read_process_umask().
void set_install_umask(mode_t mask);

// The process's file-creation mask, read without changing it.
mode_t read_process_umask();

#endif
