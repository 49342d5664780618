// The file-creation mask that brn_install works with, and reading the
// process's own.
#include <sys/stat.h>

#include "brindle/commands.h"
#include "install/install_options.h"

namespace brn {

mode_t process_umask = 022;

}  // namespace brn

void set_install_umask(mode_t mask) { brn::process_umask = mask; }

mode_t read_process_umask() {
  // The mask can only be read by setting it; the old value goes straight back.
  mode_t mask = umask(077);
  umask(mask);
  return mask;
}
