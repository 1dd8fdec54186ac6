// The base directory names of the "path" family that depend on the
// environment of the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "plugins/common.hpp"

namespace webview {
namespace {

// Sets or unsets a variable for the test's length, then puts it back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// GLib would answer its cache directory here; the page must learn that this
// system has no runtime directory.
TEST(BaseDirectory, NoRuntimeDirectoryWithoutTheVariable) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv env("XDG_RUNTIME_DIR", value);
    auto got = base_directory("runtime", "io.example.app");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got.value(), std::nullopt) << (value ? "empty" : "unset");
  }
}

}  // namespace
}  // namespace webview
