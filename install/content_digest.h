// The SHA-256 digest of a file's content for the record, with the
// processor's SHA instructions where it has them.
#ifndef BRN_INSTALL_CONTENT_DIGEST_H
#define BRN_INSTALL_CONTENT_DIGEST_H

#include <cstddef>
#include <cstdint>

namespace brn {

// Room for the digest in hexadecimal, NUL included.
constexpr size_t kDigestText = 65;

struct ContentDigest {
  uint32_t state[8];
  uint64_t length;  // bytes so far
  unsigned char block[64];
  size_t used;        // bytes of block held
  bool instructions;  // the SHA instructions do the blocks
};

// Starts a digest; with_instructions false keeps to the portable code even
// where the processor could do better (for tests).
void start_digest(ContentDigest* digest, bool with_instructions = true);

void add_to_digest(ContentDigest* digest, const unsigned char* bytes, size_t count);

// Ends the digest and writes it as 64 lower-case hexadecimal digits and a
// NUL to text (kDigestText bytes).
void finish_digest(ContentDigest* digest, char* text);

}  // namespace brn

#endif
