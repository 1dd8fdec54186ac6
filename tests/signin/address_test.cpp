// Address texts, the credential service name and the failure texts.
#include <gtest/gtest.h>

#include <string>

#include "net/credential_store.hpp"
#include "net/endpoints.hpp"
#include "net/http_client.hpp"
#include "net/operations.hpp"
#include "test_settings.hpp"
#include "url/address.hpp"

namespace vamro::signin {
namespace {

TEST(Address, PercentEncode) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {" /?&=%", "%20%2F%3F%26%3D%25"},
      {"\xC3\xA9", "%C3%A9"},  // a two-byte letter: two escapes
      {std::string("\x00\xff+", 3), "%00%FF%2B"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(Address, PathOf) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"https://app.vamro.io", "/"},
      {"https://app.vamro.io/", "/"},
      {"https://app.vamro.io?x=1", "/?x=1"},
      {"https://app.vamro.io#top", "/#top"},
      {"https://app.vamro.io/app/verdanello?standalone=1&sv=1.0.0.6", "/app/verdanello?standalone=1&sv=1.0.0.6"},
      {"https://app.vamro.io///a//b?c", "/a//b?c"},
      {" \t https://app.vamro.io/x \n", "/x"},
      {"app.vamro.io/x", "/x"},
      {"https://h/a://b", "/a://b"},
      {"//", "/"},
      {"", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_path_of(c.in), c.out) << c.in;
}

TEST(Address, SessionPage) {
  EXPECT_EQ(sso_session_url("https://app.vamro.io", "T+/= x", "/app/verdanello?standalone=1&sv=1.0.0.6"),
            "https://app.vamro.io/api/sso/session?ticket=T%2B%2F%3D%20x"
            "&next=%2Fapp%2Fverdanello%3Fstandalone%3D1%26sv%3D1.0.0.6");
  // On whatever base it is given, port included.
  EXPECT_EQ(sso_session_url("https://app.example:8443", "t",
                            url_path_of("https://app.vamro.io/app/verdanello?standalone=1&sv=1.0.0.6")),
            "https://app.example:8443/api/sso/session?ticket=t&next=%2Fapp%2Fverdanello%3Fstandalone%3D1%26sv%3D1.0.0.6");
}

TEST(CredentialName, ReversedDomainThenDesktopSignin) {
  struct Case {
    std::string domain, service;
  } cases[] = {
      {"vamro.io", "io.vamro.desktop.signin"},
      {"vamro.localhost", "localhost.vamro.desktop.signin"},
      {"a.b.c", "c.b.a.desktop.signin"},
      {"example", "example.desktop.signin"},
  };
  for (const auto& c : cases) EXPECT_EQ(service_name_for_domain(c.domain), c.service);
  // The linking program names the service.
  const CredentialTarget t = credential_target(SigninSettings{"org.example.desktop.signin", "", "", ""});
  EXPECT_EQ(t.service, "org.example.desktop.signin");
  EXPECT_EQ(t.user, "shared");
}

TEST(HttpClient, HeaderValueRule) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"abc.DEF-123", true}, {"a\tb", true},  {"tok\xC3\xA9", true}, {"", true},
      {"tok\n", false},      {"\rtok", false}, {"a\x01" "b", false},  {"a\x7f", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_header_value_text(c.text), c.ok) << c.text;
}

TEST(HttpClient, SettingsOfTheLinkingProgram) {
  const HttpClientSettings s = http_settings_for(release_like_settings());
  EXPECT_EQ(s.base, "https://app.vamro.io");
  EXPECT_TRUE(s.ca_file.empty());  // the system's roots
  EXPECT_EQ(s.connect_timeout.count(), 4000);
  EXPECT_EQ(s.request_timeout.count(), 8000);
  EXPECT_EQ(s.body_timeout.count(), 8000);
  EXPECT_EQ(s.user_agent, "VamroDesktop-Signin/0.1.0");
  EXPECT_EQ(signin_http_client(release_like_settings()).base(), "https://app.vamro.io");
  const HttpClientSettings other =
      http_settings_for(SigninSettings{"x.desktop.signin", "https://other.example:8443", "/etc/ca.pem", "Other/2"});
  EXPECT_EQ(other.base, "https://other.example:8443");
  EXPECT_EQ(other.ca_file, "/etc/ca.pem");
  EXPECT_EQ(other.user_agent, "Other/2");
  const DeviceLockSettings lock;
  EXPECT_EQ(lock.time_out.count(), 3000);
  EXPECT_EQ(lock.stale_after.count(), 20000);
  EXPECT_EQ(lock.poll.count(), 40);
}

TEST(SigninFailure, Texts) {
  using K = SigninFailure::Kind;
  struct Case {
    K kind;
    const char* text;
  } cases[] = {{K::busy, "busy"},           {K::refused, "refused"},         {K::no_vault, "no-vault"},
               {K::bad_token, "bad-token"}, {K::bad_ticket, "bad-ticket"},   {K::unavailable, "unavailable"},
               {K::bad_reply, "bad-reply"}};
  for (const auto& c : cases) EXPECT_EQ(SigninFailure(c.kind).text(), c.text);
}

}  // namespace
}  // namespace vamro::signin
