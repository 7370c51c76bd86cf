// velmora-cmd: runs dispatcher commands from standard input, for tests and
// diagnosis; never shipped.
//
// Each input line is a command name, optionally followed by one space and a
// JSON object of arguments. Each gives exactly one output line: "ok " and the
// compact JSON answer, or "err " and the error text as a JSON string. One set
// of shared objects serves the whole run; the environment is the program's,
// plus the HTTP test routing of VELMORA_TEST_CONNECT_TO ("host:port:
// 127.0.0.1:port,...") and VELMORA_TEST_CA_FILE (a PEM file of extra roots).
// The process's own arguments are what get_startup_deep_links sees.
#include <iostream>
#include <string>

#include "native/common/json.h"
#include "native/platform/http.h"
#include "native/shell/bridge/dispatcher.h"
#include "tests/support/http_test_server.h"

namespace {

std::string quoted(const std::string& text) {
  velmora::Result<std::string> json = velmora::to_compact_json(velmora::Json(text));
  return json ? *json : "\"(error text is not valid UTF-8)\"";
}

velmora::CommandAnswer run_line(const std::string& line, velmora::SharedObjects& shared) {
  const size_t space = line.find(' ');
  const std::string name = line.substr(0, space);
  velmora::Json args = velmora::Json::object();
  if (space != std::string::npos) {
    velmora::Result<velmora::Json> parsed = velmora::parse_json(line.substr(space + 1));
    if (!parsed) return velmora::Err("velmora-cmd: arguments: " + parsed.error());
    if (!parsed->is_object()) return velmora::Err("velmora-cmd: arguments must be a JSON object");
    args = std::move(*parsed);
  }
  std::optional<velmora::CommandAnswer> answer = velmora::dispatch_command(name, args, shared);
  if (!answer) return velmora::Err(velmora::command_not_found_text(name));
  return std::move(*answer);
}

}  // namespace

int main() {
  // Tests reach their loopback servers under production host names through
  // VELMORA_TEST_CONNECT_TO and VELMORA_TEST_CA_FILE.
  velmora::Result<velmora::platform::HttpTestRouting> routing = velmora::testing::http_test_routing_from_env();
  if (!routing) {
    std::cerr << "velmora-cmd: " << routing.error() << std::endl;
    return 2;
  }
  velmora::platform::set_http_test_routing(std::move(*routing));
  velmora::SharedObjects shared = velmora::make_shared_objects();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    velmora::CommandAnswer answer = run_line(line, shared);
    if (answer) {
      std::cout << "ok " << *answer << std::endl;
    } else {
      std::cout << "err " << quoted(answer.error()) << std::endl;
    }
  }
  return 0;
}
