// Fuzzes the whole brn_touch command line.  It runs in a private directory,
// and every word is confined to it: no '/', no "." or "..".
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "brindle/commands.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "UTC", 1);
  tzset();
  brn_fuzz::enter_private_directory("touch");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brn_fuzz::keep_standard_streams();
  brn_fuzz::tidy_working_directory(64);
  std::vector<std::string> words = brn_fuzz::split_words(data, size, 12, 300);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("brn_touch"));
  for (std::string& w : words) {
    brn_fuzz::confine(&w);
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);
  const CommandContext context = {"brn_touch", nullptr};
  mode_t mask = umask(022);
  umask(mask);
  int status = run_touch(static_cast<int>(argv.size() - 1), argv.data(), nullptr, &context);
  if (status != 0 && status != 1 && status != 2) abort();
  // The command must leave the process as it found it.
  mode_t after = umask(022);
  umask(after);
  if (after != mask) abort();
  return 0;
}
