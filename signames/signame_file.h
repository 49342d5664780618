// Writing the signal-name table as the C source file that defines sys_signame.
#ifndef BRN_SIGNAMES_SIGNAME_FILE_H
#define BRN_SIGNAMES_SIGNAME_FILE_H

#include <cstdio>

#include "signames/signal_table.h"

// Writes the C source of *table to path, creating the file or replacing its
// whole content.  Returns 0; or 1 after writing "error: failed to open '<path>'
// for writing\n" to standard error when the file cannot be opened, or the
// close message of close_signame_file when writing or closing fails.  A file
// that failed to be written stays in place with what reached it.
int write_signame_file(const char* path, const SignalTable* table);

// Flushes and closes file, which was written as path.  Returns 0; or 1 after
// writing "error: error writing/closing '<path>' after writing it\n" to
// standard error when any write to the stream failed, the flush failed or the
// close failed.  The stream is closed in every case.
int close_signame_file(FILE* file, const char* path);

#endif
