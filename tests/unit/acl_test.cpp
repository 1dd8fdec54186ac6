#include <gtest/gtest.h>

#include "acl.hpp"
#include "permissions.hpp"

namespace {

using webview::Caller;

TEST(Glob, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  } cases[] = {
      {"main", "main", true},          {"main", "Main", false},
      {"main", "main2", false},        {"main", "mai", false},
      {"vamro-kestal-*", "vamro-kestal-", true},
      {"vamro-kestal-*", "vamro-kestal-games", true},
      {"vamro-kestal-*", "vamro-kestal", false},
      {"private-*", "private-", true}, {"private-*", "xprivate-1", false},
      {"*", "", true},                 {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbYcZ", false},      {"*-game", "vamro-game", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webview::glob_match(c.pattern, c.label), c.matches) << c.pattern << " / " << c.label;
  }
}

class GrantTable : public ::testing::Test {
 protected:
  webview::Permissions permissions = vamro::build_permissions();

  bool allowed(const char* command, const char* label, const char* address) {
    auto url = webview::parse_url(address);
    Caller caller{label, label, url ? &*url : nullptr, url && url->scheme == "vmapp"};
    return webview::acl_allows(permissions, command, caller);
  }
};

TEST_F(GrantTable, HoldsEveryOwnCommandAndTheFrameworkDefaults) {
  EXPECT_EQ(permissions.granted.size(), 118u);
  EXPECT_TRUE(permissions.denied.empty());
  EXPECT_TRUE(permissions.has_app_manifest);
  for (const auto& command : vamro::own_commands()) EXPECT_TRUE(permissions.granted.count(command)) << command;
  for (const auto& [command, grants] : permissions.granted) {
    ASSERT_EQ(grants.size(), 4u) << command;
    EXPECT_EQ(grants[0].context.kind, webview::CommandContext::Kind::local);
    EXPECT_EQ(grants[1].context.host, "app.vamro.io");
    EXPECT_EQ(grants[2].context.host, "www.vamro.io");
    EXPECT_EQ(grants[3].context.host, "*.vamro.io");
    for (const auto& g : grants) {
      EXPECT_EQ(g.windows, (std::vector<std::string>{"main", "vamro-kestal-*", "private-*"}));
      EXPECT_TRUE(g.webviews.empty());
    }
  }
  // Every own command has an allow and a deny entry, granted or not.
  const auto& own = permissions.manifests.at("__app__");
  EXPECT_EQ(own.entries.size(), 52u);
  EXPECT_FALSE(own.default_set.has_value());
  EXPECT_TRUE(own.entries.count("allow-vamro-window-ctl"));
  EXPECT_TRUE(own.entries.count("deny-vamro-signin-forget-here"));
  EXPECT_TRUE(own.entries.count("allow-teko-devtools"));
}

TEST_F(GrantTable, DecidesByWindowLabelAndPageOrigin) {
  struct Case {
    const char* command;
    const char* label;
    const char* address;
    bool allowed;
  } cases[] = {
      {"vamro_app_ready", "main", "https://app.vamro.io/app/verdanello?standalone=1", true},
      {"vamro_app_ready", "main", "https://app.vamro.io:8443/elsewhere", true},
      {"app:name", "main", "https://www.vamro.io/", true},
      {"app:name", "main", "https://games.vamro.io/", true},
      {"app:name", "main", "https://a.b.vamro.io/", true},
      {"tray:new", "main", "https://app.vamro.io/", true},
      {"teko_devtools", "main", "https://app.vamro.io/", true},
      {"vamro_app_ready", "main", "vmapp://localhost/index.html", true},
      {"vamro_app_ready", "vamro-kestal-", "https://app.vamro.io/", true},
      {"vamro_app_ready", "private-x", "https://app.vamro.io/", true},
      // refused
      {"vamro_app_ready", "main", "http://app.vamro.io/", false},
      {"vamro_app_ready", "main", "https://vamro.io/", false},
      {"vamro_app_ready", "main", "https://evilvamro.io/", false},
      {"vamro_app_ready", "main", "https://vamro.io.evil.example/", false},
      {"vamro_app_ready", "main", "https://evil.example/", false},
      {"vamro_app_ready", "main", "wss://app.vamro.io/", false},
      {"vamro_app_ready", "vamro-game", "https://app.vamro.io/", false},
      {"event:listen", "vamro-game", "https://app.vamro.io/", false},
      {"vamro_app_ready", "Main", "https://app.vamro.io/", false},
      {"vamro_app_ready", "main2", "https://app.vamro.io/", false},
      {"vamro_app_ready", "main", "not an address", false},
      {"window:set_title", "main", "https://app.vamro.io/", false},
      {"window:close", "main", "https://app.vamro.io/", false},
      {"webview:create_webview", "main", "https://app.vamro.io/", false},
      {"tts_stap", "main", "https://app.vamro.io/", false},
      {"TTS_STOP", "main", "https://app.vamro.io/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allowed(c.command, c.label, c.address), c.allowed) << c.command << " " << c.label << " " << c.address;
  }
  EXPECT_EQ(webview::acl_refusal("window:set_title"), "Command window:set_title not allowed by ACL");
}

TEST_F(GrantTable, FrameworkFamiliesGrantTheirDefaultsOnly) {
  std::map<std::string, int> per_family;
  for (const auto& [command, grants] : permissions.granted) {
    if (auto colon = command.find(':'); colon != std::string::npos) ++per_family[command.substr(0, colon)];
  }
  EXPECT_EQ(per_family, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22},
                                                     {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4},
                                                     {"window", 28}}));
  EXPECT_EQ(permissions.manifests.at("core").default_set->size(), 9u);
}

}  // namespace
