#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include "native/platform/environment.h"

namespace velmora::testing {
namespace {

void set_or_unset(const std::string& name, const std::optional<std::string>& value) {
  const Status s = value ? platform::set_env(name, *value) : platform::unset_env(name);
  if (!s) ADD_FAILURE() << "environment variable " << name << ": " << s.error();
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), saved_(platform::env_var(name_)) {
  set_or_unset(name_, value);
}

ScopedEnv::~ScopedEnv() { set_or_unset(name_, saved_); }

}  // namespace velmora::testing
