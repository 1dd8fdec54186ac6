// The sign-in exchanges against a real local HTTPS service.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "fixture.hpp"
#include "net/endpoints.hpp"

namespace vamro::signin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Stall = Response::Stall;

// Uses the steady clock, so a change of the wall clock during a test cannot upset the time limits.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each test gets its own server and client, so the record of requests starts empty and exact
// counts of requests can be checked. server must be declared before client, whose initializer uses
// it; destruction runs the other way round.
class WebService : public ::testing::Test {
 protected:
  vamro::testing::HttpsServer server;
  SigninHttpClient client{fixture_settings(server)};

  // The handler keeps its own copy of r, because it runs later and on the server thread. A second
  // call for the same path replaces the first, which is how the tables below step through their
  // answers.
  void answer(const std::string& path, Response r) {
    server.route(path, [r](const Request&) { return r; });
  }
};

// Pins how an answer maps to a result: 200 or 201 with a usable ticket succeeds, a 2xx without one
// is bad_reply, 401 and 403 are unauthorized, and the other statuses tried are unavailable. The
// 403 and 500 rows carry a good ticket to show that the status outranks the body.
TEST_F(WebService, TicketAnswers) {
  const std::string t16 = "0123456789abcdef";
  Response stalled_401 = json_answer(401, "{\"error\":\"nope\"}");
  // The server promises all 16 bytes of this body but sends 8, so a client that wanted the whole
  // body before judging the status would be stuck.
  stalled_401.stall = Stall::body;
  Response redirect = json_answer(302, "");
  redirect.headers = {{"Location", "/elsewhere"}};
  Response html = json_answer(200, "<html><body>hi</body></html>");
  html.content_type = "text/html";

  // The rows with 16 and 15 bytes mark the shortest ticket accepted. The deeply nested row opens
  // 300000 arrays, which can exhaust the stack of code that recurses once per level.
  struct Case {
    const char* name;
    Response response;
    std::optional<ApiFailure> failure;  // nullopt: the ticket t16
  } cases[] = {
      {"16 bytes", json_answer(200, R"({"ticket":")" + t16 + R"("})"), std::nullopt},
      {"201 and other keys", json_answer(201, R"( {"x":1,"ticket":")" + t16 + R"("} )" "\n"), std::nullopt},
      {"15 bytes", json_answer(200, R"({"ticket":"0123456789abcde"})"), ApiFailure::bad_reply},
      {"a number", json_answer(200, R"({"ticket":1234567890123456789})"), ApiFailure::bad_reply},
      {"no ticket", json_answer(200, R"({"tickets":"0123456789abcdef"})"), ApiFailure::bad_reply},
      {"an array", json_answer(200, R"(["0123456789abcdef"])"), ApiFailure::bad_reply},
      {"empty body", json_answer(200, ""), ApiFailure::bad_reply},
      {"html", html, ApiFailure::bad_reply},
      {"deeply nested", json_answer(200, std::string(300000, '[') + std::string(300000, ']')), ApiFailure::bad_reply},
      {"trailing text", json_answer(200, R"({"ticket":")" + t16 + R"("} x)"), ApiFailure::bad_reply},
      {"204", json_answer(204, ""), ApiFailure::bad_reply},
      {"401", json_answer(401, ""), ApiFailure::unauthorized},
      {"401 whose body never ends", stalled_401, ApiFailure::unauthorized},
      {"403", json_answer(403, R"({"ticket":")" + t16 + R"("})"), ApiFailure::unauthorized},
      {"400", json_answer(400, ""), ApiFailure::unavailable},
      {"404", json_answer(404, ""), ApiFailure::unavailable},
      {"500", json_answer(500, R"({"ticket":")" + t16 + R"("})"), ApiFailure::unavailable},
      {"503", json_answer(503, ""), ApiFailure::unavailable},
      {"302 not followed", redirect, ApiFailure::unavailable},
  };
  for (const auto& c : cases) {
    answer("/api/sso/ticket", c.response);
    const auto start = Clock::now();
    auto r = request_sso_ticket(client, "access-token");
    // Loopback answers take far less than this; the limit matters for the 401 whose body never
    // ends, where the result must come from the head.
    EXPECT_LT(seconds_since(start), 1.0) << c.name;
    if (!c.failure) {
      ASSERT_TRUE(r) << c.name << ": " << api_failure_name(r.error());
      EXPECT_EQ(r.value(), t16) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.failure) << c.name << ": " << api_failure_name(r.error());
    }
  }
}

// The expected header has two blanks after "Bearer": one separates the scheme, the other is the
// first character of the access text.
TEST_F(WebService, TicketRequestCarriesTheAccessTextUnchanged) {
  answer("/api/sso/ticket", json_answer(200, R"({"ticket":"0123456789abcdef"})"));
  ASSERT_TRUE(request_sso_ticket(client, " tok en\t"));
  auto reqs = server.requests();
  // Must hold before reqs[0] is read, and also shows that one call makes one request.
  ASSERT_EQ(reqs.size(), 1u);
  const Request& q = reqs[0];
  EXPECT_EQ(q.method, "POST");
  EXPECT_EQ(q.path, "/api/sso/ticket");
  EXPECT_EQ(q.body, R"({"panel":"teko-desktop"})");
  // Trailing white space goes out too, but a server's parser drops it as
  // optional white space; the leading blank is what shows the text unchanged.
  EXPECT_EQ(q.headers.at("authorization"), "Bearer  tok en");
  EXPECT_EQ(q.headers.at("user-agent"), "VamroDesktop-Signin/0.1.0");
  EXPECT_EQ(q.headers.at("content-type"), "application/json");
}

TEST_F(WebService, AccessTextThatCannotBeAHeaderSendsNothing) {
  // The route offers a valid ticket, so a request that did go out would turn up as a success and
  // in the record.
  answer("/api/sso/ticket", json_answer(200, R"({"ticket":"0123456789abcdef"})"));
  // The texts hold a line feed, a carriage return, 0x01, DEL and NUL. The last one passes its
  // length, 6, because the constructor would otherwise stop at the NUL and leave plain "to".
  for (const std::string& access :
       {std::string("token\n"), std::string("tok\ren"), std::string("\x01token"), std::string("token\x7f"),
        std::string("to\0ken", 6)}) {
    auto r = request_sso_ticket(client, access);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ApiFailure::unavailable);
  }
  EXPECT_TRUE(server.requests().empty());
}

// user.id must be a string that is not empty, while token and refreshToken need only be strings:
// the second row passes with both empty. Unknown keys such as "more" are ignored.
TEST_F(WebService, ClientSessionAnswers) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  } cases[] = {
      {"complete", R"({"user":{"id":"u-1","name":"x"},"token":"acc","refreshToken":"ref","more":[]})", true},
      {"empty strings but the id", R"({"user":{"id":"u-1"},"token":"","refreshToken":""})", true},
      {"empty id", R"({"user":{"id":""},"token":"acc","refreshToken":"ref"})", false},
      {"numeric id", R"({"user":{"id":7},"token":"acc","refreshToken":"ref"})", false},
      {"no user", R"({"token":"acc","refreshToken":"ref"})", false},
      {"user not an object", R"({"user":"u-1","token":"acc","refreshToken":"ref"})", false},
      {"no token", R"({"user":{"id":"u-1"},"refreshToken":"ref"})", false},
      {"refreshToken a number", R"({"user":{"id":"u-1"},"token":"acc","refreshToken":5})", false},
      {"no refreshToken", R"({"user":{"id":"u-1"},"token":"acc"})", false},
  };
  for (const auto& c : cases) {
    answer("/api/sso/client-session", json_answer(200, c.body));
    auto r = request_client_session(client, "the-ticket");
    ASSERT_EQ(r.ok(), c.ok) << c.name;
    if (r) {
      EXPECT_EQ(r.value().user_id, "u-1");
    } else {
      EXPECT_EQ(r.error(), ApiFailure::bad_reply) << c.name;
    }
  }
  // The route still gives the last row's incomplete answer, which does not matter here: only the
  // request is examined. The ticket travels in the body alone, without an authorization header.
  auto r = request_client_session(client, "x");
  auto q = server.requests().back();
  EXPECT_EQ(q.path, "/api/sso/client-session");
  EXPECT_EQ(q.body, R"({"ticket":"x"})");
  EXPECT_EQ(q.headers.count("authorization"), 0u);
  EXPECT_EQ(q.headers.at("user-agent"), "VamroDesktop-Signin/0.1.0");
}

TEST_F(WebService, ClientSessionSendsTheTicketUnchanged) {
  answer("/api/sso/client-session",
         json_answer(200, R"({"user":{"id":"u-1"},"token":"acc","refreshToken":"ref"})"));
  ASSERT_TRUE(request_client_session(client, " t\"\\\n\xC3\xA9 "));
  EXPECT_EQ(server.requests().back().body, "{\"ticket\":\" t\\\"\\\\\\n\xC3\xA9 \"}");
  // Text that JSON cannot carry is not sent at all.
  auto bad = request_client_session(client, "t\xff");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), ApiFailure::unavailable);
  // Still one, from the first call: the second failed before anything reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

// Both tokens must be present as strings. Unlike the client session, the user object is not
// checked: the first row passes with an empty one.
TEST_F(WebService, RefreshAnswers) {
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {R"({"token":"acc","refreshToken":"ref","user":{}})", true},
      {R"({"token":"acc"})", false},
      {R"({"token":"acc","refreshToken":5})", false},
      {R"({"refreshToken":"ref"})", false},
  };
  for (const auto& c : cases) {
    answer("/api/auth/refresh", json_answer(200, c.body));
    auto r = request_refresh(client, "stored-refresh-token");
    ASSERT_EQ(r.ok(), c.ok) << c.body;
    if (r) {
      EXPECT_EQ(r.value().token, "acc");
      EXPECT_EQ(r.value().refresh_token, "ref");
    } else {
      EXPECT_EQ(r.error(), ApiFailure::bad_reply);
    }
  }
  auto q = server.requests().back();
  EXPECT_EQ(q.body, R"({"refreshToken":"stored-refresh-token"})");
  EXPECT_EQ(q.headers.count("authorization"), 0u);
  // Replaces the table's last route, so this refusal is told apart from a malformed reply.
  answer("/api/auth/refresh", json_answer(401, ""));
  EXPECT_EQ(request_refresh(client, "r").error(), ApiFailure::unauthorized);
}

// The body is 1024 bytes, of which the server sends 512 and then stalls. A logout that read the
// body to its end could not return in time.
TEST_F(WebService, LogoutWaitsOnlyForTheHead) {
  Response r = json_answer(200, "{\"ok\":true,\"padding\":\"" + std::string(1000, 'x') + "\"}");
  r.stall = Stall::body;
  answer("/api/auth/logout", r);
  const auto start = Clock::now();
  send_logout(client, "refresh+token/=");
  EXPECT_LT(seconds_since(start), 1.0);
  // The server records a request before it answers, so the entry is there once the client has seen
  // the head.
  auto q = server.requests().back();
  EXPECT_EQ(q.path, "/api/auth/logout");
  EXPECT_EQ(q.body, R"({"everywhere":true,"refreshToken":"refresh+token/="})");
  EXPECT_EQ(q.headers.count("authorization"), 0u);
}

// Which failure is reported depends on how far the answer got. Without a head there is no status,
// hence unavailable; after a 200 head a body that stops short is bad_reply.
TEST_F(WebService, SilentServiceTimesOut) {
  struct Case {
    const char* name;
    Response response;
    ApiFailure failure;
  };
  Response head = json_answer(200, R"({"ticket":"0123456789abcdef"})");
  head.stall = Stall::head;
  Response body = json_answer(200, R"({"ticket":"0123456789abcdef"})");
  body.stall = Stall::body;
  // Nothing of this body is sent, yet the server promises one byte, so the client has something to
  // wait for.
  Response empty_body = json_answer(200, "");
  empty_body.stall = Stall::body;
  const Case cases[] = {
      {"head never comes", head, ApiFailure::unavailable},
      {"body stalls", body, ApiFailure::bad_reply},
      {"body stalls before its first byte", empty_body, ApiFailure::bad_reply},
  };
  SigninHttpClient quick(fixture_settings(server, 400ms));
  for (const auto& c : cases) {
    answer("/api/sso/ticket", c.response);
    const auto start = Clock::now();
    auto r = request_sso_ticket(quick, "access");
    const double took = seconds_since(start);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.failure) << c.name;
    // The lower limit, slightly below the 400 ms time-out, shows that the client really waited and
    // did not fail early for another reason. The upper one leaves room for a busy machine.
    EXPECT_GE(took, 0.38) << c.name;
    EXPECT_LT(took, 1.2) << c.name;
  }
  // A slow head within the time-out is waited for.
  Response slow = json_answer(200, R"({"ticket":"0123456789abcdef"})");
  slow.delay = 200ms;
  answer("/api/sso/ticket", slow);
  EXPECT_TRUE(request_sso_ticket(quick, "access"));
}

TEST_F(WebService, LongBodyIsNotReadToItsEnd) {
  HttpClientSettings s = fixture_settings(server);
  // The wrapping {"ticket":""} adds 13 bytes, so the two bodies are 2013 and 1013 bytes long, one
  // on each side of the 1024 limit.
  s.max_body = 1024;
  SigninHttpClient small(s);
  answer("/api/sso/ticket", json_answer(200, R"({"ticket":")" + std::string(2000, 'a') + "\"}"));
  EXPECT_EQ(request_sso_ticket(small, "access").error(), ApiFailure::bad_reply);
  answer("/api/sso/ticket", json_answer(200, R"({"ticket":")" + std::string(1000, 'a') + "\"}"));
  EXPECT_TRUE(request_sso_ticket(small, "access"));
}

TEST_F(WebService, UnreachableOrUntrustedServiceIsUnavailable) {
  answer("/api/sso/ticket", json_answer(200, R"({"ticket":"0123456789abcdef"})"));
  HttpClientSettings untrusted = fixture_settings(server);
  untrusted.ca_file.clear();  // the system's roots do not know the test certificate
  HttpClientSettings nobody_listens = fixture_settings(server);
  nobody_listens.base = "https://127.0.0.2:" + std::to_string(server.port());

  std::string closed_base;
  {
    // Lives just long enough to be given a port; leaving the scope stops it, and closed_base then
    // points at a port that was closed a moment ago.
    vamro::testing::HttpsServer gone;
    closed_base = gone.base("localhost");
  }
  HttpClientSettings closed = fixture_settings(server);
  closed.base = closed_base;

  vamro::testing::HttpServer plain;
  // Answers with a valid ticket, so a client willing to speak plain HTTP would succeed and fail
  // this test.
  plain.route("/api/sso/ticket", [](const Request&) { return json_answer(200, R"({"ticket":"0123456789abcdef"})"); });
  HttpClientSettings cleartext = fixture_settings(server);
  cleartext.base = plain.base("localhost");

  for (const HttpClientSettings* s : {&untrusted, &nobody_listens, &closed, &cleartext}) {
    SigninHttpClient c(*s);
    auto r = request_sso_ticket(c, "access");
    ASSERT_FALSE(r) << s->base;
    EXPECT_EQ(r.error(), ApiFailure::unavailable) << s->base;
  }
  EXPECT_TRUE(plain.requests().empty());  // no token over clear text
}

// A name that reaches the test server (every *.localhost name is the
// loopback interface) but that its certificate does not carry.
TEST_F(WebService, HostNameNotInTheCertificateIsRefused) {
  answer("/api/sso/ticket", json_answer(200, R"({"ticket":"0123456789abcdef"})"));
  HttpClientSettings s = fixture_settings(server);
  s.base = server.base("not-in-the-certificate.localhost");
  SigninHttpClient c(s);
  // Called directly because post_json returns the error text, whereas request_sso_ticket reduces
  // it to an ApiFailure. The text shows that the name was the reason, not a server out of reach.
  auto sent = c.post_json("/api/sso/ticket", nlohmann::json::object(), "access");
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().find("subject name"), std::string::npos) << sent.error();
  auto r = request_sso_ticket(c, "access");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ApiFailure::unavailable);
  // The connection broke off during the TLS handshake, before any HTTP request and its access
  // token could be sent.
  EXPECT_TRUE(server.requests().empty());

  // The same server under a name in its certificate answers.
  SigninHttpClient named(fixture_settings(server));
  EXPECT_TRUE(request_sso_ticket(named, "access"));
}

}  // namespace
}  // namespace vamro::signin
