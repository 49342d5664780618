#!/bin/bash
# Installs the build tree into a scratch prefix and builds a small program
# against the installed embedding library twice, with CMake's find_package
# and with pkg-config, then runs both.
# Usage: check_embed_package.sh BUILD_DIR
set -u
build=$1
cmake=${CMAKE:-cmake}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"; fail "cmake --install"; }
for f in include/brindle/commands.h include/brindle/command_context.h; do
  [[ -f $prefix/$f ]] || fail "$f not installed"
done
lib=$(find "$prefix" -name libbrindle.a | head -n 1)
[[ -n $lib ]] || fail "libbrindle.a not installed"
pcdir=$(dirname "$(find "$prefix" -name brindle.pc | head -n 1)")
[[ -f $pcdir/brindle.pc ]] || fail "brindle.pc not installed"

mkdir "$work/app"
cat >"$work/app/main.cc" <<'CODE'
// Touches a file and installs it, in-process, and checks what happened.
#include <sys/stat.h>

#include <cstdio>

#include "brindle/commands.h"

int main() {
  CommandContext touch_context = {"brn_touch", nullptr};
  char touch0[] = "brn_touch", touch1[] = "-d", touch2[] = "2020-01-02T03:04:05Z",
       touch3[] = "made";
  char* touch_argv[] = {touch0, touch1, touch2, touch3, nullptr};
  int touched = run_touch(4, touch_argv, nullptr, &touch_context);

  set_install_umask(read_process_umask());
  CommandContext install_context = {"brn_install", nullptr};
  char install0[] = "brn_install", install1[] = "-m", install2[] = "640", install3[] = "made",
       install4[] = "copy";
  char* install_argv[] = {install0, install1, install2, install3, install4, nullptr};
  int installed = run_install(5, install_argv, nullptr, &install_context);

  struct stat made, copy;
  if (touched != 0 || installed != 0 || stat("made", &made) != 0 || stat("copy", &copy) != 0 ||
      made.st_mtime != 1577934245 || (copy.st_mode & 07777) != 0640) {
    fprintf(stderr, "unexpected: touch %d install %d\n", touched, installed);
    return 1;
  }
  puts("ok");
  return 0;
}
CODE
cat >"$work/app/CMakeLists.txt" <<'CODE'
cmake_minimum_required(VERSION 3.20)
project(embedder CXX)
find_package(Brindle 1 REQUIRED)
add_executable(embedder main.cc)
target_link_libraries(embedder PRIVATE Brindle::brindle)
CODE

"$cmake" -S "$work/app" -B "$work/app-build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 &&
  "$cmake" --build "$work/app-build" >>"$work/cmake.log" 2>&1 || {
  cat "$work/cmake.log"; fail "building with find_package"; }
mkdir "$work/run1"
(cd "$work/run1" && "$work/app-build/embedder") | grep -qx ok || fail "the find_package build did not run"

if ! command -v pkg-config >/dev/null 2>&1; then
  echo "pkg-config is missing (Debian package pkg-config)" >&2
  exit 77
fi
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs brindle) || fail "pkg-config brindle"
c++ -std=c++20 -o "$work/embedder-pc" "$work/app/main.cc" $flags || fail "building with pkg-config"
mkdir "$work/run2"
(cd "$work/run2" && "$work/embedder-pc") | grep -qx ok || fail "the pkg-config build did not run"
echo "embedding package: ok"
