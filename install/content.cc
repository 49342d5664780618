// Byte-level work of brn_install: copy with optional line-ending conversion,
// and comparison of two open files.
#include "install/content.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/reporters.h"

namespace brn {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';

// Plain copies ask the kernel for this much per call; it may copy less.
constexpr size_t kCopyRangeRequest = size_t{1} << 30;

// Converted output is written in whole units of the block size, so that
// every write starts and ends where a plain copy's would; the rest waits for
// the next block.  Writes that only keep to page boundaries measured a
// quarter slower in system time: the page cache then cannot keep the file
// in large folios.
constexpr size_t kWriteUnit = kContentBufferSize;
// A block's output is at most twice its input; the rest of a unit held back
// from the previous block and a held CR come in front of it.
constexpr size_t kOutputBufferSize = 3 * kContentBufferSize;

// A failed read, told under the source's name.
int fail_read(const InstallOptions* options, const char* source_name) {
  return error_errno(options->context, 71, "%s", source_name);
}

// A write that made no progress, told with its error.
int fail_write(const InstallOptions* options, const char* target_name) {
  return error_errno(options->context, 71, "%s", target_name);
}

// Writes all of data, going on after a write that stored only part of it
// (a disk that fills up in the middle of a block).  False when a write
// stores nothing: errno is its error, or EIO when it reported none.
bool write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// Copies inside the kernel from both descriptors' offsets, which lets a file
// system that can share extents do so.  True at the end of the source; false
// when the read/write loop is to go on from where this stopped: a first call
// that copies nothing (a file whose size the file system does not tell) or
// any failure.  The loop then meets a real error and reports it as its own.
bool copy_in_kernel(int source_fd, int target_fd) {
  for (bool first = true;; first = false) {
    ssize_t copied = copy_file_range(source_fd, nullptr, target_fd, nullptr, kCopyRangeRequest, 0);
    if (copied > 0) continue;
    return copied == 0 && !first;
  }
}

int copy_unchanged(const InstallOptions* options, int source_fd, const char* source_name,
                   int target_fd, const char* target_name) {
  if (copy_in_kernel(source_fd, target_fd)) return 0;
  char buffer[kContentBufferSize];
  for (;;) {
    ssize_t n = read(source_fd, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0) return fail_read(options, source_name);
    if (!write_all(target_fd, buffer, static_cast<size_t>(n))) {
      return fail_write(options, target_name);
    }
  }
}

int copy_converting(const InstallOptions* options, bool to_unix, int source_fd,
                    const char* source_name, int target_fd, const char* target_name) {
  char input[kContentBufferSize];
  char output[kOutputBufferSize];
  size_t pending = 0;  // bytes at the start of output not yet written
  bool carry = false;
  for (;;) {
    ssize_t n = read(source_fd, input, sizeof input);
    if (n < 0) return fail_read(options, source_name);
    if (n == 0) break;
    // A held CR followed by LF is the pair itself: dos2unix drops it, and
    // unix2dos writes CR LF for that LF anyway.
    if (carry && input[0] != kLf) output[pending++] = kCr;
    size_t out = 0;
    if (to_unix) {
      carry = convert_dos2unix(input, static_cast<size_t>(n), output + pending, &out);
    } else {
      carry = convert_unix2dos(input, static_cast<size_t>(n), output + pending, &out);
    }
    pending += out;
    size_t whole = pending - pending % kWriteUnit;
    if (!write_all(target_fd, output, whole)) return fail_write(options, target_name);
    memmove(output, output + whole, pending - whole);
    pending -= whole;
  }
  if (carry) output[pending++] = kCr;
  if (!write_all(target_fd, output, pending)) return fail_write(options, target_name);
  return 0;
}

// The converters work on sixteen bytes at a time.  A chunk with at most one
// line end to change is handled without a branch that depends on where the
// line end lies; a chunk with more is taken up to its first one, and the
// rest comes round as the next chunk.
constexpr size_t kChunk = 16;
using Bytes = unsigned char __attribute__((vector_size(kChunk)));

// before[k] marks the lanes below k, for k from 0 to kChunk.
struct LaneMasks {
  unsigned char before[kChunk + 1][kChunk];
};

constexpr LaneMasks make_lane_masks() {
  LaneMasks masks{};
  for (size_t k = 0; k <= kChunk; ++k) {
    for (size_t lane = 0; lane < kChunk; ++lane) masks.before[k][lane] = lane < k ? 0xff : 0;
  }
  return masks;
}

constexpr LaneMasks kLaneMasks = make_lane_masks();

Bytes lanes_before(size_t k) {
  Bytes mask;
  memcpy(&mask, kLaneMasks.before[k], kChunk);
  return mask;
}

Bytes load_chunk(const char* at) {
  Bytes chunk;
  memcpy(&chunk, at, kChunk);
  return chunk;
}

void store_chunk(char* at, Bytes chunk) { memcpy(at, &chunk, kChunk); }

Bytes splat(unsigned char c) { return Bytes{} + c; }

// Lane mask (all ones or zero per byte) of a comparison.
template <typename Comparison>
Bytes mask_of(Comparison comparison) {
  return reinterpret_cast<Bytes>(comparison);
}

// One bit per lane of a lane mask, lane 0 in bit 0, computed without
// branches.  Without SSE2 the multiplication gathers the high bit of each
// byte of a half.
unsigned lane_bits(Bytes marks) {
#if defined(__SSE2__)
  using Chars = char __attribute__((vector_size(kChunk)));
  return static_cast<unsigned>(__builtin_ia32_pmovmskb128(reinterpret_cast<Chars>(marks)));
#else
  using Halves = uint64_t __attribute__((vector_size(kChunk)));
  Halves halves = reinterpret_cast<Halves>(marks);
  unsigned bits = 0;
  for (int half = 0; half < 2; ++half) {
    uint64_t word = halves[half];
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    bits |= static_cast<unsigned>(((word & 0x8080808080808080ull) * 0x0002040810204081ull) >> 56)
            << (8 * half);
  }
  return bits;
#endif
}

// Index of the lowest bit set, kChunk when none is.
size_t first_lane(unsigned bits) {
  return static_cast<size_t>(__builtin_ctz(bits | (1u << kChunk)));
}

// True when more than one bit is set.
bool several(unsigned bits) { return (bits & (bits - 1)) != 0; }

// Lanes taken from a where the mask is set, from b elsewhere.
Bytes blend(Bytes mask, Bytes a, Bytes b) { return (a & mask) | (b & ~mask); }

}  // namespace

bool convert_dos2unix(const char* src, size_t length, char* dst, size_t* out_length) {
  if (length == 0) {
    *out_length = 0;
    return false;
  }
  // A CR as the last byte may be the first half of a pair split by the block
  // boundary; the caller decides once it sees the next block.
  bool held = src[length - 1] == kCr;
  size_t end = held ? length - 1 : length;
  size_t i = 0;
  size_t o = 0;
  // Each chunk also looks at the byte after it, so that a pair across two
  // chunks is seen.  Output never runs ahead of input: a chunk stored at o
  // covers only bytes already loaded.
  while (i + kChunk <= end && i + kChunk < length) {
    Bytes chunk = load_chunk(src + i);
    Bytes next = load_chunk(src + i + 1);
    unsigned pairs = lane_bits(mask_of(chunk == splat(kCr)) & mask_of(next == splat(kLf)));
    size_t k = first_lane(pairs);
    if (!several(pairs)) {
      // Bytes before the pair's CR stay; from there on each lane takes the
      // byte after it, which drops the CR.
      store_chunk(dst + o, blend(lanes_before(k), chunk, next));
      o += k < kChunk ? kChunk - 1 : kChunk;
      i += kChunk;
      continue;
    }
    // More than one: the bytes up to the first pair, then its LF; the chunk
    // from the byte after the pair comes round again.  The store's lanes
    // past the LF are overwritten by the next ones, so in place, where they
    // could reach input not read yet, the bytes go one by one instead.
    if (dst != src) {
      store_chunk(dst + o, chunk);
      dst[o + k] = kLf;
      o += k + 1;
      i += k + 2;
      continue;
    }
    for (size_t stop = i + kChunk; i < stop;) {
      if (src[i] == kCr && src[i + 1] == kLf) ++i;
      dst[o++] = src[i++];
    }
  }
  while (i < end) {
    // A CR before end is never the last byte, so src[i + 1] exists.
    if (src[i] == kCr && src[i + 1] == kLf) ++i;
    dst[o++] = src[i++];
  }
  *out_length = o;
  return held;
}

bool convert_unix2dos(const char* src, size_t length, char* dst, size_t* out_length) {
  if (length == 0) {
    *out_length = 0;
    return false;
  }
  // Whether an LF gets a CR depends only on the byte before it, so a final CR
  // can be held back without changing anything before it.
  bool held = src[length - 1] == kCr;
  size_t end = held ? length - 1 : length;
  size_t o = 0;
  // The block's first byte has no byte before it in the block.
  if (src[0] == kLf) dst[o++] = kCr;
  if (end > 0) dst[o++] = src[0];
  size_t i = 1;
  // Output is at most twice the input and src lies at least length bytes
  // behind dst, so the stores at o never reach a byte not yet loaded; the
  // chunk of the bytes one before is intact for the same reason.
  while (i + kChunk <= end) {
    Bytes chunk = load_chunk(src + i);
    Bytes lf = mask_of(chunk == splat(kLf));
    // Most chunks of text hold no line end at all.
    if (lane_bits(lf) == 0) {
      store_chunk(dst + o, chunk);
      o += kChunk;
      i += kChunk;
      continue;
    }
    Bytes before = load_chunk(src + i - 1);
    unsigned bare = lane_bits(lf & ~mask_of(before == splat(kCr)));
    size_t k = first_lane(bare);
    if (!several(bare)) {
      // Lanes before the LF stay, the LF's lane gets the CR, and every lane
      // after it takes the byte before it; the chunk's last byte goes one
      // past the chunk, written first so the second store keeps it.
      Bytes head = blend(lanes_before(k), chunk,
                         blend(lanes_before(k < kChunk ? k + 1 : kChunk), splat(kCr), before));
      store_chunk(dst + o + 1, chunk);
      store_chunk(dst + o, head);
      o += k < kChunk ? kChunk + 1 : kChunk;
      i += kChunk;
      continue;
    }
    // More than one: the bytes up to the first, then its CR LF; the chunk
    // from the next byte on comes round again.  The store's lanes past the
    // LF are overwritten by the next ones.
    store_chunk(dst + o, chunk);
    dst[o + k] = kCr;
    dst[o + k + 1] = kLf;
    o += k + 2;
    i += k + 1;
  }
  for (; i < end; ++i) {
    if (src[i] == kLf && src[i - 1] != kCr) dst[o++] = kCr;
    dst[o++] = src[i];
  }
  *out_length = o;
  return held;
}

int copy_content(const InstallOptions* options, int source_fd, const char* source_name,
                 int target_fd, const char* target_name) {
  if (lseek(source_fd, 0, SEEK_SET) == -1) {
    return error_errno(options->context, 71, "lseek: %s", source_name);
  }
  if (lseek(target_fd, 0, SEEK_SET) == -1) {
    return error_errno(options->context, 71, "lseek: %s", target_name);
  }

  return copy_content_at_offsets(options, source_fd, source_name, target_fd, target_name);
}

int copy_content_at_offsets(const InstallOptions* options, int source_fd, const char* source_name,
                            int target_fd, const char* target_name) {
  int direction = static_cast<int>(options->line_ending_conversion);
  if (direction == 0)
    return copy_unchanged(options, source_fd, source_name, target_fd, target_name);
  return copy_converting(options, direction > 0, source_fd, source_name, target_fd, target_name);
}

int compare_content(int fd_a, int fd_b) {
  char buffer_a[kContentBufferSize];
  char buffer_b[kContentBufferSize];
  // Reads at explicit offsets: neither descriptor moves, so callers need no
  // rewind before or after.
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd_a, buffer_a, sizeof buffer_a, offset);
    if (n == 0) return 0;
    if (n < 0) return 1;
    if (pread(fd_b, buffer_b, static_cast<size_t>(n), offset) != n) return 1;
    int result = memcmp(buffer_a, buffer_b, static_cast<size_t>(n));
    if (result != 0) return result;
    offset += n;
  }
}

}  // namespace brn
