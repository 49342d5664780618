// Fuzzes the -m mode texts through brn_install's own path (-m TEXT -d m),
// checking the directory's mode against the compiled text applied to an
// empty mode, and that the process's file-creation mask is left alone.
#include <bsd/unistd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "brindle/commands.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brn_fuzz::enter_private_directory("mode");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brn_fuzz::keep_standard_streams();
  if (size == 0) return 0;
  mode_t install_mask = static_cast<mode_t>(data[0] & 077);
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text = text.substr(0, text.find('\0'));

  // What the text means: compiled under the program's mask, applied to 0.
  mode_t process_mask = umask(install_mask);
  void* compiled = setmode(text.c_str());
  umask(process_mask);
  mode_t expected = compiled != nullptr ? getmode(compiled, 0) : 0;
  free(compiled);

  set_install_umask(install_mask);
  char arg0[] = "brn_install", m[] = "-m", d[] = "-d", dir[] = "m";
  char* argv[] = {arg0, m, text.data(), d, dir, nullptr};
  const CommandContext context = {"brn_install", nullptr};
  int status = run_install(5, argv, nullptr, &context);

  mode_t after = umask(process_mask);
  if (after != process_mask) abort();
  if ((compiled != nullptr) != (status == 0)) abort();
  if (status != 0 && status != 64) abort();
  if (status == 0) {
    struct stat st;
    if (stat("m", &st) != 0 || (st.st_mode & 07777) != (expected & 07777)) abort();
  }
  rmdir("m");
  return 0;
}
