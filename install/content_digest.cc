// SHA-256 over blocks of 64 bytes: the block function is the processor's
// SHA instructions where it has them, which take a 4 KiB file in a fraction
// of the time the portable one needs, else the portable one of libmd.
#include "install/content_digest.h"

#include <sha2.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define BRN_SHA_INSTRUCTIONS 1
#else
#define BRN_SHA_INSTRUCTIONS 0
#endif

#include <cstdio>
#include <cstring>

namespace brn {

namespace {

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

#if BRN_SHA_INSTRUCTIONS
// clang-format off
alignas(16) constexpr uint32_t kRounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};
// clang-format on

// One block with the SHA instructions.  They keep the state as the pairs
// ABEF and CDGH, and rounds go two at a time.
__attribute__((target("sha,sse4.1"))) void transform_with_instructions(uint32_t state[8],
                                                                       const unsigned char* block) {
  const __m128i byte_order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);
  const __m128i abef_before = abef;
  const __m128i cdgh_before = cdgh;

  // The message schedule, four words a vector.
  __m128i words[16];
  for (int i = 0; i < 4; ++i) {
    __m128i loaded = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
    words[i] = _mm_shuffle_epi8(loaded, byte_order);
  }
  for (int i = 0; i < 12; ++i) {
    __m128i sum = _mm_add_epi32(_mm_sha256msg1_epu32(words[i], words[i + 1]),
                                _mm_alignr_epi8(words[i + 3], words[i + 2], 4));
    words[i + 4] = _mm_sha256msg2_epu32(sum, words[i + 3]);
  }
  for (int i = 0; i < 16; ++i) {
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(&kRounds[4 * i]));
    __m128i message = _mm_add_epi32(words[i], k);
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    message = _mm_shuffle_epi32(message, 0x0e);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
  }
  abef = _mm_add_epi32(abef, abef_before);
  cdgh = _mm_add_epi32(cdgh, cdgh_before);

  __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

// Read from the processor itself: not every compiler's feature test knows
// the SHA extensions by name.
bool have_sha_instructions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSE4_1) == 0) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return (b & bit_SHA) != 0;
}
#endif

void transform(ContentDigest* digest, const unsigned char* block) {
#if BRN_SHA_INSTRUCTIONS
  if (digest->instructions) {
    transform_with_instructions(digest->state, block);
    return;
  }
#endif
  SHA256Transform(digest->state, block);
}

}  // namespace

void start_digest(ContentDigest* digest, bool with_instructions) {
  memcpy(digest->state, kInitial, sizeof kInitial);
  digest->length = 0;
  digest->used = 0;
#if BRN_SHA_INSTRUCTIONS
  digest->instructions = with_instructions && have_sha_instructions();
#else
  digest->instructions = false;
  static_cast<void>(with_instructions);
#endif
}

void add_to_digest(ContentDigest* digest, const unsigned char* bytes, size_t count) {
  digest->length += count;
  if (digest->used > 0) {
    size_t take = sizeof digest->block - digest->used;
    if (take > count) take = count;
    memcpy(digest->block + digest->used, bytes, take);
    digest->used += take;
    bytes += take;
    count -= take;
    if (digest->used < sizeof digest->block) return;
    transform(digest, digest->block);
    digest->used = 0;
  }
  for (; count >= sizeof digest->block; bytes += 64, count -= 64) transform(digest, bytes);
  memcpy(digest->block, bytes, count);
  digest->used = count;
}

void finish_digest(ContentDigest* digest, char* text) {
  const uint64_t bits = digest->length * 8;
  // A one bit, zeros up to 56 bytes into a block, and the length in bits.
  unsigned char pad[72] = {0x80};
  size_t pad_length = (digest->used < 56 ? 56 : 120) - digest->used;
  for (int i = 0; i < 8; ++i)
    pad[pad_length + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  uint64_t length = digest->length;
  add_to_digest(digest, pad, pad_length + 8);
  digest->length = length;
  for (int i = 0; i < 8; ++i) snprintf(text + 8 * i, 9, "%08x", digest->state[i]);
}

}  // namespace brn
