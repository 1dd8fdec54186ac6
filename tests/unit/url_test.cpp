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
      {"https:///path", true, "https", "path"},  // every slash before the host is skipped
      // Read as a browser reads them: a backslash is a slash, so this is app.vamro.io.
      {"https://app.vamro.io\\@evil.example/", true, "https", "app.vamro.io"},
      {"https://evil.example\\@app.vamro.io/", true, "https", "evil.example"},
      {" https://app.vamro.io/a?q=\"x\\y\"\n", true, "https", "app.vamro.io"},
      {"https://app.vamro.io/\u00e9?x={1}|[2]", true, "https", "app.vamro.io"},
      {"https://a b.io/", false, "", nullptr},
      {"/relative/path", false, "", nullptr},
      {"plainword", false, "", nullptr},
      {"--vamro-signout", false, "", nullptr},
      {"", false, "", nullptr},
      // The host comes after the last "@" of the authority.
      {"https://x@app.vamro.io@evil.example/", true, "https", "evil.example"},
      {"https://x:y@app.vamro.io@evil.example:444/p", true, "https", "evil.example"},
      {"https://evil.example@app.vamro.io/", true, "https", "app.vamro.io"},
      {"https://app.vamro.io:443@evil.example/", true, "https", "evil.example"},
      {"https://x@app.vamro.io/@evil.example", true, "https", "app.vamro.io"},
      {"https://x@app.vamro.io#@evil.example", true, "https", "app.vamro.io"},
      {"https://x@/", false, "", nullptr},
      {"vmapp://x@y@localhost/", true, "vmapp", "localhost"},
      // Tabs and line breaks go wherever they are; C0 controls and spaces at the ends.
      {"ht\ttps://app.vamro\n.io@evil\r.example/", true, "https", "evil.example"},
      {"\x01 https://app.vamro.io/\x1f", true, "https", "app.vamro.io"},
      {"\x7fhttps://app.vamro.io/", false, "", nullptr},
      // Special schemes take any run of slashes and backslashes, or none.
      {"https:app.vamro.io/x", true, "https", "app.vamro.io"},
      {"https:\\/\\app.vamro.io", true, "https", "app.vamro.io"},
      {"https:@evil.example", true, "https", "evil.example"},
      {"https:", false, "", nullptr},
      {"vmapp:app.vamro.io", true, "vmapp", nullptr},
      {"vmapp:\\\\evil.example/", true, "vmapp", nullptr},
      // Percent-encoded hosts are decoded, then must be a domain.
      {"https://%61PP.vamro%2Eio/", true, "https", "app.vamro.io"},
      {"https://evil.example%2F.app.vamro.io/", false, "", nullptr},
      {"https://evil.example%40app.vamro.io/", false, "", nullptr},
      {"https://%zz.io/", false, "", nullptr},
      {"vmapp://LOCAL%41host/", true, "vmapp", "LOCAL%41host"},  // other schemes keep the host as written
      // IPv4 in every spelling comes back dotted; names that end in a number must be one.
      {"https://0x7f.1/", true, "https", "127.0.0.1"},
      {"https://2130706433/", true, "https", "127.0.0.1"},
      {"https://0177.0.0.01./", true, "https", "127.0.0.1"},
      {"https://0x7f%2e1/", true, "https", "127.0.0.1"},
      {"https://4294967296/", false, "", nullptr},
      {"https://1.2.3.4.5/", false, "", nullptr},
      {"https://1.2.3.09/", false, "", nullptr},
      {"https://evil.0x7f/", false, "", nullptr},
      {"https://1.evil/", true, "https", "1.evil"},
      {"https://[0:0::FFFF:127.0.0.1]/", true, "https", "[::ffff:7f00:1]"},
      {"https://[1:0:0:2:0:0:0:3]/", true, "https", "[1:0:0:2::3]"},
      {"https://[1::2::3]/", false, "", nullptr},
      // A trailing dot is part of the name.
      {"https://app.vamro.io./", true, "https", "app.vamro.io."},
      // Names the web view maps by the IDNA tables: refused.
      {"https://\u00e9.vamro.io/", false, "", nullptr},
      {"https://%C3%A9.vamro.io/", false, "", nullptr},
      {"https://\uff41pp.vamro.io/", false, "", nullptr},
      {"https://app\u3002vamro.io/", false, "", nullptr},
      {"https://xn--9ca.vamro.io/", false, "", nullptr},
      {"https://app.vamro.io/\xff", false, "", nullptr},  // not UTF-8
      {"file:///etc/passwd", false, "", nullptr},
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
  struct Case {
    const char* text;
    const char* href;
  } cases[] = {
      {"HTTPS://App.Vamro.io:443/a?b=1#c", "https://app.vamro.io/a?b=1#c"},
      {"https://app.vamro.io", "https://app.vamro.io/"},
      // The user information is encoded, so the written form names the same host.
      {"https://x@app.vamro.io@evil.example/", "https://x%40app.vamro.io@evil.example/"},
      {"https://a:b:c@app.vamro.io/", "https://a:b%3Ac@app.vamro.io/"},
      {"https://:@app.vamro.io/", "https://app.vamro.io/"},
      {"https:\\\\app.vamro.io\\a\\..\\b", "https://app.vamro.io/b"},
      {"https://app.vamro.io/a/./b/../../../c/%2e%2E/d", "https://app.vamro.io/d"},
      {"https://app.vamro.io/a b?c d'#e f`", "https://app.vamro.io/a%20b?c%20d%27#e%20f%60"},
      {"https://app.vamro.io:00080/", "https://app.vamro.io:80/"},
      {"http://app.vamro.io:00080/", "http://app.vamro.io/"},
      {"https://app.vamro.io:/", "https://app.vamro.io/"},
      {"vmapp://localhost", "vmapp://localhost"},
      {"vmapp://localhost/a/../b?c\\d", "vmapp://localhost/b?c\\d"},
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
      {"mailto:a@b?c d", "mailto:a@b?c%20d"},
  };
  for (const auto& c : cases) {
    auto url = webview::parse_url(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->href(), c.href) << c.text;
  }
  EXPECT_EQ(webview::parse_url("https://app.vamro.io:8443/x")->origin(), "https://app.vamro.io:8443");
  EXPECT_EQ(webview::parse_url("https://u:p@app.vamro.io/")->userinfo, "u:p");
  EXPECT_EQ(webview::url_host("https://x@app.vamro.io@evil.example/"), "evil.example");
  EXPECT_EQ(webview::url_host("mailto:x@app.vamro.io"), std::nullopt);
}

}  // namespace
