// Handing a run of a static program to its dynamically linked twin when
// LD_PRELOAD names libraries to load (fakeroot, pseudo, faketime): a static
// program loads none, so owners, modes and times would bypass the wrapper.
#ifndef BRN_COMMON_DYNAMIC_TWIN_H
#define BRN_COMMON_DYNAMIC_TWIN_H

#include <limits.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/command_context.h"
#include "common/reporters.h"

namespace brn {

// Writes the directory part of program (up to and with its last '/')
// followed by relative into out.  False when there is no '/' in program or
// the result does not fit in size bytes.
inline bool twin_path_beside(const char* program, const char* relative, char* out, size_t size) {
  const char* slash = strrchr(program, '/');
  if (slash == nullptr) return false;
  size_t directory = static_cast<size_t>(slash - program) + 1;
  size_t tail = strlen(relative);
  if (directory + tail >= size) return false;
  memcpy(out, program, directory);
  memcpy(out + directory, relative, tail + 1);
  return true;
}

// True when LD_PRELOAD names a library to load into this process.
inline bool library_preloaded() {
  const char* preload = getenv("LD_PRELOAD");
  return preload != nullptr && preload[0] != '\0';
}

// True when the run should go to the twin: a library is preloaded, and the
// process is not set-id (where the loader would drop it anyway).
inline bool preload_wanted() { return library_preloaded() && getauxval(AT_SECURE) == 0; }

// When preload_wanted(), replaces the process with the program at relative
// (from the running program's directory, symbolic links resolved) with the
// same argument vector and environment.  Returns only when that could not
// be done, after one warning naming the twin and the reason; the caller then
// goes on as the static program.
inline void run_dynamic_twin_if_preloaded(const CommandContext* ctx, const char* relative,
                                          char** argv, char** envp) {
  if (!preload_wanted()) return;
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self);
  if (length < 0 || static_cast<size_t>(length) >= sizeof self) {
    // Without /proc (a bare chroot) the name the program was started by
    // still leads to it.
    const char* started_as = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (started_as == nullptr || realpath(started_as, self) == nullptr) {
      warning_errno(ctx, "LD_PRELOAD not honoured: cannot find the running program");
      return;
    }
  } else {
    self[length] = '\0';
  }
  char twin[PATH_MAX];
  if (!twin_path_beside(self, relative, twin, sizeof twin)) {
    errno = ENAMETOOLONG;
    warning_errno(ctx, "LD_PRELOAD not honoured: cannot run the twin of %s", self);
    return;
  }
  execve(twin, argv, envp);
  warning_errno(ctx, "LD_PRELOAD not honoured: cannot run %s", twin);
}

}  // namespace brn

#endif
