// -m texts, octal and symbolic, as the modes the installed files end with,
// and the texts that are refused.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/install/install_cli.h"
#include "tests/support/test_support.h"

namespace {

struct ModeRow {
  std::string text;
  int mask;  // the file-creation mask the program starts with
  unsigned mode;
};

TEST(ModeText, InstalledFileGetsTheCompiledMode) {
  const std::vector<ModeRow> rows = {
      {"644", 022, 0644},
      {"u=rwx,go=rx", 022, 0755},
      // Without a user class the mask limits what is added.
      {"+r", 022, 0444},
      {"a+r", 022, 0444},
      {"+r", 077, 0400},
      {"a+r", 077, 0444},
      {"=rwx", 077, 0700},
      {"+x", 0, 0111},
      {"+w", 022, 0200},
      // The starting mode is empty: "-" and X have nothing to act on.
      {"-w", 022, 0},
      {"a+X", 022, 0},
      {"u=rw,g=u,o=", 022, 0660},
      {"a=rx,u+w", 077, 0755},
      {"go=r,u=w", 022, 0244},
      {"u+s,a+x", 022, 04111},
      {"4755", 077, 04755},
      {"1777", 022, 01777},
      {"0", 022, 0},
  };
  for (const ModeRow& row : rows) {
    SCOPED_TRACE(row.text + " under mask 0" + std::to_string(row.mask));
    brn_test::TempDir dir;
    brn_test::write_file(dir.file("src"), "x", 0600);
    brn_test::RunResult r =
        install_cli::run_install(dir.path(), {"-m", row.text, "src", "dst"}, {}, row.mask);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(row.mode, install_cli::mode_of(dir.file("dst")));
  }
}

TEST(ModeText, WithoutModeOptionTheModeIs0755WhateverTheMask) {
  brn_test::TempDir dir;
  brn_test::write_file(dir.file("src"), "x", 0600);
  brn_test::RunResult r = install_cli::run_install(dir.path(), {"src", "dst"}, {}, 077);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0755u, install_cli::mode_of(dir.file("dst")));
}

TEST(ModeText, LaterModeOptionWinsAndLongFormAgrees) {
  brn_test::TempDir dir;
  brn_test::write_file(dir.file("src"), "x", 0600);
  brn_test::RunResult r =
      install_cli::run_install(dir.path(), {"-m", "600", "src", "--mode=g=r", "dst"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0040u, install_cli::mode_of(dir.file("dst")));
}

TEST(ModeText, RefusedTextsEndTheRunWithStatus64) {
  for (const std::string text : {"10000", "8", "", "rwx", "u=q", "a+r,", ",u=r", "0x1ff"}) {
    SCOPED_TRACE("'" + text + "'");
    brn_test::TempDir dir;
    brn_test::write_file(dir.file("src"), "x", 0600);
    brn_test::RunResult r = install_cli::run_install(dir.path(), {"-m", text, "src", "dst"});
    EXPECT_EQ(64, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("brn_install: error: invalid file mode: " + text + "\n", r.err);
    EXPECT_FALSE(brn_test::exists(dir.file("dst")));
  }
}

}  // namespace
