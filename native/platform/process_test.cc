/*
 * Starts real child processes, most of them a fake engine, and checks their streams, exit codes,
 * termination and lookup by image name, then the system programs. The fixture gives each test its
 * own folder with the config file passed to the engine. Tests steer the engine through environment
 * variables, which a child receives when it is created, so a ScopedEnv has to stand before the
 * start. terminate() does not wait, so a test waits for the child before it relies on the end.
 */
#include "native/platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "native/platform/registry.h"
#include "tests/support/fake_engine.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora::platform {
namespace {

using testing::ScopedEnv;
using testing::ScopedTempDir;

// Reads a pipe to its end.
std::string drain(PipeReader& pipe) {
  std::string all;
  char buf[256];
  for (;;) {
    auto n = pipe.read(buf, sizeof buf);
    // A read error ends the loop just as the end of the stream does; either way the caller gets
    // the text gathered so far.
    if (!n.ok() || *n == 0) return all;
    all.append(buf, *n);
  }
}

class ProcessTest : public ::testing::Test {
 protected:
  // start_fake() passes this file with -f. A failed assertion in SetUp keeps gtest from running
  // the test body, so no engine starts without its config.
  void SetUp() override {
    ASSERT_TRUE(write_file(dir_.path() / "c.yaml", "mixed-port: 1\n").ok());
  }
  Result<PipedChild> start_fake(const std::filesystem::path& program = testing::fake_engine_path()) {
    return spawn_with_output_pipes(program, {"-f", (dir_.path() / "c.yaml").string()});
  }
  // Two engines that never listen, started from a copy of the fake engine
  // under the file name `image`.
  std::vector<PipedChild> start_two_fakes_as(std::string_view image) {
    // Needed only while the children start: each has its own copy of the environment from then on,
    // so the variable may go out of scope before they end.
    ScopedEnv no_listen(std::string(testing::FAKE_ENGINE_NO_LISTEN), "1");
    const auto program = dir_.path() / image;
    testing::copy_fake_engine(program);
    std::vector<PipedChild> children;
    for (int i = 0; i < 2; ++i) {
      auto child = start_fake(program);
      EXPECT_TRUE(child.ok()) << child.error();
      // A child that failed to start is left out of the result, so callers assert a size of 2
      // before they index it.
      if (child.ok()) children.push_back(std::move(*child));
    }
    return children;
  }
  // gtest builds a new fixture object for each test, so copied executables and the registry file
  // of one test never meet another's.
  ScopedTempDir dir_;
};

TEST_F(ProcessTest, PipesCarryBothStreamsAndTheExitCode) {
  ScopedEnv exit_code(std::string(testing::FAKE_ENGINE_EXIT_CODE), "3");
  auto child = start_fake();
  ASSERT_TRUE(child.ok()) << child.error();
  // Reading the streams one after the other works because the child writes little to stderr. A
  // full stderr pipe would stop it before it closed stdout, and this call would wait forever.
  std::string out = drain(child->stdout_pipe);
  std::string err = drain(child->stderr_pipe);
  // The comparison is exact, so the colour escapes and the "\r\n" must come through the pipe
  // unchanged.
  EXPECT_EQ(out, "\x1b[36mINFO\x1b[0m fake mihomo starting\r\n");
  EXPECT_NE(err.find("exiting with code 3"), std::string::npos) << err;
  auto code = child->process.wait();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, 3u);
  // wait() has already collected the end; asking once more must repeat 3 and neither fail nor
  // report a running process.
  auto again = child->process.try_wait();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, std::optional<std::uint32_t>(3));
}

TEST_F(ProcessTest, TerminateEndsARunningChildWithTheGivenCode) {
  ScopedEnv no_listen(std::string(testing::FAKE_ENGINE_NO_LISTEN), "1");
  auto child = start_fake();
  ASSERT_TRUE(child.ok()) << child.error();
  auto running = child->process.try_wait();
  ASSERT_TRUE(running.ok()) << running.error();
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(child->process.terminate(1).ok());
  auto code = child->process.wait();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, 1u);
  // A second terminate of an ended process is no error.
  EXPECT_TRUE(child->process.terminate(1).ok());
  // Its pipes end once it is gone.
  drain(child->stdout_pipe);
  EXPECT_TRUE(child->process.try_wait().ok());
}

TEST_F(ProcessTest, DroppingTheRecordLeavesTheChildRunning) {
  ScopedEnv no_listen(std::string(testing::FAKE_ENGINE_NO_LISTEN), "1");
  // Its own image name, so the kill below reaches no other test's engine.
  const auto image = dir_.path() / "velmora-drop-test.exe";
  testing::copy_fake_engine(image);
  auto child = spawn_with_output_pipes(image, {"-f", (dir_.path() / "c.yaml").string()});
  ASSERT_TRUE(child.ok()) << child.error();
  // Moved out of the record so that the pipe outlives the process handle dropped next.
  PipeReader out = std::move(child->stdout_pipe);
  { ChildProcess dropped = std::move(child->process); }
  // Still writing its first line and then silent: no end of stream yet.
  char buf[64];
  auto n = out.read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_GT(*n, 0u);
  // With the handle gone, the child can only be ended by its image name. The drain below returns
  // once no write end is open.
  testing::kill_fake_engines("velmora-drop-test.exe");
  drain(out);  // ends once the kill has closed the pipe
}

TEST_F(ProcessTest, WaitForGivesUpAfterItsTimeAndSeesTheEnd) {
  ScopedEnv no_listen(std::string(testing::FAKE_ENGINE_NO_LISTEN), "1");
  auto child = start_fake();
  ASSERT_TRUE(child.ok()) << child.error();
  // An engine that does not listen stays alive, so the 50 ms run out and the result is success
  // holding nullopt, not an error.
  auto running = child->process.wait_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(running.ok()) << running.error();
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(child->process.terminate(1).ok());
  // The 30 seconds are only an upper bound for a slow machine; the call returns as soon as the
  // process has ended.
  auto ended = child->process.wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(*ended, std::optional<std::uint32_t>(1));
}

TEST_F(ProcessTest, AnEngineAskedToEndHearsItAndEnds) {
  if (!testing::engines_hear_requests_to_end()) {
    GTEST_SKIP() << "no console break can be sent here (Wine 8: GenerateConsoleCtrlEvent fails)";
  }
  ScopedEnv no_listen(std::string(testing::FAKE_ENGINE_NO_LISTEN), "1");
  auto child = start_fake();
  ASSERT_TRUE(child.ok()) << child.error();
  char first[256];
  // Waiting for the first output makes sure the engine is running its own code before the request
  // is sent. These bytes go into `first` and are missing from the later drain.
  ASSERT_TRUE(child->stdout_pipe.read(first, sizeof first).ok());  // it runs
  ASSERT_TRUE(child->process.request_end().ok());
  const std::string out = drain(child->stdout_pipe);
  EXPECT_NE(out.find(std::string(testing::FAKE_ENGINE_ASKED_TO_END).substr(5)), std::string::npos) << out;
  auto code = child->process.wait();
  ASSERT_TRUE(code.ok()) << code.error();
  // Code 0 shows that the engine finished by itself, as a forced end through terminate() carries
  // the caller's code, 1 elsewhere in these tests.
  EXPECT_EQ(*code, 0u);
  // Asking an ended process is no error.
  EXPECT_TRUE(child->process.request_end().ok());
}

TEST_F(ProcessTest, ProcessesAreFoundByImageNameInAnyLetterCase) {
  std::vector<PipedChild> children = start_two_fakes_as("Velmora-Image-Test.exe");
  ASSERT_EQ(children.size(), 2u);
  std::vector<std::uint32_t> found = processes_with_image("velmora-image-TEST.exe");
  // The order of the ids found is not promised, so both lists are sorted before they are compared.
  std::sort(found.begin(), found.end());
  std::vector<std::uint32_t> started{children[0].process.id(), children[1].process.id()};
  std::sort(started.begin(), started.end());
  EXPECT_EQ(found, started);
  // The whole file name has to match: without ".exe" neither child is found.
  EXPECT_TRUE(processes_with_image("velmora-image-test").empty());
  for (auto& c : children) {
    // The wait after each terminate() matters: a child still on its way out could otherwise be
    // listed by the last check.
    ASSERT_TRUE(c.process.terminate(1).ok());
    (void)c.process.wait();
  }
  EXPECT_TRUE(processes_with_image("velmora-image-test.exe").empty());
}

TEST_F(ProcessTest, StartFailuresCarryTheSystemText) {
  auto missing = spawn_with_output_pipes(dir_.path() / "no-such.exe", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("(os error "), std::string::npos) << missing.error();
  // A folder named like an executable cannot be started either.
  ASSERT_TRUE(make_directories(dir_.path() / "folder.exe").ok());
  auto folder = spawn_with_output_pipes(dir_.path() / "folder.exe", {});
  ASSERT_FALSE(folder.ok());
  EXPECT_NE(folder.error().find("(os error "), std::string::npos) << folder.error();
}

// The exit codes that callers rely on, from the real programs on Windows and
// from the stand-ins on the host.
TEST_F(ProcessTest, SystemProgramsReportTheirExitCodes) {
  // On the host this sends both the reg.exe child, which inherits the variable, and the
  // RegistryKey calls below to one file in the test's folder.
  ScopedEnv registry("VELMORA_HOST_REGISTRY", (dir_.path() / "registry.json").string());
  const std::string key = "HKCU\\Software\\VelmoraProcessTest";
  struct Case {
    SystemProgram program;
    std::vector<std::string> args;
    std::uint32_t code;
  };
  // The order matters: S is added, deleted with 0, then deleted again with 1 because it is gone. N
  // is added with 7 and left for the check below.
  const Case cases[] = {
      {SystemProgram::kTaskkill, {"/F", "/IM", "velmora-no-such-image.exe"}, 128},
      {SystemProgram::kReg, {"add", key, "/v", "N", "/t", "REG_DWORD", "/d", "7", "/f"}, 0},
      {SystemProgram::kReg, {"add", key, "/v", "S", "/t", "REG_SZ", "/d", "a b", "/f"}, 0},
      {SystemProgram::kReg, {"delete", key, "/v", "S", "/f"}, 0},
      {SystemProgram::kReg, {"delete", key, "/v", "S", "/f"}, 1},
  };
  for (const auto& c : cases) {
    auto code = run_hidden_and_wait(c.program, c.args);
    ASSERT_TRUE(code.ok()) << code.error();
    EXPECT_EQ(*code, c.code) << system_program_name(c.program) << " " << c.args[0];
  }
  auto root = RegistryKey::open_root(RegistryRoot::kCurrentUser, RegistryView::kDefault);
  ASSERT_TRUE(root.ok()) << root.error();
  auto k = root->open("Software\\VelmoraProcessTest");
  ASSERT_TRUE(k.ok()) << k.error();
  // Read through RegistryKey to show that the separate program wrote to the registry this process
  // sees. The first * unwraps the Result, the second the optional.
  auto n = k->value("N");
  ASSERT_TRUE(n.ok() && n->has_value());
  EXPECT_EQ(registry_dword(**n), std::optional<std::uint32_t>(7));
  auto s = k->value("S");
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->has_value());
  (void)k->delete_value("N");
}

TEST_F(ProcessTest, TaskkillEndsEveryProcessOfTheImageName) {
  std::vector<PipedChild> children = start_two_fakes_as("velmora-taskkill-test.exe");
  ASSERT_EQ(children.size(), 2u);
  auto code = run_hidden_and_wait(SystemProgram::kTaskkill,
                                  {"/F", "/IM", "velmora-taskkill-test.exe"});
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, 0u);
  // wait() returns only after the child has ended, so a process that taskkill missed would hang
  // the test here. The children's exit codes are left open.
  for (auto& c : children) {
    auto ended = c.process.wait();
    EXPECT_TRUE(ended.ok());
  }
}

}  // namespace
}  // namespace velmora::platform
