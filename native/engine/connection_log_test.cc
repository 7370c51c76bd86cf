#include "native/engine/connection_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "native/platform/files.h"
#include "native/platform/process.h"
#include "tests/support/fake_engine.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {
namespace {

std::vector<std::string> lines_of(const SharedLog& log) {
  auto lines = log->lock();
  return {lines->begin(), lines->end()};
}

TEST(SanitizeLogLine, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\rb\r", "ab"},
      {"\x1b[32mINFO\x1b[0m started", "INFO started"},
      {"\x1b[2J\x1b[1;31mred", "red"},
      {"keep \x1b[12;34", "keep "},             // no final letter: the rest goes
      {"title \x1b]0;name\x07", "title ]0;name\x07"},  // only the escape goes
      {"end\x1b", "end"},
      {"\x1bx", "x"},
      {"ünï \x1b[1mcode\x1b[0m ✓", "ünï code ✓"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_log_line(c.in), c.out) << c.in;
}

TEST(AppendLogLine, CleansTrimsAndDropsEmptyLines) {
  SharedLog log = make_shared_log();
  append_log_str(log, "   ");
  append_log_str(log, "\x1b[0m\x1b[32m\r");
  append_log_str(log, "\u00a0 Шаг 1 \t");
  append_log_line(log, std::string("  \x1b[33mWARN\x1b[0m x\r"));
  EXPECT_EQ(lines_of(log), (std::vector<std::string>{"Шаг 1", "WARN x"}));
}

TEST(AppendLogLine, KeepsTheNewest300Lines) {
  SharedLog log = make_shared_log();
  for (int i = 1; i <= 301; ++i) append_log_line(log, std::to_string(i));
  auto lines = lines_of(log);
  ASSERT_EQ(lines.size(), MAX_LOG_LINES);
  EXPECT_EQ(lines.front(), "2");
  EXPECT_EQ(lines.back(), "301");
}

TEST(AppendLogLine, ABrokenLogTakesNoMoreLines) {
  SharedLog log = make_shared_log();
  append_log_str(log, "before");
  try {
    auto lines = log->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  append_log_str(log, "after");
  EXPECT_TRUE(log->broken());
  auto lines = log->lock();
  EXPECT_EQ(std::vector<std::string>(lines->begin(), lines->end()),
            std::vector<std::string>{"before"});
}

// The reader threads over a real child's pipes.
class CoreOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::write_file(dir_.path() / "c.yaml", "mixed-port: 1\n").ok());
  }
  std::vector<std::string> run_and_read() {
    auto child = platform::spawn_with_output_pipes(testing::fake_engine_path(),
                                                   {"-f", (dir_.path() / "c.yaml").string()});
    EXPECT_TRUE(child.ok()) << child.error();
    if (!child.ok()) return {};
    SharedLog log = make_shared_log();
    read_core_stdout(log, std::move(child->stdout_pipe));
    read_core_stderr(log, std::move(child->stderr_pipe));
    (void)child->process.wait();
    return lines_of(log);
  }
  testing::ScopedTempDir dir_;
};

TEST_F(CoreOutputTest, StoresCleanLinesAndTheUnterminatedLastOne) {
  testing::ScopedEnv exit_code(std::string(testing::FAKE_ENGINE_EXIT_CODE), "1");
  auto lines = run_and_read();
  const std::string config = "WARN config " + (dir_.path() / "c.yaml").string();
  EXPECT_EQ(lines, (std::vector<std::string>{"INFO fake mihomo starting", config,
                                             "FATAL exiting with code 1"}));
}

TEST_F(CoreOutputTest, ALineThatIsNotUtf8EndsOnlyItsOwnReader) {
  testing::ScopedEnv bad(std::string(testing::FAKE_ENGINE_BAD_UTF8), "1");
  testing::ScopedEnv code(std::string(testing::FAKE_ENGINE_EXIT_CODE), "");
  testing::ScopedEnv no_listen(std::string(testing::FAKE_ENGINE_NO_LISTEN), "1");
  auto child = platform::spawn_with_output_pipes(testing::fake_engine_path(),
                                                 {"-f", (dir_.path() / "c.yaml").string()});
  ASSERT_TRUE(child.ok()) << child.error();
  SharedLog log = make_shared_log();
  std::thread out(read_core_stdout, log, std::move(child->stdout_pipe));
  // The stderr reader stops at the bad line and ignores what follows.
  read_core_stderr(log, std::move(child->stderr_pipe));
  // The engine goes on writing to stdout; wait (bounded) for its last line.
  for (int i = 0; i < 500 && lines_of(log).size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(child->process.terminate(1).ok());
  out.join();
  (void)child->process.wait();
  const std::string config = "WARN config " + (dir_.path() / "c.yaml").string();
  EXPECT_THAT(lines_of(log), ::testing::UnorderedElementsAre("INFO fake mihomo starting", config,
                                                             "stdout goes on"));
}

}  // namespace
}  // namespace velmora
