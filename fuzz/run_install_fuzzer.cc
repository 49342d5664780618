// Fuzzes the whole brn_install command line, options, mode texts, owner and
// group included.  It runs in a private directory; every word is confined
// to it (no '/', no "." or "..") and the strip program is /bin/true.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "brindle/commands.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("STRIPBIN", "/bin/true", 1);
  brn_fuzz::enter_private_directory("install");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brn_fuzz::keep_standard_streams();
  brn_fuzz::tidy_working_directory(64);
  // A few files to install, so that the copy paths are reached.
  static const char* const kSeeds[] = {"a", "b", "c"};
  for (const char* name : kSeeds) {
    struct stat st;
    if (stat(name, &st) != 0) {
      if (FILE* f = fopen(name, "w")) {
        fputs("line\r\nsecond line\n", f);
        fclose(f);
      }
    }
  }
  std::vector<std::string> words = brn_fuzz::split_words(data, size, 12, 300);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("brn_install"));
  for (std::string& w : words) {
    brn_fuzz::confine(&w);
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);
  const CommandContext context = {"brn_install", nullptr};
  mode_t mask = umask(022);
  umask(mask);
  set_install_umask(mask);
  int status = run_install(static_cast<int>(argv.size() - 1), argv.data(), nullptr, &context);
  if (status < 0 && status != -1) abort();
  mode_t after = umask(022);
  umask(after);
  if (after != mask) abort();
  return 0;
}
