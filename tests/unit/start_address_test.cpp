#include <gtest/gtest.h>

#include <variant>

#include "panel/own_page.hpp"
#include "main/permission_answers.hpp"
#include "main/setup.hpp"
#include "panel/start_address.hpp"

namespace {

const std::string kPanel = "https://app.vamro.io/app/verdanello?standalone=1&sv=1.0.0.6";

TEST(StartAddress, PanelUrlIsOnTheAppHost) { EXPECT_EQ(vamro::panel_url(), kPanel); }

TEST(StartAddress, AcceptsHttpsOnThePanelHostExactlyAsTyped) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"prog"}, kPanel},
      {{"prog", "https://app.vamro.io:8443/other?q=1#f"}, "https://app.vamro.io:8443/other?q=1#f"},
      {{"prog", "https://u:p@app.vamro.io/"}, "https://u:p@app.vamro.io/"},
      {{"prog", "HTTPS://APP.VAMRO.IO/X"}, "HTTPS://APP.VAMRO.IO/X"},
      {{"prog", "http://app.vamro.io/"}, kPanel},
      {{"prog", "https://www.vamro.io/"}, kPanel},
      {{"prog", "https://vamro.io/"}, kPanel},
      {{"prog", "https://app.vamro.io.evil.example/"}, kPanel},
      {{"prog", "/app/verdanello"}, kPanel},
      {{"prog", "panel"}, kPanel},
      {{"prog", "--flag"}, kPanel},
      {{"prog", ""}, kPanel},
      {{"prog", "other", "https://app.vamro.io/late"}, kPanel},
      // The host is the one the web view would load, after the last "@".
      {{"prog", "https://x@app.vamro.io@evil.example/"}, kPanel},
      {{"prog", "https://app.vamro.io@evil.example/"}, kPanel},
      {{"prog", "https://app.vamro.io:443@evil.example/"}, kPanel},
      {{"prog", "https://evil.example@app.vamro.io/"}, "https://evil.example@app.vamro.io/"},
      {{"prog", "https://evil.example\\@app.vamro.io/"}, kPanel},
      {{"prog", "https://app.vamro.io%2F@evil.example/"}, kPanel},
      {{"prog", "https:app.vamro.io/x"}, "https:app.vamro.io/x"},
      {{"prog", "https://%61pp.vamro.io/"}, "https://%61pp.vamro.io/"},
      {{"prog", "https://app.vamro.io./"}, kPanel},
      {{"prog", "https://\uff41pp.vamro.io/"}, kPanel},  // the web view maps it to the panel host; ours refuses
  };
  for (const auto& c : cases) EXPECT_EQ(vamro::choose_start_url(c.args), c.expected) << c.args.back();
}

TEST(StartTarget, HttpPrefixPicksTheExternalAddress) {
  auto external = vamro::resolve_start_target("https://app.vamro.io/p");
  ASSERT_TRUE(std::holds_alternative<webview::Url>(external.where));
  // The prefix test is byte for byte: capitals open the embedded placeholder.
  auto asset = vamro::resolve_start_target("HTTPS://APP.VAMRO.IO/X");
  ASSERT_TRUE(std::holds_alternative<std::string>(asset.where));
  EXPECT_EQ(std::get<std::string>(asset.where), "index.html");
  EXPECT_DEATH(vamro::resolve_start_target("http not an address"), "invalid start address");
}

TEST(OwnPage, HttpsOnThePanelHostInTheMainWindow) {
  struct Case {
    const char* address;  // nullptr: the address cannot be had
    const char* label;
    bool own;
  } cases[] = {
      {"https://app.vamro.io/app/verdanello", "main", true},
      {"https://app.vamro.io:9443/anything?x#y", "main", true},
      {"https://APP.vamro.io/", "main", true},
      {"http://app.vamro.io/app/verdanello", "main", false},
      {"https://www.vamro.io/", "main", false},
      {"https://app.vamro.io/", "Main", false},
      {"https://app.vamro.io/", "vamro-game", false},
      {"vmapp://localhost/index.html", "main", false},
      {"https://x@app.vamro.io@evil.example/", "main", false},
      {"https://evil.example@app.vamro.io/", "main", true},
      {nullptr, "main", false},
  };
  for (const auto& c : cases) {
    auto url = c.address ? webview::parse_url(c.address) : std::nullopt;
    EXPECT_EQ(vamro::is_own_page_address(url, c.label), c.own) << (c.address ? c.address : "(none)") << " " << c.label;
  }
}

TEST(PermissionAnswers, OnlyLocationAndMediaOnTheTrustedHost) {
  using vamro::PermissionKind;
  const std::optional<std::string> trusted = "app.vamro.io";
  struct Case {
    std::optional<std::string> page;
    std::optional<std::string> trusted;
    PermissionKind kind;
    bool allowed;
  } cases[] = {
      {"https://app.vamro.io/app/verdanello", trusted, PermissionKind::user_media, true},
      {"https://app.vamro.io:8443/other", trusted, PermissionKind::geolocation, true},
      {"http://APP.vamro.io/", trusted, PermissionKind::geolocation, true},  // only the host is compared
      {"https://app.vamro.io/", trusted, PermissionKind::other, false},
      {"https://evil.example/", trusted, PermissionKind::user_media, false},
      {"https://x@app.vamro.io@evil.example/", trusted, PermissionKind::user_media, false},
      {"https://app.vamro.io/", std::nullopt, PermissionKind::user_media, false},
      {std::nullopt, trusted, PermissionKind::user_media, false},
      {"not an address", trusted, PermissionKind::user_media, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vamro::permission_allowed(c.page, c.trusted, c.kind), c.allowed) << c.page.value_or("(none)");
  }
}

}  // namespace
