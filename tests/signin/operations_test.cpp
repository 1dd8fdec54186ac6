// Mint, adopt and sign-out end to end: a real gnome-keyring on a private
// bus, a real local HTTPS web service, real files and real processes.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "keyring.hpp"
#include "test_settings.hpp"
#include "net/handoff.hpp"
#include "net/operations.hpp"
#include "net/signin_dir.hpp"
#include "temp_dir.hpp"
#include "text.hpp"

namespace vamro::signin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = SigninFailure::Kind;

// The five texts differ, so a wrong value in the keyring, in a request or in the log shows which
// one went astray.
const std::string kAccess = "good-access-token";
const std::string kTicket = "ticket-0123456789abcdef";
const std::string kRefresh = "refresh-from-service-0123456789";
const std::string kOldRefresh = "refresh-stored-before-0123456789";
const std::string kNewAccess = "session-access-token";

// The web service as the sign-in sees it: the ticket for the one good access
// token, the session for the one good ticket.
void serve_signin(vamro::testing::FixtureServer& server) {
  server.route("/api/sso/ticket", [](const Request& q) {
    auto it = q.headers.find("authorization");
    // The header must begin with "Bearer ", and the 7 characters of that prefix are cut off.
    // Blanks around the rest are ignored, so a padded access token still earns a ticket here; the
    // padding has to be checked on the recorded request.
    const bool good = it != q.headers.end() && it->second.rfind("Bearer ", 0) == 0 &&
                      vamro::text::trim(std::string_view(it->second).substr(7)) == kAccess;
    return good ? json_answer(200, nlohmann::json{{"ticket", kTicket}}.dump()) : json_answer(401, "");
  });
  server.route("/api/sso/client-session", [](const Request& q) {
    // Parsing without exceptions turns a malformed body into a discarded value, which is no object
    // and so gets the 403. The ticket is compared untrimmed, unlike the access token above.
    auto body = nlohmann::json::parse(q.body, nullptr, false);
    if (!body.is_object() || body.value("ticket", "") != kTicket) return json_answer(403, "");
    return json_answer(200, nlohmann::json{{"user", {{"id", "user-1"}}}, {"token", kNewAccess},
                                           {"refreshToken", kRefresh}}.dump());
  });
  server.route("/api/auth/logout", [](const Request&) { return json_answer(204, ""); });
}

std::vector<std::string> paths_of(const std::vector<Request>& reqs) {
  std::vector<std::string> out;
  for (const auto& q : reqs) out.push_back(q.path);
  return out;
}

void write_file(const fs::path& p, const std::string& text) {
  // The directory may not exist yet, because the fixture itself does not create it.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::trunc) << text;
}

// Joins the keyring, the local service, a directory of its own and the captured log for each test.
// The tests read the log through log(), which also gathers the text that TearDown searches for
// secrets.
class Operations : public ::testing::Test {
 protected:
  void SetUp() override {
    keyring::require_private_session();
    keyring::remove_all();
    serve_signin(server);
    ::testing::internal::CaptureStderr();
  }

  void TearDown() override {
    // Collects whatever the test has not read and ends the capture for good, before the search
    // below.
    log(false);
    // No secret ever reaches a log line.
    for (const std::string& secret : {kAccess, kTicket, kRefresh, kOldRefresh, kNewAccess}) {
      // The search covers the whole test, including text that earlier calls of log() already took
      // away.
      EXPECT_EQ(all_log.find(secret), std::string::npos) << "logged: " << secret;
    }
    keyring::remove_all();
  }

  // What was logged since the last call; the capture goes on unless this
  // is the end of the test.
  std::string log(bool go_on = true) {
    // Fetching the text also ends the capture, so it must be started again for the next part of
    // the test. Starting it while one is still running would abort the test program.
    std::string s = ::testing::internal::GetCapturedStderr();
    all_log += s;
    if (go_on) ::testing::internal::CaptureStderr();
    return s;
  }

  // Each context gets a new client for the fixture's server. The short lock time-out keeps tests
  // of a held lock quick; a test with real contention passes a longer one.
  SigninContext context(std::chrono::milliseconds lock_timeout = 300ms) {
    return SigninContext{test_target(), dir, DeviceLockSettings{lock_timeout},
                         SigninHttpClient(fixture_settings(server))};
  }

  void store_old_record() {
    // The text stored is exactly old_text, so tests can prove that a record is untouched by
    // comparing whole strings.
    ASSERT_TRUE(store_credential(test_target(), old_text));
  }
  std::vector<std::string> stored() { return keyring::secrets(); }

  vamro::testing::HttpsServer server;
  // Must be declared before dir, because members are initialised in order of declaration and dir
  // is built from its path.
  TempDir tmp;
  // Just the path is formed here. That the directory does not exist yet matters to the tests that
  // read a missing marker.
  fs::path dir = tmp.path() / "signin";
  std::string all_log;
  std::string old_text = shared_record_to_json({1, "old-user", kOldRefresh, 1000});
};

TEST_F(Operations, MintWritesTheSharedRecord) {
  auto ctx = context();
  // Taken before the call, as a lower bound for the time that the new record carries.
  const int64_t before = now_millis();
  auto r = mint_shared_record(ctx, kAccess);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r.value());
  EXPECT_EQ(log(), "[vamro-signin] mint: shared record written\n");

  auto loaded = load_shared_record(test_target());
  ASSERT_TRUE(loaded && loaded.value());
  EXPECT_EQ(loaded.value()->user_id, "user-1");
  EXPECT_EQ(loaded.value()->refresh_token, kRefresh);
  EXPECT_GE(loaded.value()->updated_at, before);
  // Compares the order as well as the set of requests: the session can be asked for only with the
  // ticket from the first answer.
  EXPECT_EQ(paths_of(server.requests()), (std::vector<std::string>{"/api/sso/ticket", "/api/sso/client-session"}));
  EXPECT_EQ(server.requests()[1].body, "{\"ticket\":\"" + kTicket + "\"}");
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST_F(Operations, MintSendsTheAccessTextAsGiven) {
  auto ctx = context();
  ASSERT_TRUE(mint_shared_record(ctx, " " + kAccess + " "));
  // Two blanks follow "Bearer": one from the prefix, one from the text. The trailing blank is
  // absent, since HTTP does not count blanks at the end as part of a header's value.
  EXPECT_EQ(server.requests()[0].headers.at("authorization"), "Bearer  " + kAccess);
  log();
}

TEST_F(Operations, MintReplacesAnExistingRecord) {
  store_old_record();
  auto ctx = context();
  ASSERT_TRUE(mint_shared_record(ctx, kAccess));
  // One item, not two, and the next line shows that it is the new one. The size is asserted first
  // because the next line indexes the list.
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(parse_shared_record(stored()[0])->refresh_token, kRefresh);
  log();
}

TEST_F(Operations, MintFailuresKeepTheStoredRecord) {
  Response stall = json_answer(200, "");
  // The service accepts the request and never sends an answer, so the client's own time-out must
  // end the exchange.
  stall.stall = Response::Stall::head;
  // The expected kinds follow the answer: 401 and 403 are refused, while 500, 503 and silence are
  // unavailable. A 200 without a usable ticket or user is a bad reply; the ticket there has 15
  // characters. A complete session whose values cannot form a record ends as no_vault, though the
  // keyring itself works.
  struct Case {
    const char* name;
    const char* path;  // the exchange that answers differently
    Response response;
    Kind failure;
  } cases[] = {
      {"ticket 401", "/api/sso/ticket", json_answer(401, ""), Kind::refused},
      {"ticket 403", "/api/sso/ticket", json_answer(403, ""), Kind::refused},
      {"ticket 500", "/api/sso/ticket", json_answer(500, ""), Kind::unavailable},
      {"ticket never answered", "/api/sso/ticket", stall, Kind::unavailable},
      {"ticket not JSON", "/api/sso/ticket", json_answer(200, "<html>"), Kind::bad_reply},
      {"ticket too short", "/api/sso/ticket", json_answer(200, R"({"ticket":"0123456789abcde"})"), Kind::bad_reply},
      {"session 403", "/api/sso/client-session", json_answer(403, ""), Kind::refused},
      {"session 503", "/api/sso/client-session", json_answer(503, ""), Kind::unavailable},
      {"session without user", "/api/sso/client-session",
       json_answer(200, R"({"token":"a","refreshToken":"refresh-0123456789abcdef"})"), Kind::bad_reply},
      {"refresh token breaks the record's rules", "/api/sso/client-session",
       json_answer(200, R"({"user":{"id":"u"},"token":"a","refreshToken":"short"})"), Kind::no_vault},
      {"user id breaks the record's rules", "/api/sso/client-session",
       json_answer(200, R"({"user":{"id":"a.b"},"token":"a","refreshToken":"refresh-0123456789abcdef"})"),
       Kind::no_vault},
  };
  // Stored once for the whole table: no case may change it, so each later case also relies on the
  // earlier ones having left it alone.
  store_old_record();
  for (const auto& c : cases) {
    // Restores the good answers first, then one is replaced. In the other order the override would
    // be lost, and without this line the previous case's failure would remain in place.
    serve_signin(server);
    // The handler keeps its own copy of the response, because the server outlives this function's
    // table.
    server.route(c.path, [r = c.response](const Request&) { return r; });
    auto ctx = context();
    auto r = mint_shared_record(ctx, kAccess);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.failure) << c.name << ": " << r.error().text();
    // The log line is built from the kind alone, so the comparison also fails if a detail of the
    // reply gets into the log.
    EXPECT_EQ(log(), "[vamro-signin] mint: " + std::string(SigninFailure(c.failure).text()) + "\n") << c.name;
    EXPECT_EQ(stored(), std::vector<std::string>{old_text}) << c.name;
    EXPECT_FALSE(fs::exists(dir / "device.lock")) << c.name;
  }
}

TEST_F(Operations, AdoptWritesTheRecordFromTheTicket) {
  store_old_record();
  auto ctx = context();
  auto r = adopt_shared_record(ctx, kTicket);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(log(), "[vamro-signin] adopt: shared record written\n");
  // Adopting starts from a ticket, so just the second of mint's two exchanges takes place.
  EXPECT_EQ(paths_of(server.requests()), std::vector<std::string>{"/api/sso/client-session"});
  EXPECT_EQ(parse_shared_record(stored().at(0))->refresh_token, kRefresh);

  // The ticket is sent as given: with blanks around it, it is not the ticket.
  auto untrimmed = adopt_shared_record(ctx, " " + kTicket);
  ASSERT_FALSE(untrimmed);
  // The refusal is the service's 403 for a ticket that does not match exactly, not a local check
  // of the text.
  EXPECT_EQ(untrimmed.error().kind(), Kind::refused);
  EXPECT_EQ(server.requests().back().body, "{\"ticket\":\" " + kTicket + "\"}");
  EXPECT_EQ(log(), "[vamro-signin] adopt: refused\n");
}

TEST_F(Operations, BadInputAnswersItsFailureAndChangesNothing) {
  const std::string huge(1024 * 1024, 'a');
  // Mint puts the text into an HTTP header, adopt into a JSON body, so the same text can fail
  // differently. A line feed, control character or NUL has no place in a header value, but JSON
  // can escape it, so adopt reaches the service and is refused. Bytes that are not UTF-8 go the
  // other way: the header carries them, while JSON text cannot.
  struct Case {
    const char* name;
    // Two of the texts are spelled with care. "tok\x01" "en" is split because the hex escape would
    // otherwise take in the e, and the one with a NUL gives its length, 6, because it would
    // otherwise end after "tok".
    std::string text;
    // Sets are used because the 1 MiB text may be turned down by the service or break the
    // exchange; either is accepted.
    std::set<Kind> mint, adopt;  // the failures each may answer
    bool sends;                  // whether anything may reach the service
  } cases[] = {
      {"empty", "", {Kind::bad_token}, {Kind::bad_ticket}, false},
      {"blanks and tabs", " \t \t", {Kind::bad_token}, {Kind::bad_ticket}, false},
      {"Unicode blanks", "\xC2\xA0\xE2\x80\x83\n", {Kind::bad_token}, {Kind::bad_ticket}, false},
      {"1 MiB", huge, {Kind::refused, Kind::unavailable}, {Kind::refused, Kind::unavailable}, true},
      {"not UTF-8", "tok\xff\xfe", {Kind::refused}, {Kind::unavailable}, true},
      {"line feed", kAccess + "\n", {Kind::unavailable}, {Kind::refused}, true},
      {"control character", "tok\x01" "en", {Kind::unavailable}, {Kind::refused}, true},
      {"NUL inside", std::string("tok\0en", 6), {Kind::unavailable}, {Kind::refused}, true},
  };
  store_old_record();
  // A marker of 5 differs from the 0 that stands for a missing one, so the check below notices
  // both a change and a removal.
  write_file(dir / "signed-out-at", "5\n");
  for (const auto& c : cases) {
    server.clear();
    auto ctx = context();
    auto m = mint_shared_record(ctx, c.text);
    ASSERT_FALSE(m) << c.name;
    EXPECT_TRUE(c.mint.count(m.error().kind())) << c.name << ": mint " << m.error().text();
    auto a = adopt_shared_record(ctx, c.text);
    ASSERT_FALSE(a) << c.name;
    EXPECT_TRUE(c.adopt.count(a.error().kind())) << c.name << ": adopt " << a.error().text();
    EXPECT_EQ(log(), "[vamro-signin] mint: " + std::string(m.error().text()) + "\n[vamro-signin] adopt: " +
                         std::string(a.error().text()) + "\n")
        << c.name;
    if (!c.sends) {
      EXPECT_TRUE(server.requests().empty()) << c.name;
    }
    EXPECT_EQ(stored(), std::vector<std::string>{old_text}) << c.name;
    EXPECT_EQ(read_signed_out_at(dir), 5) << c.name;
    EXPECT_FALSE(fs::exists(dir / "device.lock")) << c.name;
  }
  // A text of only blanks takes no lock: the directory is not even made.
  TempDir elsewhere;
  const fs::path untouched = elsewhere.path() / "never-made";
  // These calls take settings and a directory instead of a context. The blank text must be
  // rejected before the lock is tried, because taking the lock would create the directory.
  EXPECT_EQ(mint_shared_record(release_like_settings(), untouched, "  ").error().kind(), Kind::bad_token);
  EXPECT_EQ(adopt_shared_record(release_like_settings(), untouched, "").error().kind(), Kind::bad_ticket);
  EXPECT_FALSE(fs::exists(untouched));
  log();
}

TEST_F(Operations, LockHeldElsewhereIsBusy) {
  store_old_record();
  write_file(dir / "signed-out-at", "5\n");
  // The file's fresh modification time is what makes it count as held; the number in it plays no
  // part. Three waits of 300 ms take about 0.9 s, far below the 20 s after which the lock would be
  // taken over.
  write_file(dir / "device.lock", "424242\n");  // another program holds it
  auto ctx = context(300ms);
  const auto start = Clock::now();
  EXPECT_EQ(mint_shared_record(ctx, kAccess).error().kind(), Kind::busy);
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_EQ(adopt_shared_record(ctx, kTicket).error().kind(), Kind::busy);
  EXPECT_EQ(forget_shared_record(ctx).error().kind(), Kind::busy);
  EXPECT_EQ(log(), "[vamro-signin] mint: busy\n[vamro-signin] adopt: busy\n[vamro-signin] forget: busy\n");
  // No request was sent, so the lock is obtained before the first exchange. A busy sign-in
  // therefore does not use up a ticket.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(stored(), std::vector<std::string>{old_text});
  EXPECT_EQ(read_signed_out_at(dir), 5);
  EXPECT_TRUE(fs::exists(dir / "device.lock"));  // the other holder's file stays
}

TEST_F(Operations, SignOutWithARecord) {
  store_old_record();
  auto ctx = context();
  const int64_t before = now_millis();
  auto r = forget_shared_record(ctx);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r.value());
  EXPECT_EQ(log(), "[vamro-signin] forget: record removed\n");
  ASSERT_EQ(paths_of(server.requests()), std::vector<std::string>{"/api/auth/logout"});
  // The token sent is the one from the stored record, so the record must be read before it is
  // removed.
  EXPECT_EQ(server.requests()[0].body, "{\"everywhere\":true,\"refreshToken\":\"" + kOldRefresh + "\"}");
  EXPECT_TRUE(stored().empty());
  // There was no marker before, so the new one is the clock's time and lies between the two
  // readings.
  EXPECT_GE(read_signed_out_at(dir), before);
  EXPECT_LE(read_signed_out_at(dir), now_millis());
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST_F(Operations, SignOutWithoutARecordStillMovesTheMarker) {
  auto ctx = context();
  auto r = forget_shared_record(ctx);
  ASSERT_TRUE(r);
  // False here means that there was nothing to remove; the sign-out as a whole still succeeded.
  EXPECT_FALSE(r.value());
  EXPECT_EQ(log(), "[vamro-signin] forget: no record\n");
  EXPECT_TRUE(server.requests().empty());  // nothing to log out
  // A missing marker reads as 0, so a value above 0 shows that one was written.
  EXPECT_GT(read_signed_out_at(dir), 0);

  // sign_out_everywhere itself logs nothing.
  auto again = sign_out_everywhere(ctx);
  ASSERT_TRUE(again);
  EXPECT_EQ(log(), "");
}

TEST_F(Operations, SignOutGoesOnWhenTheServiceFails) {
  Response stall = json_answer(200, "");
  stall.stall = Response::Stall::head;
  std::string closed_base;
  {
    // This server exists just to obtain an address. It is gone at the end of the block, so
    // connecting there later fails.
    vamro::testing::HttpsServer gone;
    closed_base = gone.base("localhost");
  }
  struct Case {
    const char* name;
    std::optional<Response> logout;  // none: the service is down
  } cases[] = {{"service down", std::nullopt}, {"500", json_answer(500, "")}, {"never answers", stall}};
  for (const auto& c : cases) {
    // Stored again in each round, because a successful sign-out removes it.
    store_old_record();
    // A shorter time-out keeps the case that never answers quick.
    HttpClientSettings s = fixture_settings(server, 400ms);
    if (c.logout) {
      server.route("/api/auth/logout", [r = *c.logout](const Request&) { return r; });
    } else {
      s.base = closed_base;
    }
    SigninContext ctx{test_target(), dir, DeviceLockSettings{300ms}, SigninHttpClient(s)};
    // From the second round on this is the marker written by the round before, so each sign-out
    // has to move it further.
    const int64_t previous = read_signed_out_at(dir);
    auto r = forget_shared_record(ctx);
    ASSERT_TRUE(r) << c.name;
    EXPECT_TRUE(r.value()) << c.name;
    EXPECT_TRUE(stored().empty()) << c.name;
    EXPECT_GT(read_signed_out_at(dir), previous) << c.name;
    EXPECT_EQ(log(), "[vamro-signin] forget: record removed\n") << c.name;
  }
}

TEST_F(Operations, MarkerAlwaysGrows) {
  // The new marker is the clock's time unless the old one is already as late; then it is the old
  // one plus 1. A marker of 99999999999999 thus becomes 100000000000000, while a missing or
  // unreadable one gives way to the clock.
  struct Case {
    const char* name;
    std::optional<std::string> content;
    bool after_previous;  // true: previous + 1; false: the clock
  } cases[] = {{"later than the clock", "99999999999999\n", true},
               {"missing", std::nullopt, false},
               {"garbage", "not a number\n", false}};
  for (const auto& c : cases) {
    // Each round leaves a marker behind, so without this the "missing" case would start from the
    // previous one. Removing a file that does not exist is no error.
    fs::remove(dir / "signed-out-at");
    if (c.content) write_file(dir / "signed-out-at", *c.content);
    auto ctx = context();
    const int64_t before = now_millis();
    ASSERT_TRUE(sign_out_everywhere(ctx)) << c.name;
    const int64_t marker = read_signed_out_at(dir);
    if (c.after_previous) EXPECT_EQ(marker, 99999999999999 + 1) << c.name;
    else EXPECT_TRUE(marker >= before && marker <= now_millis()) << c.name;
  }
  // Twice in a row, within one millisecond or not, it still grows.
  auto ctx = context();
  ASSERT_TRUE(sign_out_everywhere(ctx));
  const int64_t first = read_signed_out_at(dir);
  // If both calls fall into the same millisecond, the clock alone would write the same number
  // twice; the step of 1 keeps the second larger.
  ASSERT_TRUE(sign_out_everywhere(ctx));
  EXPECT_GT(read_signed_out_at(dir), first);
}

// Other processes take and release the device lock all the while; mint and
// sign-out wait for their turn with the real 3 s time-out.
TEST_F(Operations, EndToEndWhileOtherProcessesContendForTheLock) {
  const fs::path stop = tmp.path() / "stop";
  fs::create_directories(dir);
  std::vector<pid_t> children;
  for (int p = 0; p < 4; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child uses just the lock and the stop file and leaves through _exit. Returning from here
    // would run TearDown in the child as well and empty the keyring while the parent is using it.
    if (pid == 0) {
      int rounds = 0;
      // Goes on until the stop file exists and at least five rounds are done, so each child
      // contends even if the parent finishes early.
      while (!fs::exists(stop) || rounds < 5) {
        auto guard = acquire_device_lock(dir, {20000ms});
        if (!guard) ::_exit(2);
        std::this_thread::sleep_for(5ms);
        guard.value().release();
        std::this_thread::sleep_for(3ms);
        ++rounds;
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }

  // The default of 300 ms could run out while four other processes take turns, and the test would
  // then report busy.
  auto ctx = context(3000ms);
  const int64_t marker_before = read_signed_out_at(dir);
  auto minted = mint_shared_record(ctx, kAccess);
  ASSERT_TRUE(minted) << minted.error().text();
  auto loaded = load_shared_record(test_target());
  ASSERT_TRUE(loaded && loaded.value());
  EXPECT_EQ(loaded.value()->refresh_token, kRefresh);

  auto out = forget_shared_record(ctx);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_TRUE(out.value());
  EXPECT_FALSE(load_shared_record(test_target()).value());
  EXPECT_GT(read_signed_out_at(dir), marker_before);
  // Sign-out must send the token that mint has just stored, which shows that both worked on the
  // same record.
  EXPECT_EQ(server.requests().back().body, "{\"everywhere\":true,\"refreshToken\":\"" + kRefresh + "\"}");

  // Has to come before the waiting below, because the children do not end without this file.
  std::ofstream(stop) << "";
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The children inherit the captured error output, so the exact comparison also shows that they
  // wrote nothing to it.
  EXPECT_EQ(log(), "[vamro-signin] mint: shared record written\n[vamro-signin] forget: record removed\n");
}

// The hand-off on a client of another base: the session page is on that
// client's own base, whatever program built it.
TEST_F(Operations, HandOffBuildsTheSessionAddressOnTheClientsBase) {
  server.route("/api/auth/refresh", [](const Request&) {
    // The refreshed access token is kAccess, the one value the ticket route accepts. That links
    // the three exchanges: stored token, new access token, ticket.
    return json_answer(200, nlohmann::json{{"token", kAccess}, {"refreshToken", kRefresh}}.dump());
  });
  store_old_record();
  // The marker's value is what last_seen must hold afterwards.
  write_file(dir / "signed-out-at", "77\n");
  auto ctx = context();
  std::atomic<int64_t> last_seen{0};
  auto handed = hand_off_shared_session(ctx, "https://app.vamro.io/app/verdanello?standalone=1", last_seen);
  EXPECT_FALSE(handed.reason);
  // Of the address passed in, just the path and query survive, percent-encoded as "next"; its host
  // is replaced by the client's base.
  EXPECT_EQ(handed.address, server.base("localhost") + "/api/sso/session?ticket=" + kTicket +
                                "&next=%2Fapp%2Fverdanello%3Fstandalone%3D1");
  EXPECT_EQ(last_seen.load(), 77);
  // The refresh returned a new token, and the record must hold that one before the lock is let go.
  EXPECT_EQ(parse_shared_record(stored().at(0))->refresh_token, kRefresh);
  EXPECT_EQ(log(), "[vamro-signin] start: shared session \xE2\x86\x92 ticket hand-off\n");
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

// With no Secret Service on the bus.
class OperationsNoVault : public Operations {
 protected:
  // Does not call the base version, whose cleaning of the keyring has no service to talk to here.
  void SetUp() override {
    keyring::require_private_session();
    serve_signin(server);
    ::testing::internal::CaptureStderr();
  }
  void TearDown() override { log(false); }
};

TEST_F(OperationsNoVault, MintAndAdoptAnswerNoVault) {
  auto ctx = context();
  // The access token and the ticket are the ones the service accepts, so the failure can come just
  // from the keyring.
  EXPECT_EQ(mint_shared_record(ctx, kAccess).error().kind(), Kind::no_vault);
  EXPECT_EQ(adopt_shared_record(ctx, kTicket).error().kind(), Kind::no_vault);
  EXPECT_EQ(log(), "[vamro-signin] mint: no-vault\n[vamro-signin] adopt: no-vault\n");
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST_F(OperationsNoVault, SignOutLeavesTheMarker) {
  // A planted 5 tells a marker left alone from one that is missing, which would read as 0.
  write_file(dir / "signed-out-at", "5\n");
  auto ctx = context();
  auto r = forget_shared_record(ctx);
  ASSERT_FALSE(r);
  // A keyring that cannot be read is not the same as one without a record. Without a record the
  // sign-out succeeds and moves the marker; here it stops before the logout request and before the
  // marker.
  EXPECT_EQ(r.error().kind(), Kind::no_vault);
  EXPECT_EQ(log(), "[vamro-signin] forget: no-vault\n");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(read_signed_out_at(dir), 5);
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

}  // namespace
}  // namespace vamro::signin
