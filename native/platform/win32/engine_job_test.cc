// Only engines join the job that ends them with the program: the installer
// and the Windows programs started with null streams stay outside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "native/platform/process.h"
#include "native/platform/win32/handle.h"
#include "tests/support/fake_engine.h"
#include "tests/support/scoped_env.h"

namespace velmora::platform {
namespace {

// Whether the process is in any job; nullopt when the system cannot say.
std::optional<bool> in_a_job(std::uint32_t pid) {
  win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  EXPECT_TRUE(process) << "OpenProcess " << pid;
  BOOL in_job = FALSE;
  if (!::IsProcessInJob(process.get(), nullptr, &in_job)) return std::nullopt;
  return in_job != FALSE;
}

TEST(EngineJob, HoldsEnginesOnly) {
  // Runs until it is ended, without a port.
  testing::ScopedEnv port(std::string(testing::FAKE_ENGINE_PORT), "1");
  testing::ScopedEnv quiet(std::string(testing::FAKE_ENGINE_NO_LISTEN), "1");
  const std::vector<std::string> args{"run", "-config", testing::fake_engine_path().string()};

  auto engine = spawn_with_output_pipes(testing::fake_engine_path(), args);
  ASSERT_TRUE(engine.ok()) << engine.error();
  auto program = spawn_with_null_streams(testing::fake_engine_path(), args);
  ASSERT_TRUE(program.ok()) << program.error();
  const std::optional<bool> engine_in_job = in_a_job(engine->process.id());
  const std::optional<bool> program_in_job = in_a_job(program->id());
  for (ChildProcess* p : {&engine->process, &*program}) {
    ASSERT_TRUE(p->terminate(1).ok());
    (void)p->wait();
  }
  if (!engine_in_job || !program_in_job) {
    GTEST_SKIP() << "IsProcessInJob without a job handle fails here (Wine 8); "
                    "engine_lifetime_test shows the job's effect";
  }
  EXPECT_TRUE(*engine_in_job);
  EXPECT_FALSE(*program_in_job);
}

}  // namespace
}  // namespace velmora::platform
