// Tests of the content digest: the same digest as the portable SHA-256 of
// libmd for every length around the block size and for larger files, fed
// at once or in pieces, with the processor's instructions and without.
#include "install/content_digest.h"

#include <sha2.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace brn;

namespace {

std::string reference(const std::vector<unsigned char>& bytes) {
  char text[SHA256_DIGEST_STRING_LENGTH];
  SHA256Data(bytes.data(), bytes.size(), text);
  return text;
}

std::string digest_of(const std::vector<unsigned char>& bytes, bool instructions, size_t piece) {
  ContentDigest digest;
  start_digest(&digest, instructions);
  for (size_t at = 0; at < bytes.size(); at += piece) {
    size_t count = bytes.size() - at < piece ? bytes.size() - at : piece;
    add_to_digest(&digest, bytes.data() + at, count);
  }
  char text[kDigestText];
  finish_digest(&digest, text);
  return text;
}

TEST(ContentDigest, SameAsThePortableDigestForEveryLengthAndPiece) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (size_t n : {4095u, 4096u, 4097u, 65536u, 100003u}) lengths.push_back(n);
  uint32_t seed = 12345;
  for (size_t length : lengths) {
    std::vector<unsigned char> bytes(length);
    for (unsigned char& b : bytes) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<unsigned char>(seed >> 16);
    }
    std::string expected = reference(bytes);
    for (bool instructions : {true, false}) {
      for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{32768}}) {
        SCOPED_TRACE(std::to_string(length) + (instructions ? " with" : " without") +
                     " instructions, pieces of " + std::to_string(piece));
        if (piece == 1 && length > 5000) continue;
        EXPECT_EQ(digest_of(bytes, instructions, piece), expected);
      }
    }
  }
  EXPECT_EQ(digest_of({}, true, 1),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
