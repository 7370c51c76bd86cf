// Subscription links whose token tries to leave its path segment: a query or
// fragment after the last "/", escaped and bare "../" and "..\" steps, the
// characters that end a segment or a path, and the reported attack that
// climbed from the fallback address to another path of the service. Each
// gives the one segment that must follow the service's fixed path.
//
// Thread rules: plain values built on each call.
#pragma once

#include <string>
#include <vector>

namespace velmora::testing {

struct TokenLink {
  std::string link;
  std::string segment;  // as the request target carries it after the fixed path
};

// Every link's host has an API host for the status request, and none ends in
// "/", so both requests take the same token.
inline std::vector<TokenLink> hostile_token_links() {
  return {
      {"https://sub.velmora.example/s/tok?x=/..\\..\\..\\internal\\device-reset", "tok"},
      {"https://sub.velmora.example/s/tok?x=/../../internal/device-reset#/../x", "tok"},
      {"https://sub.velmora.example/s/tok#/..%2F..%2Finternal", "tok"},
      {"https://sub.velmora.example/s/..%2F..%2Finternal%2Fdevice-reset",
       "..%2F..%2Finternal%2Fdevice-reset"},
      {"https://sub.velmora.example/s/..%5C..%5Cinternal", "..%5C..%5Cinternal"},
      {"https://sub.velmora.example/s/tok/..\\..\\internal", "internal"},
      {"vless://sub.vel.test/s/..\\..\\internal\\device-reset", "..%5C..%5Cinternal%5Cdevice-reset"},
      {"vless://sub.vel.test/s/a\\..", "a%5C.."},
      {"https://sub.velmora.example/s/%3Fq=1%23f%25", "%3Fq%3D1%23f%25"},
      {"https://sub.velmora.example/s/%2e%2e%2F", "..%2F"},
      {"https://sub.velmora.example/s/%252e%252e", "%252e%252e"},
      {"https://sub.velmora.example/s/%00tok%0D%0A", "%00tok"},
      {"https://sub.velmora.example/s/ток en", "%D1%82%D0%BE%D0%BA%20en"},
      {"https://sub.velmora.example/s/a+b&c=$,@:;!*'()~", "a%2Bb%26c%3D%24%2C%40%3A%3B!*'()~"},
  };
}

}  // namespace velmora::testing
