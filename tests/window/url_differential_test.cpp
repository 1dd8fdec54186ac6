// The address reader against the web view's own: every tricky address is
// read by parse_url and by `new URL()` in a real WebKit web view. The scheme
// and host must agree, or ours must refuse; and what we write back must be
// read by the web view as the same address, since that is what we load.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "url.hpp"

namespace {

using Json = nlohmann::json;
using namespace std::literals;

struct Case {
  std::string_view text;
  bool must_read;  // ours must not refuse this one
};

// Grouped by what trips a reader up.
const Case kCases[] = {
    // The user information ends at the last "@" of the authority.
    {"https://x@app.vamro.io@evil.example/", true},
    {"https://x:y@app.vamro.io@evil.example:444/p", true},
    {"https://app.vamro.io@evil.example/", true},
    {"https://evil.example@app.vamro.io/", true},
    {"https://a@b@c@app.vamro.io/", true},
    {"https://@app.vamro.io/", true},
    {"https://x@/path", false},
    {"https://x@app.vamro.io#@evil.example/", true},
    {"https://x@app.vamro.io?@evil.example/", true},
    {"https://x@app.vamro.io/@evil.example/", true},
    {"https://app.vamro.io:x@evil.example/", true},
    {"https://app.vamro.io:443@evil.example/", true},
    {"https://app.vamro.io;@evil.example/", true},
    {"https://[::1]@evil.example/", true},
    {"HTTPS://X@APP.VAMRO.IO@EVIL.EXAMPLE/", true},
    {"https:@evil.example/", true},
    {"vmapp://x@y@localhost/index.html", true},
    {"https://user:pa@ss@app.vamro.io/", true},
    {"https://a:b@c:d@evil.example/", true},
    {"https://app.vamro.io:443:443@evil.example/", true},
    {"https://app.vamro.io:443:443/", false},
    // Backslashes are slashes in web addresses, and only there.
    {"https://app.vamro.io\\@evil.example/", true},
    {"https://evil.example\\@app.vamro.io/", true},
    {"https:\\\\app.vamro.io\\x", true},
    {"https:/\\evil.example/", true},
    {"https://app.vamro.io\\\\evil.example/", true},
    {"vmapp:\\\\evil.example/", true},
    {"vmapp://evil.example\\@localhost/", true},
    // Tabs and line breaks anywhere, C0 controls and spaces at the ends.
    {"https://app.vamro\t.io/", true},
    {"https://app\n.vamro.io@evil\r.example/", true},
    {"ht\ttps://app.vamro.io/", true},
    {" \x01https://app.vamro.io/ \x1f", true},
    {"\x7fhttps://app.vamro.io/", false},
    {"\xc2\xa0https://app.vamro.io/", false},
    {"https://app.vamro.io\0.evil.example/"sv, false},
    {"https://app.vamro.io\x01.evil.example/", false},
    {"https://app.vamro .io/", false},
    // Scheme-relative and slash-less forms.
    {"https:app.vamro.io/x", true},
    {"https:/app.vamro.io/x", true},
    {"https:///app.vamro.io/x", true},
    {"https:\\/\\/app.vamro.io", true},
    {"HTTPS:APP.VAMRO.IO", true},
    {"http:evil.example", true},
    {"ws:app.vamro.io", true},
    {"wss://app.vamro.io/", true},
    {"ftp:evil.example/x", true},
    {"https:", false},
    {"https://", false},
    {"https:///", false},
    {"//app.vamro.io/x", false},
    {"vmapp:app.vamro.io", true},
    {"vmapp:/app.vamro.io", true},
    {"vmapp:///x", true},
    {"vmapp://", true},
    {"vmapp://?x", true},
    {"vmapp:", true},
    {"vmapp://:1/", false},
    {"web+demo:/.//not-a-host/", true},
    // Percent-encoded hosts are decoded first, then judged as a domain.
    {"https://app%2Evamro.io/", true},
    {"https://app%2evamro%2Eio/", true},
    {"https://%61pp.vamro.io/", true},
    {"https://%41PP.vamro.io/", true},
    {"https://app.vamro.io%2F@evil.example/", true},
    {"https://evil.example%2F.app.vamro.io/", false},
    {"https://evil.example%40app.vamro.io/", false},
    {"https://app.vamro.io%00/", false},
    {"https://app%25.io/", false},
    {"https://%zz.io/", false},
    {"https://app.vamro.io%3A443/", false},
    {"https://app.vamro.io%5C@evil.example/", true},
    {"https://0x7f%2E1/", true},
    {"https://%C3%A9.vamro.io/", false},
    {"https://%EF%BC%A1pp.vamro.io/", false},
    {"https://app.vamro.io%E3%80%82evil.example/", false},
    {"https://app.vamro.io%E2%80%8B/", false},
    {"https://ap%0Ap.vamro.io/", false},
    {"https://%5B::1%5D/", false},
    {"https://0x7f.1%2E/", true},
    // Upper case.
    {"HTTPS://APP.VAMRO.IO/", true},
    {"hTtPs://App.Vamro.Io:443/", true},
    // IPv4 in all its spellings, and hosts that only look like one.
    {"https://0x7f.1/", true},
    {"https://2130706433/", true},
    {"https://0177.0.0.1/", true},
    {"https://127.1/", true},
    {"https://127.0.0.1./", true},
    {"https://0x7f.0x0.0x0.0x1/", true},
    {"https://0X7F.1/", true},
    {"https://4294967295/", true},
    {"https://4294967296/", false},
    {"https://256.0.0.1/", false},
    {"https://1.2.3.256/", false},
    {"https://1.2.3.4.5/", false},
    {"https://1.2.3.09/", false},
    {"https://08/", false},
    {"https://0x/", true},
    {"https://1.2.3.0x/", true},
    {"https://foo.0x7f/", false},
    {"https://foo.1/", false},
    {"https://foo.09/", false},
    {"https://1.foo/", true},
    {"https://1.0x/x", true},
    {"https://999999999999999999999/", false},
    {"https://0x100000000/", false},
    {"https://00000000000000000000000000000000001/", true},
    {"https://1..2/", false},
    {"https://.1/", false},
    {"https://1.2.3.4../", true},
    {"https://0xg.1/", false},
    {"https://1.2.3.4/", true},
    // IPv6.
    {"https://[::1]/", true},
    {"https://[0:0::1]:9/", true},
    {"https://[::ffff:127.0.0.1]/", true},
    {"https://[FFFF::1]/", true},
    {"https://[1:0:0:2:0:0:0:3]/", true},
    {"https://[1:2:3:4:5:6:7:8]/", true},
    {"https://[::1]x/", false},
    {"https://[::1/", false},
    {"https://[1:2:3:4:5:6:7:8:9]/", false},
    {"https://[%3A%3A1]/", false},
    {"https://[::1.2.3]/", false},
    {"https://[1::2::3]/", false},
    {"vmapp://[::1]/", true},
    // Characters a domain may hold, and some it may not.
    {"https://-app-.vamro.io/", true},
    {"https://ab--cd.vamro.io/", true},
    {"https://a_b.vamro.io/", true},
    {"https://a!$&'()*+,;=b.vamro.io/", true},
    {"https://a~b{c}`d\"e.vamro.io/", true},
    {"https://a^b.vamro.io/", false},
    {"https://a|b.vamro.io/", false},
    {"https://a<b.vamro.io/", false},
    {"https://a%7Cb.vamro.io/", false},
    {"https://::1/", false},
    {"https://a.b.c.d.0x/", false},
    // Trailing and empty labels.
    {"https://app.vamro.io./", true},
    {"https://app.vamro.io../", true},
    {"https://.app.vamro.io/", true},
    {"https://app..vamro.io/", true},
    {"https://./", true},
    // Ports.
    {"https://app.vamro.io:443/", true},
    {"https://app.vamro.io:0443/", true},
    {"https://app.vamro.io:8443/", true},
    {"https://app.vamro.io:65535/", true},
    {"https://app.vamro.io:65536/", false},
    {"https://app.vamro.io:/", true},
    {"https://app.vamro.io:1a/", false},
    {"https://app.vamro.io: 443/", false},
    {"http://app.vamro.io:80/", true},
    {"vmapp://localhost:443/", true},
    // Hosts of other schemes are kept as written.
    {"vmapp://localhost/index.html", true},
    {"vmapp://LOCALHOST/index.html", true},
    {"vmapp://local%41host/", true},
    {"vmapp://a b/", false},
    {"vmapp://a<b/", false},
    {"mailto:someone@vamro.io", true},
    {"about:blank", true},
    {"javascript:alert(1)", true},
    {"data:text/html,hi", true},
    {"blob:https://app.vamro.io/x", true},
    // Names a browser maps to other names; ours refuses.
    {"https://\xc3\xa9.vamro.io/", false},
    {"https://\xef\xbd\x81pp.vamro.io/", false},
    {"https://app\xe3\x80\x82vamro.io/", false},
    {"https://app.vamro.io\xe2\x80\x8b/", false},
    {"https://xn--9ca.vamro.io/", false},
    {"https://XN--9ca.vamro.io/", false},
    {"https://xn--.io/", false},
    {"https://\xc3\x9f.io/", false},
    // Paths, queries and fragments do not move the host.
    {"https://app.vamro.io/a/../../b/./c?x=\"<'>`{}#f\"<>`", true},
    {"https://app.vamro.io/%2e%2E/x/%2e/y", true},
    {"https://app.vamro.io/\xc3\xa9?\xc3\xa9#\xc3\xa9", true},
    {"https://app.vamro.io/a b?c d#e f", true},
    {"https://app.vamro.io?x#y#z", true},
    {"https://app.vamro.io#x?y", true},
    {"https://app.vamro.io/^|[]{}", true},
    {"mailto:a b?c d#e f", true},
    {"vmapp://localhost/a/../b?c\\d", true},
    // Not addresses at all.
    {"", false},
    {"plainword", false},
    {"--vamro-signout", false},
    {"/relative/path", false},
    {"1https://app.vamro.io/", false},
    {"h_s://app.vamro.io/", false},
    {"file:///etc/passwd", false},
};

struct Ours {
  bool read = false;
  std::string scheme;
  std::string hostname;  // as the URL API shows it: empty without a host
  bool has_authority = false;
  std::string href;
};

Ours read_ours(std::string_view text) {
  Ours out;
  auto url = webview::parse_url(text);
  if (!url) return out;
  out.read = true;
  out.scheme = url->scheme;
  out.hostname = url->host.value_or("");
  out.has_authority = url->host.has_value();
  out.href = url->href();
  return out;
}

// Text a script can hold: invalid UTF-8 cannot reach the web view as it is.
bool valid_utf8(std::string_view s) {
  try {
    (void)Json(std::string(s)).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

// Reads each address with `new URL()` and then reads our written-back form
// with it too; answers one record per address.
Json read_in_web_view(const Json& inputs) {
  GtkWidget* window = gtk_offscreen_window_new();
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(view, "<!doctype html><title>urls</title>", "https://base.example/");
  auto pump_until = [](const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    return done();
  };
  EXPECT_TRUE(pump_until([&] { return loaded; }));

  std::string script = "(function (inputs) {"
                       "  function read(s) {"
                       "    try { var u = new URL(s); return { ok: true, protocol: u.protocol, hostname: u.hostname,"
                       "      href: u.href }; } catch (e) { return { ok: false }; } }"
                       "  return JSON.stringify(inputs.map(function (p) {"
                       "    var r = read(p[0]); if (p[1] !== null) r.again = read(p[1]); return r; }));"
                       "})(" +
                       inputs.dump() + ")";
  struct Answer {
    bool done = false;
    std::string json;
    std::string error;
  } answer;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          a->json = text;
          g_free(text);
          g_object_unref(value);
        } else {
          a->error = error ? error->message : "no value";
          if (error) g_error_free(error);
        }
        a->done = true;
      },
      &answer);
  EXPECT_TRUE(pump_until([&] { return answer.done; }));
  gtk_widget_destroy(window);
  EXPECT_EQ(answer.error, "");
  return Json::parse(answer.json, nullptr, false);
}

TEST(UrlDifferential, OursAgreesWithTheWebViewOrRefuses) {
  Json inputs = Json::array();
  std::vector<const Case*> sent;
  std::vector<Ours> ours;
  for (const auto& c : kCases) {
    if (!valid_utf8(c.text)) {
      ADD_FAILURE() << "not text: " << c.text;
      continue;
    }
    Ours o = read_ours(c.text);
    inputs.push_back(Json::array({std::string(c.text), o.read ? Json(o.href) : Json(nullptr)}));
    sent.push_back(&c);
    ours.push_back(o);
  }
  Json theirs = read_in_web_view(inputs);
  ASSERT_TRUE(theirs.is_array());
  ASSERT_EQ(theirs.size(), sent.size());

  int refused = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    const Ours& o = ours[i];
    const Json& t = theirs[i];
    SCOPED_TRACE(::testing::Message() << "address " << Json(std::string(sent[i]->text)).dump() << "; web view "
                                      << t.dump() << "; ours " << (o.read ? o.href : "refused"));
    if (sent[i]->must_read) {
      EXPECT_TRUE(o.read) << "ours refused an address it must read";
    }
    if (!o.read) {
      ++refused;
      continue;
    }
    ASSERT_TRUE(t["ok"].get<bool>()) << "ours read an address the web view refuses";
    EXPECT_EQ(o.scheme + ":", t["protocol"].get<std::string>());
    EXPECT_EQ(o.hostname, t["hostname"].get<std::string>());
    std::string their_href = t["href"];
    EXPECT_EQ(o.has_authority, their_href.starts_with(o.scheme + "://"));
    // What we load is our written-back form: it must be the same address.
    ASSERT_TRUE(t["again"]["ok"].get<bool>()) << "the web view refuses our written-back form";
    EXPECT_EQ(t["again"]["href"], their_href);
  }
  std::printf("%zu addresses, %d refused by ours\n", sent.size(), refused);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
