// Byte-level work of brn_install: copy with optional line-ending conversion,
// and comparison of two open files.
#ifndef BRN_INSTALL_CONTENT_H
#define BRN_INSTALL_CONTENT_H

#include <cstddef>

#include "install/install_options.h"

namespace brn {

// Size of the copy buffer and of each comparison buffer.
constexpr size_t kContentBufferSize = 65536;

// Rewinds both descriptors and copies source to target with the options'
// line-ending conversion.  Returns 0, or 71 after reporting the failure
// (source_name for a read, target_name for a write or either for a rewind).
// Nothing is closed or removed: the caller owns the file being written and
// decides what becomes of a partly written one.
int copy_content(const InstallOptions* options, int source_fd, const char* source_name,
                 int target_fd, const char* target_name);

// copy_content without the rewinds, for descriptors that stand at the start
// of their files (just opened): copies from where both stand.
int copy_content_at_offsets(const InstallOptions* options, int source_fd, const char* source_name,
                            int target_fd, const char* target_name);

// 0 when both files hold the same bytes up to the end of fd_a (callers make
// sure the sizes are equal), non-zero when they differ or a read fails.  Reads
// from offset 0 without moving either descriptor's offset.
int compare_content(int fd_a, int fd_b);

// CR LF -> LF over one block; dst may equal src.  Stores the bytes produced
// in *out_length; returns true when the block ended with a CR not written.
bool convert_dos2unix(const char* src, size_t length, char* dst, size_t* out_length);

// LF -> CR LF over one block; dst needs room for 2 * length bytes, and src may
// lie at or behind dst + length in the same buffer.  Returns true when the
// block ended with a CR not written.
bool convert_unix2dos(const char* src, size_t length, char* dst, size_t* out_length);

}  // namespace brn

#endif
