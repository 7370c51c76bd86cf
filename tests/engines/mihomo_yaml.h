// Reads a written mihomo configuration back with a real YAML parser
// (yaml-cpp) and compares it with what the writer was given, so that a value
// which changes the file's shape (a map, a cut comment, an extra field) is
// found by the tests and the fuzzer rather than by the engine.
//
// Thread rules: pure functions; yaml-cpp keeps no global state.
#pragma once

#include <string>
#include <vector>

#include "native/subscription/vless_profile.h"

namespace velmora::testing {

// The configuration's rules as the engine reads them: one text per rule.
struct MihomoRules {
  std::vector<std::string> rules;
  std::vector<std::string> faults;  // empty when the file reads as the template
};

// Checks the file against the template's shape and the profile's values (an
// IPv6 server without brackets and with IPv6 dialing on); every difference is
// one line in `faults`, and `rules` holds the rules that were read.
MihomoRules read_mihomo_yaml(const std::string& text, const VlessProfile& profile, bool tun);

}  // namespace velmora::testing
