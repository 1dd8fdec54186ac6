// The master switch of the shared sign-in, read from this process's environment.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/signin_enabled.hpp"

namespace vamro::signin {
namespace {

TEST(SharedSigninSwitch, OnlyAZeroSwitchesItOff) {
  struct Case {
    std::optional<std::string> value;  // none: unset
    bool on;
  } cases[] = {
      {std::nullopt, true}, {"", true},         {"0", false},     {" 0 ", false}, {"0\n", false},
      {"\t0\xE2\x80\x83", false},                {"00", true},     {"false", true}, {"off", true},
      {"1", true},          {"0 0", true},      {"\xff", true},   {"O", true},
  };
  for (const auto& c : cases) {
    if (c.value) {
      ASSERT_EQ(::setenv("VAMRO_SHARED_SIGNIN", c.value->c_str(), 1), 0);
    } else {
      ::unsetenv("VAMRO_SHARED_SIGNIN");
    }
    // Read afresh on every call: nothing of the case before is kept.
    EXPECT_EQ(shared_signin_enabled(), c.on) << (c.value ? "\"" + *c.value + "\"" : "unset");
  }
  ::unsetenv("VAMRO_SHARED_SIGNIN");
}

}  // namespace
}  // namespace vamro::signin
