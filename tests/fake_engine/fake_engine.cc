// Stand-in proxy engine for tests. Takes any engine's command line:
//   xray: run -config PATH   sing-box: run -c PATH   mihomo: -f PATH
// reads the configuration, finds its local port (xray: the "http" inbound,
// sing-box: the "mixed" inbound, mihomo: mixed-port), writes coloured lines
// ending in CR LF to both streams, listens on 127.0.0.1 at that port and
// accepts (and drops) connections until it is killed.
//
// Switches in the environment (inherited from whoever starts the engine):
//   VELMORA_FAKE_ENGINE_EXIT_CODE=N      exit with N right after the first lines
//   VELMORA_FAKE_ENGINE_NO_LISTEN=1      never listen (run until killed)
//   VELMORA_FAKE_ENGINE_LISTEN_DELAY_MS=N  listen only after N ms
//   VELMORA_FAKE_ENGINE_BAD_UTF8=1       write a line that is not UTF-8 to stderr
//   VELMORA_FAKE_ENGINE_PORT=N           listen on N instead
//   VELMORA_FAKE_ENGINE_EXIT_AFTER_MS=N  serve, then exit with code 3 after N ms
//   VELMORA_FAKE_ENGINE_TUN_ERROR=1      say, as mihomo does, that the TUN could not be opened,
//                                        and serve all the same
//   VELMORA_FAKE_ENGINE_NO_COUNTRY_DB=1  say, as mihomo does without a country database that
//                                        it can download, why, and exit with 1
//   VELMORA_FAKE_ENGINE_IGNORE_STOP=1    say that a request to end came, and run on
//   VELMORA_FAKE_ENGINE_OUTLIVE_STARTER=1  do not end with the program that started it
// A port that is taken is reported on stderr with exit code 24. The engine ends
// with the program that started it. A request to end (SIGTERM; on Windows
// CTRL_BREAK_EVENT, which reaches it in a process group of its own) is
// written to stdout ("INFO asked to end: SIGTERM" or "...: CTRL_BREAK_EVENT")
// before it exits with code 0.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come before windows.h.
#include <tlhelp32.h>
using SocketHandle = SOCKET;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
using SocketHandle = int;
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

void write_to(FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

std::optional<long> env_number(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::strtol(v, nullptr, 10);
}

// Ends this engine once the program that started it has ended. A test that
// leaves its engine behind would otherwise leave the port taken for the next
// one, and under Wine the engine also holds that test's output open, so CTest
// would wait for it without end.
void end_with_parent() {
#ifdef _WIN32
  const DWORD self = GetCurrentProcessId();
  DWORD parent_id = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) parent_id = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  HANDLE parent = parent_id != 0 ? OpenProcess(SYNCHRONIZE, FALSE, parent_id) : nullptr;
  if (parent == nullptr) return;
  std::thread([parent] {
    WaitForSingleObject(parent, INFINITE);
    std::_Exit(0);
  }).detach();
#else
  const pid_t parent = getppid();
  std::thread([parent] {
    while (getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::_Exit(0);
  }).detach();
#endif
}

bool ignore_stop = false;

// Says which request came, then ends unless told to ignore it. Called on a
// console handler's thread or in a signal handler: writes go straight to the
// stream's descriptor.
#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_BREAK_EVENT) return FALSE;
  static const char kLine[] = "\x1b[33mINFO\x1b[0m asked to end: CTRL_BREAK_EVENT\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), kLine, sizeof kLine - 1, &written, nullptr);
  if (!ignore_stop) ExitProcess(0);
  return TRUE;
}
#else
void on_sigterm(int) {
  static const char kLine[] = "\x1b[33mINFO\x1b[0m asked to end: SIGTERM\r\n";
  (void)!write(1, kLine, sizeof kLine - 1);
  if (!ignore_stop) _exit(0);
}
#endif

void handle_requests_to_end() {
  ignore_stop = env_number("VELMORA_FAKE_ENGINE_IGNORE_STOP").has_value();
#ifdef _WIN32
  SetConsoleCtrlHandler(on_console_event, TRUE);
#else
  struct sigaction action{};
  action.sa_handler = on_sigterm;
  sigaction(SIGTERM, &action, nullptr);
#endif
}

struct Invocation {
  std::string engine;
  std::string config;
};

std::optional<Invocation> parse_args(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "run" && std::string_view(argv[2]) == "-config") {
    return Invocation{"xray", argv[3]};
  }
  if (argc == 4 && std::string_view(argv[1]) == "run" && std::string_view(argv[2]) == "-c") {
    return Invocation{"sing-box", argv[3]};
  }
  if (argc == 3 && std::string_view(argv[1]) == "-f") return Invocation{"mihomo", argv[2]};
  return std::nullopt;
}

// The inbound port that the client waits on, or nullopt.
std::optional<long> config_port(const Invocation& inv, const std::string& text) {
  if (inv.engine == "mihomo") {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("mixed-port:", 0) == 0) return std::strtol(line.c_str() + 11, nullptr, 10);
    }
    return std::nullopt;
  }
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.contains("inbounds") || !json["inbounds"].is_array()) {
    return std::nullopt;
  }
  const char* kind_key = inv.engine == "xray" ? "protocol" : "type";
  const char* kind = inv.engine == "xray" ? "http" : "mixed";
  const char* port_key = inv.engine == "xray" ? "port" : "listen_port";
  for (const auto& in : json["inbounds"]) {
    if (in.is_object() && in.value(kind_key, "") == kind && in.contains(port_key) &&
        in[port_key].is_number_integer()) {
      return in[port_key].get<long>();
    }
  }
  return std::nullopt;
}

[[noreturn]] void run_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

[[noreturn]] void serve(long port) {
  SocketHandle s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<unsigned short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#ifndef _WIN32
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 16) != 0) {
    write_to(stderr, "\x1b[31mFATAL\x1b[0m listen 127.0.0.1:" + std::to_string(port) +
                         ": address already in use\r\n");
    std::exit(24);
  }
  write_to(stdout, "\x1b[32mINFO\x1b[0m listening on 127.0.0.1:" + std::to_string(port) + "\r\n");
  for (;;) {
    SocketHandle c = accept(s, nullptr, nullptr);
#ifdef _WIN32
    if (c != INVALID_SOCKET) closesocket(c);
#else
    if (c >= 0) close(c);
#endif
  }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
#else
  // As on Windows, a write to a closed pipe fails instead of ending us.
  signal(SIGPIPE, SIG_IGN);
#endif
  if (!env_number("VELMORA_FAKE_ENGINE_OUTLIVE_STARTER")) end_with_parent();
  handle_requests_to_end();
  auto inv = parse_args(argc, argv);
  if (!inv) {
    write_to(stderr, "usage: run -config PATH | run -c PATH | -f PATH\n");
    return 2;
  }
  std::ifstream in(inv->config, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  if (!in) {
    write_to(stderr, "\x1b[31mFATAL\x1b[0m cannot read config " + inv->config + "\r\n");
    return 23;
  }
  auto port = env_number("VELMORA_FAKE_ENGINE_PORT");
  if (!port) port = config_port(*inv, buf.str());
  if (!port) {
    write_to(stderr, "\x1b[31mFATAL\x1b[0m no local inbound in " + inv->config + "\r\n");
    return 23;
  }

  write_to(stdout, "\x1b[36mINFO\x1b[0m fake " + inv->engine + " starting\r\n");
  write_to(stderr, "\x1b[33mWARN\x1b[0m config " + inv->config + "\r\n");
  if (auto code = env_number("VELMORA_FAKE_ENGINE_EXIT_CODE")) {
    // The last words come without a line end: readers keep them all the same.
    write_to(stderr, "\x1b[31mFATAL\x1b[0m exiting with code " + std::to_string(*code));
    return static_cast<int>(*code);
  }
  if (env_number("VELMORA_FAKE_ENGINE_NO_COUNTRY_DB")) {
    write_to(stdout,
             "time=\"2026-12-17T15:00:00.000000000Z\" level=error msg=\"can't initial GeoIP: can't "
             "download MMDB: dns resolve failed: couldn't find ip\"\n");
    write_to(stdout,
             "time=\"2026-12-17T15:00:00.000000000Z\" level=fatal msg=\"Parse config error: "
             "can't download MMDB: dns resolve failed: couldn't find ip\"\n");
    return 1;
  }
  if (env_number("VELMORA_FAKE_ENGINE_BAD_UTF8")) {
    write_to(stderr, "bad \xff\xfe bytes\r\n");
    write_to(stderr, "after the bad line\r\n");
    write_to(stdout, "stdout goes on\r\n");
  }
  if (env_number("VELMORA_FAKE_ENGINE_TUN_ERROR")) {
    write_to(stdout,
             "time=\"2026-12-17T15:00:00.000000000Z\" level=error msg=\"Start TUN listening error: "
             "configure tun interface: Access is denied.\"\n");
  }
  if (auto delay = env_number("VELMORA_FAKE_ENGINE_LISTEN_DELAY_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(*delay));
  }
  if (env_number("VELMORA_FAKE_ENGINE_NO_LISTEN")) run_forever();
  if (auto life = env_number("VELMORA_FAKE_ENGINE_EXIT_AFTER_MS")) {
    std::thread([ms = *life] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      write_to(stderr, "\x1b[31mFATAL\x1b[0m engine died\r\n");
      std::_Exit(3);
    }).detach();
  }
  serve(*port);
}
