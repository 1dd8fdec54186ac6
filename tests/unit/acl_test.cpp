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

// A small table of its own: the built one has no denials and no web-view
// patterns, so these rules never run on it.
TEST(HandBuiltTable, DenyWinsAndWebviewLabelsMatch) {
  using webview::CommandContext;
  using webview::CommandGrant;
  webview::Permissions p;
  p.granted["cmd"] = {CommandGrant{CommandContext::remote("*.example.com"), {"main"}, {}},
                      CommandGrant{CommandContext::remote("app.example.com"), {}, {"panel-*"}}};
  p.granted["other"] = {CommandGrant{CommandContext::local(), {"main"}, {}}};
  // Denied for one window label and for one web-view label, wherever granted.
  p.denied["cmd"] = {CommandGrant{CommandContext::remote("bad.example.com"), {"main"}, {}},
                     CommandGrant{CommandContext::remote("*.example.com"), {}, {"panel-locked"}}};
  struct Case {
    const char* command;
    const char* window;
    const char* webview;
    const char* address;
    bool allowed;
  } cases[] = {
      {"cmd", "main", "main", "https://good.example.com/", true},
      {"cmd", "main", "main", "https://bad.example.com/", false},  // deny wins over the wildcard grant
      {"cmd", "side", "side", "https://bad.example.com/", false},  // no grant for this label at all
      // The web-view label alone grants: the window label matches nothing.
      {"cmd", "side", "panel-1", "https://app.example.com/", true},
      {"cmd", "side", "panel-", "https://app.example.com/", true},
      {"cmd", "side", "Panel-1", "https://app.example.com/", false},
      {"cmd", "side", "panel-1", "https://www.example.com/", false},  // that grant names one host
      // A web-view label denied while its window label is granted.
      {"cmd", "main", "panel-locked", "https://good.example.com/", false},
      {"cmd", "main", "panel-locked2", "https://good.example.com/", true},
      {"other", "main", "main", "vmapp://localhost/index.html", true},
      {"other", "main", "main", "https://good.example.com/", false},
      {"missing", "main", "main", "https://good.example.com/", false},
  };
  for (const auto& c : cases) {
    auto url = webview::parse_url(c.address);
    Caller caller{c.window, c.webview, url ? &*url : nullptr, url && url->scheme == "vmapp"};
    EXPECT_EQ(webview::acl_allows(p, c.command, caller), c.allowed)
        << c.command << " " << c.window << "/" << c.webview << " " << c.address;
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

// Windows, web views and the application change only through the shell's own
// commands: of those families only queries are granted. The two toggles
// ("internal_toggle_*") are the framework's own menu and devtools helpers.
TEST_F(GrantTable, GrantsNoWindowWebviewOrAppChangingCommand) {
  const std::vector<std::string> verbs = {"set_",   "create",  "show",   "hide",   "close",    "destroy",
                                          "maximize", "unmaximize", "minimize", "unminimize", "center",
                                          "start_", "request_", "reparent", "remove_data", "clear", "print",
                                          "toggle"};
  size_t looked_at = 0;
  for (const auto& [command, grants] : permissions.granted) {
    auto colon = command.find(':');
    if (colon == std::string::npos) continue;
    std::string family = command.substr(0, colon), name = command.substr(colon + 1);
    if (family != "window" && family != "webview" && family != "app") continue;
    ++looked_at;
    if (name.starts_with("internal_toggle_")) continue;
    std::string_view verb_at = name;
    if (verb_at.starts_with("webview_")) verb_at.remove_prefix(8);  // webview_hide, webview_close
    for (const auto& verb : verbs) {
      EXPECT_FALSE(verb_at.starts_with(verb)) << command << " changes something and is granted";
    }
  }
  EXPECT_GT(looked_at, 0u);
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
