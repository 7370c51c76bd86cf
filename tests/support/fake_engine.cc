#include "tests/support/fake_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "native/platform/environment.h"
#include "native/platform/process.h"
#include "native/platform/tcp.h"
#include "tests/support/scoped_env.h"

namespace velmora::testing {

std::filesystem::path fake_engine_path() {
  auto build = platform::env_path("VELMORA_BUILD_DIR");
  if (!build) ADD_FAILURE() << "VELMORA_BUILD_DIR is not set (run the tests through ctest)";
  return build.value_or(".") / "tests" / "fake_engine" / "fake_engine.exe";
}

void copy_fake_engine(const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::create_directories(to.parent_path(), ec);
  std::filesystem::copy_file(fake_engine_path(), to,
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) ADD_FAILURE() << "copying the fake engine to " << to << ": " << ec.message();
}

bool engines_hear_requests_to_end() {
  // Runs until it is ended, without a port.
  ScopedEnv port(std::string(FAKE_ENGINE_PORT), "1");
  ScopedEnv quiet(std::string(FAKE_ENGINE_NO_LISTEN), "1");
  ScopedEnv no_exit(std::string(FAKE_ENGINE_EXIT_CODE), std::nullopt);
  auto child = platform::spawn_with_output_pipes(fake_engine_path(),
                                                 {"run", "-config", fake_engine_path().string()});
  if (!child.ok()) return false;
  const bool asked = child->process.request_end().ok();
  if (child->process.terminate(1).ok()) (void)child->process.wait();
  return asked;
}

void kill_fake_engines(std::string_view image_name) {
  auto code = platform::run_hidden_and_wait(platform::SystemProgram::kTaskkill,
                                            {"/F", "/IM", std::string(image_name)});
  if (!code.ok()) ADD_FAILURE() << "taskkill.exe: " << code.error();
}

int count_processes(std::string_view image_name) {
  return static_cast<int>(platform::processes_with_image(image_name).size());
}

bool local_port_free(std::uint16_t port) {
  auto c = platform::tcp_connect(platform::SocketAddress::ipv4(127, 0, 0, 1, port),
                                 std::chrono::milliseconds(200));
  return !c.ok();
}

ServingFakeEngine::ServingFakeEngine(const std::filesystem::path& executable, std::uint16_t port) {
  ScopedEnv on_port(std::string(FAKE_ENGINE_PORT), std::to_string(port));
  auto child = platform::spawn_with_output_pipes(executable, {"run", "-config", fake_engine_path().string()});
  EXPECT_TRUE(child.ok()) << child.error();
  if (!child.ok()) return;
  child_ = std::move(*child);
  for (int i = 0; i < 500 && local_port_free(port); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(local_port_free(port)) << "the fake engine never listened on " << port;
}

ServingFakeEngine::~ServingFakeEngine() {
  if (child_ && child_->process.terminate(1).ok()) (void)child_->process.wait();
}

std::optional<std::uint32_t> ServingFakeEngine::id() const {
  if (!child_) return std::nullopt;
  return child_->process.id();
}

}  // namespace velmora::testing
