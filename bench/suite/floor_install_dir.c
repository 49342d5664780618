/* The floor for installing an existing directory: one stat to see that the
   path is a directory, one chmod to give it the default mode 0755. */
#include <stdio.h>
#include <sys/stat.h>

int main(int argc, char **argv) {
  struct stat st;
  if (argc != 2) {
    fputs("usage: floor_install_dir path\n", stderr);
    return 64;
  }
  if (stat(argv[1], &st) != 0 || !S_ISDIR(st.st_mode) || chmod(argv[1], 0755) != 0) {
    perror(argv[1]);
    return 71;
  }
  return 0;
}
