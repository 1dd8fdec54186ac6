#include <gtest/gtest.h>

#include "url.hpp"

namespace {

struct UrlCase {
  const char* text;
  bool parses;
  const char* scheme;
  const char* host;  // nullptr: no host
};

TEST(ParseUrl, SchemeAndDomainHostComeBackInLowerCase) {
  const UrlCase cases[] = {
      {"https://app.vamro.io/app/verdanello?standalone=1", true, "https", "app.vamro.io"},
      {"HTTPS://APP.Vamro.IO/x", true, "https", "app.vamro.io"},
      {"https://user:pw@app.vamro.io:8443/p#frag", true, "https", "app.vamro.io"},
      {"https://app%2Evamro.io/", true, "https", "app.vamro.io"},
      {"https://127.0.0.1:9/", true, "https", "127.0.0.1"},
      {"https://[::1]:9/", true, "https", "[::1]"},
      {"vmapp://localhost/index.html", true, "vmapp", "localhost"},
      {"mailto:someone@vamro.io", true, "mailto", nullptr},
      {"https://app.vamro.io:99999/", false, "", nullptr},
      {"https:///path", false, "", nullptr},
      // Read as a browser reads them: a backslash is a slash, so this is app.vamro.io.
      {"https://app.vamro.io\\@evil.example/", true, "https", "app.vamro.io"},
      {"https://evil.example\\@app.vamro.io/", true, "https", "evil.example"},
      {" https://app.vamro.io/a?q=\"x\\y\"\n", true, "https", "app.vamro.io"},
      {"https://app.vamro.io/\u00e9?x={1}|[2]", true, "https", "app.vamro.io"},
      {"https://\u00e9.vamro.io/", true, "https", "\u00e9.vamro.io"},
      {"https://a b.io/", false, "", nullptr},
      {"/relative/path", false, "", nullptr},
      {"plainword", false, "", nullptr},
      {"--vamro-signout", false, "", nullptr},
      {"", false, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = webview::parse_url(c.text);
    ASSERT_EQ(url.has_value(), c.parses);
    if (!url) continue;
    EXPECT_EQ(url->scheme, c.scheme);
    if (c.host) {
      EXPECT_EQ(url->host, std::optional<std::string>(c.host));
    } else {
      EXPECT_FALSE(url->host.has_value());
    }
  }
}

TEST(ParseUrl, WritesBackANormalisedAddress) {
  EXPECT_EQ(webview::parse_url("HTTPS://App.Vamro.io:443/a?b=1#c")->href(), "https://app.vamro.io/a?b=1#c");
  EXPECT_EQ(webview::parse_url("https://app.vamro.io")->href(), "https://app.vamro.io/");
  EXPECT_EQ(webview::parse_url("https://app.vamro.io:8443/x")->origin(), "https://app.vamro.io:8443");
}

}  // namespace
