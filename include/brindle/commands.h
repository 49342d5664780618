// Running brn_touch and brn_install inside the caller's process.
//
// A call is one run of the program: argv as its main gets it (argv[0]
// included; the strings are only read, the pointers may be reordered), the
// same bytes on the process's standard output and error, the exit status as
// the result.  It leaves no descriptor, allocation, umask, signal mask or
// disposition, working directory or environment change behind; only what the
// C library sets up once and shares stays (standard output's buffer, the
// time-zone data, the locale data of a message language).  Calls share the
// standard streams, errno and the umask with the host: one thread at a time.
//
// The process environment, not envp, gives TZ and the language of the
// option parser's messages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
//
// SIGPIPE, and no other signal, is blocked during a call, so that a write to
// a reader that has gone away fails instead of ending the host; a SIGPIPE
// the call raised is consumed, one pending for the host stays.
#ifndef BRINDLE_COMMANDS_H
#define BRINDLE_COMMANDS_H

#include <sys/types.h>

#include "brindle/command_context.h"

// brn_touch: sets access and modification times, creating missing files.
// envp is not read.  Exit status 0, 1 (a file failed) or 2 (command line).
int run_touch(int argc, char** argv, char** envp, const CommandContext* ctx);

// brn_install: installs files or creates directories.  POSIXLY_CORRECT is
// read from envp (the process environment when envp is null), STRIPBIN from
// the process environment.  Exit status 0, 1 (unknown owner or group), 64
// (usage), 71 (a system call failed) or the strip program's.
// The strip program of -s is waited for by its process id: a host that
// ignores SIGCHLD or reaps it itself makes the call fail with 71.
// With -S, files over existing targets wait under temporary names
// (INS@XXXXXX) until the call flushes them together.  The call installs no
// signal handler: a host that must not leave them behind when SIGINT,
// SIGTERM or SIGHUP ends it blocks those signals during the call.
int run_install(int argc, char** argv, char** envp, const CommandContext* ctx);

// The mask that brn_install's mode texts are limited by, as the program
// reads it at start; set it before the first run_install call, usually to
// read_process_umask().
void set_install_umask(mode_t mask);

// The process's file-creation mask, read without changing it.
mode_t read_process_umask();

#endif
