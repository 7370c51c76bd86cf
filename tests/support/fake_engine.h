// Helpers around tests/fake_engine: where it is, copies of it under the
// engines' file names, its environment switches, and the processes and
// ports it leaves behind.
//
// Thread rules: test thread only (the switches change the process's
// environment, which every engine started afterwards inherits).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "native/platform/process.h"

namespace velmora::testing {

// tests/fake_engine/fake_engine.exe in the build (VELMORA_BUILD_DIR).
std::filesystem::path fake_engine_path();

// Copies the fake engine to `to` (an engine's file name in a test folder;
// parents created), failing the test when that is not possible.
void copy_fake_engine(const std::filesystem::path& to);

// The switches of the fake engine.
inline constexpr std::string_view FAKE_ENGINE_EXIT_CODE = "VELMORA_FAKE_ENGINE_EXIT_CODE";
inline constexpr std::string_view FAKE_ENGINE_NO_LISTEN = "VELMORA_FAKE_ENGINE_NO_LISTEN";
inline constexpr std::string_view FAKE_ENGINE_LISTEN_DELAY_MS = "VELMORA_FAKE_ENGINE_LISTEN_DELAY_MS";
inline constexpr std::string_view FAKE_ENGINE_BAD_UTF8 = "VELMORA_FAKE_ENGINE_BAD_UTF8";
inline constexpr std::string_view FAKE_ENGINE_PORT = "VELMORA_FAKE_ENGINE_PORT";
inline constexpr std::string_view FAKE_ENGINE_EXIT_AFTER_MS = "VELMORA_FAKE_ENGINE_EXIT_AFTER_MS";
inline constexpr std::string_view FAKE_ENGINE_TUN_ERROR = "VELMORA_FAKE_ENGINE_TUN_ERROR";
inline constexpr std::string_view FAKE_ENGINE_NO_COUNTRY_DB = "VELMORA_FAKE_ENGINE_NO_COUNTRY_DB";
inline constexpr std::string_view FAKE_ENGINE_IGNORE_STOP = "VELMORA_FAKE_ENGINE_IGNORE_STOP";
inline constexpr std::string_view FAKE_ENGINE_OUTLIVE_STARTER = "VELMORA_FAKE_ENGINE_OUTLIVE_STARTER";

// The line the fake engine writes when it is asked to end (SIGTERM, or on
// Windows the console break), as the connection log keeps it.
#ifdef _WIN32
inline constexpr std::string_view FAKE_ENGINE_ASKED_TO_END = "INFO asked to end: CTRL_BREAK_EVENT";
#else
inline constexpr std::string_view FAKE_ENGINE_ASKED_TO_END = "INFO asked to end: SIGTERM";
#endif

// Whether a request to end reaches an engine here: false under Wine 8, whose
// GenerateConsoleCtrlEvent fails on every console (invalid handle). Asks a
// fake engine once and ends it.
bool engines_hear_requests_to_end();

// Ends every process of that image name (through taskkill.exe).
void kill_fake_engines(std::string_view image_name);

// How many processes of that image name are alive (ended ones that nobody
// has reaped yet do not count).
int count_processes(std::string_view image_name);

// True when nothing accepts TCP connections on 127.0.0.1 at the port.
bool local_port_free(std::uint16_t port);

// The fake engine (or a copy of it at `executable`) serving on 127.0.0.1 at
// `port`, started outside any connection, until it ends by itself or the
// object goes (then it is ended and waited for). The test fails when it does
// not listen within 5 s. Its output pipes stay open: an engine whose output is
// closed dies at its next line.
class ServingFakeEngine {
 public:
  ServingFakeEngine(const std::filesystem::path& executable, std::uint16_t port);
  ~ServingFakeEngine();
  ServingFakeEngine(const ServingFakeEngine&) = delete;
  ServingFakeEngine& operator=(const ServingFakeEngine&) = delete;

  // Its process id; none when it could not be started.
  std::optional<std::uint32_t> id() const;

 private:
  std::optional<platform::PipedChild> child_;
};

}  // namespace velmora::testing
