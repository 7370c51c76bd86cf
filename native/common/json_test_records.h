// Small records that exercise every member kind of the JSON record reader,
// shared by json_test.cc and json_record_fuzz.cc. Test-only: nothing that
// ships includes this header.
//
// Thread rules: the specs are immutable function-local statics.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "native/common/json.h"

namespace velmora::json_fixture {

// Plain structs paired with record_spec overloads that tie each JSON member name to a struct field
// and a presence rule. The overloads' pointer parameter is unnamed and unread, so it only selects
// the overload by type. Payload is the outermost record: it holds Server and Prefs, and Prefs in
// turn holds Route and Endpoint. A new struct field also needs an entry in its spec, since the
// field lists are written by hand.
struct Route {
  std::string processName;
  std::string mode;
};
struct Endpoint {
  std::string type;
  std::optional<std::string> url;
  std::optional<std::string> ip;
};
struct Server {
  std::string name;
  std::optional<std::string> flag;
  std::optional<uint16_t> port;
};
struct Prefs {
  std::string link;
  bool autoConnect = false;
  // The one string here with a non-empty initializer: a default-constructed Prefs already names
  // this core.
  std::string core = "mihomo";
  std::vector<Route> routes;
  std::optional<Endpoint> dns;
  std::map<std::string, std::string> hosts;
  // Elements stay raw Json, so one list may mix strings, numbers and objects.
  std::vector<Json> rules;
  std::string version;
  std::optional<bool> fake;
};
struct Payload {
  std::vector<Server> servers;
  std::optional<Prefs> prefs;
};

// Lets a text field accept two JSON kinds. A string is returned as it is and a number as the text
// json_number_text gives; null, booleans, arrays and objects give the error.
inline Result<std::string> string_or_number(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return json_number_text(v);
  return Err("expected string or number");
}

inline const RecordSpec<Route>& record_spec(const Route*) {
  static const RecordSpec<Route> spec("Route", {
      field("processName", &Route::processName, Presence::kRequired),
      field("mode", &Route::mode, Presence::kRequired),
  });
  return spec;
}
inline const RecordSpec<Endpoint>& record_spec(const Endpoint*) {
  // url and ip are std::optional yet kRequired: the C++ type and the presence rule are chosen
  // separately.
  static const RecordSpec<Endpoint> spec("Endpoint", {
      field("type", &Endpoint::type, Presence::kRequired),
      field("url", &Endpoint::url, Presence::kRequired),
      field("ip", &Endpoint::ip, Presence::kRequired),
  });
  return spec;
}
inline const RecordSpec<Server>& record_spec(const Server*) {
  static const RecordSpec<Server> spec("Server", {
      field("name", &Server::name, Presence::kRequired),
      field("flag", &Server::flag, Presence::kRequired),
      field("port", &Server::port, Presence::kRequired),
  });
  return spec;
}
inline const RecordSpec<Prefs>& record_spec(const Prefs*) {
  // Every member is kDefault, unlike in the other specs. Only version passes a converter,
  // string_or_number, as a fourth argument.
  static const RecordSpec<Prefs> spec("Prefs", {
      field("link", &Prefs::link, Presence::kDefault),
      field("autoConnect", &Prefs::autoConnect, Presence::kDefault),
      field("core", &Prefs::core, Presence::kDefault),
      field("routes", &Prefs::routes, Presence::kDefault),
      field("dns", &Prefs::dns, Presence::kDefault),
      field("hosts", &Prefs::hosts, Presence::kDefault),
      field("rules", &Prefs::rules, Presence::kDefault),
      field("version", &Prefs::version, Presence::kDefault, &string_or_number),
      field("fake", &Prefs::fake, Presence::kDefault),
  });
  return spec;
}
inline const RecordSpec<Payload>& record_spec(const Payload*) {
  static const RecordSpec<Payload> spec("Payload", {
      field("servers", &Payload::servers, Presence::kRequired),
      field("prefs", &Payload::prefs, Presence::kRequired),
  });
  return spec;
}

}  // namespace velmora::json_fixture
