// Fuzzes the two line-ending converters: the result of converting a text in
// blocks split at fuzzed points (with the held-CR rule of the copy) must
// equal a plain conversion of the whole text, and so must copy_content
// through real descriptors.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "install/content.h"
#include "install/install_options.h"

using namespace brn;

namespace {

// CR LF becomes LF; every other byte stays.
std::string reference_dos2unix(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
    out.push_back(in[i]);
  }
  return out;
}

// A CR goes before every LF that does not follow a CR.
std::string reference_unix2dos(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\n' && (i == 0 || in[i - 1] != '\r')) out.push_back('\r');
    out.push_back(in[i]);
  }
  return out;
}

// Converts text in the given blocks as copy_content does: dos2unix in place,
// unix2dos from the upper half of a buffer of twice the block, and a CR held
// at a block's end written before the next block unless that begins with LF.
std::string convert_in_blocks(const std::string& text, const std::vector<size_t>& blocks,
                              bool to_unix) {
  std::string out;
  bool carry = false;
  size_t at = 0;
  for (size_t length : blocks) {
    std::vector<char> buffer(2 * length + 1);
    char* input = to_unix ? buffer.data() : buffer.data() + length;
    memcpy(input, text.data() + at, length);
    at += length;
    if (carry && input[0] != '\n') out.push_back('\r');
    size_t produced = 0;
    carry = to_unix ? convert_dos2unix(input, length, buffer.data(), &produced)
                    : convert_unix2dos(input, length, buffer.data(), &produced);
    if (produced > (to_unix ? length : 2 * length)) abort();
    out.append(buffer.data(), produced);
  }
  if (carry) out.push_back('\r');
  return out;
}

std::string copy_through_descriptors(const std::string& text, bool to_unix) {
  int source = memfd_create("source", 0);
  int target = memfd_create("target", 0);
  if (source < 0 || target < 0) abort();
  if (write(source, text.data(), text.size()) != static_cast<ssize_t>(text.size())) abort();
  const CommandContext context = {"brn_install", nullptr};
  InstallOptions options = default_install_options(&context);
  options.line_ending_conversion =
      to_unix ? LineEndingConversion::dos2unix : LineEndingConversion::unix2dos;
  if (copy_content(&options, source, "source", target, "target") != 0) abort();
  std::string out;
  lseek(target, 0, SEEK_SET);
  char buf[65536];
  for (ssize_t n; (n = read(target, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(source);
  close(target);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brn_fuzz::keep_standard_streams();
  if (size < 2) return 0;
  bool to_unix = data[0] & 1;
  // Byte 1 gives the number of cuts; the cuts are read from the text's end.
  size_t cuts = data[1] % 8;
  std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::vector<size_t> points;
  for (size_t i = 0; i < cuts && !text.empty(); ++i) {
    points.push_back(static_cast<unsigned char>(text[text.size() - 1 - i % text.size()]) %
                     (text.size() + 1));
  }
  points.push_back(0);
  points.push_back(text.size());
  std::sort(points.begin(), points.end());
  std::vector<size_t> blocks;
  for (size_t i = 1; i < points.size(); ++i) {
    if (points[i] > points[i - 1]) blocks.push_back(points[i] - points[i - 1]);
  }
  std::string expected = to_unix ? reference_dos2unix(text) : reference_unix2dos(text);
  if (convert_in_blocks(text, blocks, to_unix) != expected) abort();
  // Whole text in one block, and through the copy itself.
  if (!text.empty() && convert_in_blocks(text, {text.size()}, to_unix) != expected) abort();
  if (copy_through_descriptors(text, to_unix) != expected) abort();
  return 0;
}
