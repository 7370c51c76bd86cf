// RecordingOpener (host only): a stand-in `xdg-open` put first on PATH for
// one scope, which appends each argument it is started with to a file, one
// line each, instead of opening anything. Tests of web links and of the
// toast's activation (through the cmd.exe stand-in) read what was opened.
//
//   RecordingOpener opener;
//   ASSERT_TRUE(open_external_url("https://a.example/"));
//   EXPECT_EQ(opener.wait_for(1), "https://a.example/\n");
//
// Thread rules: changes PATH for the whole process (ScopedEnv's rules).
#pragma once

#ifndef _WIN32

#include <cstddef>
#include <filesystem>
#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora::testing {

class RecordingOpener {
 public:
  RecordingOpener();

  // What was opened so far.
  std::string recorded() const;
  // What was opened once `lines` lines are there (openers are not waited
  // for), or after 5 s whatever is there.
  std::string wait_for(std::size_t lines) const;

 private:
  ScopedTempDir dir_;
  std::filesystem::path record_;
  ScopedEnv path_;
};

}  // namespace velmora::testing

#endif  // _WIN32
