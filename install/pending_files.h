// The temporary files a run holds at any moment, and their removal when a
// signal ends the program.
#ifndef BRN_INSTALL_PENDING_FILES_H
#define BRN_INSTALL_PENDING_FILES_H

#include <signal.h>

#include <cstddef>

#include "install/written_file.h"

namespace brn {

// The file an install_file call is writing, removed on a signal; null when
// there is none.
void watch_written_file(const WrittenFile* file);

// The second name (name in directory_fd) of an old target that is to become
// its backup, removed on a signal; a null name when there is none.
void watch_second_name(int directory_fd, const char* name);

// The files waiting in a batch: the first *count of files, read at the
// signal (an entry counts once *count includes it); null when none wait.
void watch_waiting_files(const WrittenFile* files, const size_t* count);

// Holds SIGINT, SIGTERM and SIGHUP while a temporary file is made and
// recorded: one that comes meanwhile is delivered as the creating call
// returns, before the file is recorded, and would leave it behind.  *saved
// gets the mask that release_interrupts puts back (errno stays as it was).
// Both do nothing until hold_interrupts_for_handler was called: a host of
// the library has no handler to wait for, and its signals stay its own.
void hold_interrupts(sigset_t* saved);
void release_interrupts(const sigset_t* saved);

// Called by the program once its handler removes pending files at a signal.
void hold_interrupts_for_handler();

// Removes every temporary file this process holds (the batch's, the one
// being written and a backup's second name), with async-signal-safe calls
// only: for a signal handler of the program that then ends it.
void remove_pending_files_at_signal();

}  // namespace brn

#endif
