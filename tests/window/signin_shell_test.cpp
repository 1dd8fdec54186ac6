// The shared sign-in through the real program: its flags, its start-up
// hand-off, its page commands and its sign-out watch, against a real
// gnome-keyring on a private bus and the local HTTPS fixture service.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "driver.hpp"
#include "harness.hpp"
#include "keyring.hpp"
#include "net/credential_store.hpp"
#include "net/device_lock.hpp"
#include "net/operations.hpp"
#include "net/signin_dir.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace vamro::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using signin::CredentialTarget;

// This path serves the panel page, and requests for it are counted to tell whether the panel was
// loaded.
const std::string kPanelPath = "/app/verdanello";
// Tests add "&from=start" behind this query. The start address then differs from the plain panel
// address, and a report's "at" shows which of the two the shell loaded.
const std::string kPanelQuery = "?standalone=1&sv=1.0.0.6";
// The test flavour's credential service: the maker's domain vamro.localhost.
const std::string kService = "localhost.vamro.desktop.signin";
// The stored and the renewed token differ so that the keyring shows how far a hand-off came: after
// a failed refresh it still holds this one, after a good refresh followed by a ticket 503 it holds
// the renewed one.
const std::string kStoredRefresh = "stored-refresh-token-0123456789";
const std::string kRenewedRefresh = "renewed-refresh-token-0123456789";
const std::string kFreshAccess = "fresh-access-token-from-refresh";
// The page scripts spell this token and the ticket out by hand, so a change here has to be made in
// those scripts too, or the ticket route answers 401.
const std::string kPageAccess = "page-access-token-0123";
const std::string kTicket = "ticket-0123456789abcdef";
// Given out by the client-session route alone, so finding it in a log points at the answer to that
// request.
const std::string kSessionRefresh = "session-refresh-token-0123456789";

// A file that cannot be opened reads as an empty string, so asking for the output of a run before
// anything was written is harmless.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string text_of(const Json& j) { return j.is_string() ? j.get<std::string>() : j.dump(); }

// One run of the test program with its own HOME, its standard output and
// error kept in files, killed with its process group at the end.
class ShellRun {
 public:
  // Builds the environment in a map, where a later assignment replaces an earlier one: first the
  // test's own variables, then the private home, then env. The pointer arrays for posix_spawn
  // refer to strings in env_text and all, which therefore have to stay alive and unchanged until
  // the spawn returns.
  ShellRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, const fs::path& dir)
      : out_(dir / "stdout"), err_(dir / "stderr") {
    fs::create_directories(dir / "home");
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      // Splits at the first equals sign, so a value may hold more of them: "A=b=c" becomes the
      // name A with the value "b=c".
      auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // The caller's language settings and sign-in switch would change what the program prints or
    // does. They are dropped here, before env is applied, so a test can still set them on purpose.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "VAMRO_SHARED_SIGNIN"}) vars.erase(name);
    const std::string home = (dir / "home").string();
    vars["HOME"] = home;
    vars["XDG_CONFIG_HOME"] = home + "/config";
    vars["XDG_DATA_HOME"] = home + "/data";
    vars["XDG_CACHE_HOME"] = home + "/cache";
    // Applied last, so a test can replace anything above, the home directories included.
    for (const auto& [k, v] : env) vars[k] = v;
    std::vector<std::string> env_text;
    for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    // The pointers are taken in a second loop because env_text may move its strings while it
    // grows; one taken during the first loop could be left dangling.
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = args;
    all.insert(all.begin(), VAMRO_TEST_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Files instead of pipes let a test read the output again and again while the program runs,
    // and the program cannot block on a pipe that nobody empties.
    posix_spawn_file_actions_addopen(&files, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new process group whose id is its own pid. The
    // negative pid in the destructor's kill calls then reaches its helper processes but not the
    // test itself.
    posix_spawnattr_setpgroup(&attr, 0);
    // posix_spawn returns the error number directly, so rc is what has to be tested; pid_ is of
    // use only when rc is 0.
    int rc = posix_spawn(&pid_, VAMRO_TEST_PROGRAM, &files, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) throw std::runtime_error("cannot start the program");
  }
  ShellRun(const ShellRun&) = delete;
  ShellRun& operator=(const ShellRun&) = delete;
  // A run that is still going gets SIGTERM and 3 s to end, then SIGKILL and another wait that
  // collects it. The last kill goes to the whole group even if the program ended by itself, since
  // web view processes may outlive their parent.
  ~ShellRun() {
    if (!status_) {
      ::kill(-pid_, SIGTERM);
      if (!wait(3s)) {
        ::kill(-pid_, SIGKILL);
        wait(3s);
      }
    }
    ::kill(-pid_, SIGKILL);
  }

  // Polls every 10 ms and gives nothing when the time runs out. A child can be collected just
  // once, so the first result is kept in status_ and later calls return it without asking the
  // system again.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // Death by a signal is mapped the way a shell does it: SIGKILL, number 9, gives 137. A
        // crash thus cannot be mistaken for the exit codes 0 and 2 that the tests expect.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  std::string out() const { return read_all(out_); }
  std::string err() const { return read_all(err_); }
  // Whether standard error holds line, within the timeout.
  bool logged(const std::string& line, std::chrono::milliseconds timeout = 10s) const {
    // The text is looked for at least once, even with a zero timeout. The added newline ties the
    // match to the end of a line, so a half-written line or a longer one with the same beginning
    // does not count; text in front of it is allowed.
    const auto end = Clock::now() + timeout;
    do {
      if (err().find(line + "\n") != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    } while (Clock::now() < end);
    return false;
  }
  int pid() const { return pid_; }

 private:
  fs::path out_, err_;
  int pid_ = -1;
  // Empty until wait() has collected the child; the destructor takes an empty value to mean that
  // the program may still be running.
  std::optional<int> status_;
};

// Gives a test its own HTTPS server, sign-in directory and keyring entry. start() points the
// program at the first two through its environment, the pages post what they see to /report, and
// the helpers below read those posts back from the server's request list. finish() ends a run and
// keeps its log, which TearDown searches for secrets.
class SigninShell : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session check stands ahead of the first delete. Below it, remove_all would already have
    // run against whatever keyring the bus offers.
    signin::keyring::require_private_session();
    signin::keyring::remove_all(entry());
    serve_good_service();
    serve_pages();
  }
  void TearDown() override {
    // No token, ticket or refresh token in any run's standard error.
    for (const std::string& err : errors_) {
      // Covers the runs that were handed to finish(), so a test should end its runs that way and
      // not just let them go out of scope.
      for (const std::string& secret :
           {kStoredRefresh, kRenewedRefresh, kFreshAccess, kPageAccess, kTicket, kSessionRefresh}) {
        EXPECT_EQ(err.find(secret), std::string::npos) << "standard error holds " << secret << ":\n" << err;
      }
      EXPECT_EQ(err.find("ticket="), std::string::npos) << "the session address was logged:\n" << err;
    }
    signin::keyring::remove_all(entry());
  }

  // The library's own attributes with the service name replaced by the one the test program uses.
  // Lookups and clean-up both go through this, so they touch the same entry.
  static signin::keyring::Attributes entry() {
    auto a = signin::keyring::shared_entry();
    a["service"] = kService;
    return a;
  }
  static CredentialTarget target() { return CredentialTarget{kService, "shared"}; }
  // The same service, host and certificate as the started program, for a test that calls the
  // sign-in library directly.
  signin::SigninSettings settings() const {
    return signin::SigninSettings{kService, server.base("app.vamro.localhost"), test_cert_file(), "test"};
  }

  // The routes form a chain in which each secret opens the next step: the stored refresh token
  // gives the access token, that gives the ticket, and the ticket gives the session. A wrong value
  // ends in 401 or 403, so a 200 at the end shows that the right ones were passed along. Calling
  // this again puts back routes that a test has replaced.
  void serve_good_service() {
    server.route("/api/auth/refresh", [](const Request& q) {
      auto body = Json::parse(q.body, nullptr, false);
      // Parsing does not throw on bad JSON but gives a discarded value. is_object() has to be
      // asked first, because value() throws on anything that is not an object.
      if (!body.is_object() || body.value("refreshToken", "") != kStoredRefresh) return json(401, "");
      return json(200, Json{{"token", kFreshAccess}, {"refreshToken", kRenewedRefresh}}.dump());
    });
    server.route("/api/sso/ticket", [](const Request& q) {
      auto it = q.headers.find("authorization");
      // Two tokens are accepted: the one from the refresh, used by the start-up hand-off, and the
      // one a page passes to the mint command.
      const bool good = it != q.headers.end() &&
                        (it->second == "Bearer " + kFreshAccess || it->second == "Bearer " + kPageAccess);
      return good ? json(200, Json{{"ticket", kTicket}}.dump()) : json(401, "");
    });
    server.route("/api/sso/client-session", [](const Request& q) {
      auto body = Json::parse(q.body, nullptr, false);
      if (!body.is_object() || body.value("ticket", "") != kTicket) return json(403, "");
      return json(200, Json{{"user", {{"id", "user-7"}}}, {"token", "x"}, {"refreshToken", kSessionRefresh}}.dump());
    });
    server.route("/api/auth/logout", [](const Request&) { return json(204, ""); });
  }

  // Every page reports its address, its globals and what it holds.
  static std::string load_report(const std::string& name) {
    return "report('" + name + "', { at: location.pathname + location.search, panel: window.__VM_PANEL_URL,"
           " cookie: document.cookie, stored: localStorage.getItem('k') });";
  }
  void serve_pages() {
    server.route(kPanelPath, [](const Request&) { return html(page(load_report("panel"))); });
    // Besides reporting, the session page leaves a cookie and a storage entry behind. A later page
    // that finds neither shows that the shell cleared them.
    server.route("/api/sso/session", [](const Request&) {
      Response r = html(page("localStorage.setItem('k', 'session');" + load_report("session")));
      r.headers.push_back({"Set-Cookie", "web=signed-in; Max-Age=3600; Secure; Path=/"});
      return r;
    });
  }

  static Response json(int status, std::string body) {
    Response r;
    r.status = status;
    r.content_type = "application/json";
    r.body = std::move(body);
    return r;
  }

  // The query has already begun, so extra has to start with an ampersand, as in "&from=start".
  std::string panel(const std::string& extra = "") const {
    return server.base("app.vamro.localhost") + kPanelPath + kPanelQuery + extra;
  }

  // emplace leaves an existing key alone, so a directory or port passed in env wins over these
  // defaults. All runs of a test share the sign-in directory, which is how one process notices the
  // sign-out of another.
  std::unique_ptr<ShellRun> start(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    env.emplace("VAMRO_SIGNIN_DIR", dir.string());
    env.emplace("VAMRO_TEST_APP_PORT", std::to_string(server.port()));
    // Numbered by the runs so far: run0, run1 and so on. Each run gets a new home, so cookies and
    // storage of an earlier run cannot leak into the next.
    runs_.push_back(tmp.path() / ("run" + std::to_string(runs_.size())));
    return std::make_unique<ShellRun>(args, env, runs_.back());
  }
  // Ends a run and keeps its standard error for the secret check.
  std::string finish(std::unique_ptr<ShellRun>& run) {
    std::string err = run->err();
    run.reset();
    errors_.push_back(err);
    return err;
  }

  // A failing ASSERT in here leaves this helper but not the calling test, which goes on with the
  // failure recorded.
  void store_record(const std::string& refresh = kStoredRefresh) {
    ASSERT_TRUE(signin::store_credential(target(), signin::shared_record_to_json({1, "user-7", refresh, 5})));
  }
  std::vector<std::string> stored() { return signin::keyring::secrets(entry()); }
  // Gives a token only for exactly one entry that parses. Nothing stored, two entries and an
  // unreadable one all give an empty result, so tests that mean "deleted" also check stored().
  std::optional<std::string> stored_refresh() {
    auto s = stored();
    if (s.size() != 1) return std::nullopt;
    auto r = signin::parse_shared_record(s[0]);
    return r ? std::optional<std::string>(r->refresh_token) : std::nullopt;
  }
  // Stands for a lock held by another program. Nothing in the helper removes it again, so whoever
  // wants the lock meets it until the directory is wiped.
  void plant_fresh_lock() {
    fs::create_directories(dir);
    std::ofstream(dir / "device.lock") << "424242\n";
  }
  // Replaces the whole file, so a test can also move the marker backwards. The shell acts on a
  // value greater than the one it has seen.
  void write_marker(int64_t value) {
    fs::create_directories(dir);
    std::ofstream(dir / "signed-out-at", std::ios::trunc) << value << "\n";
  }

  // Counts from the last server.clear(), or from the start of the test if there was none.
  size_t count(const std::string& path) const {
    size_t n = 0;
    for (const auto& q : server.requests()) n += q.path == path;
    return n;
  }
  // The reports of name so far, in order.
  std::vector<Json> reports(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& q : server.requests()) {
      if (q.path == "/report" && q.query == "name=" + name) out.push_back(Json::parse(q.body, nullptr, false));
    }
    return out;
  }
  // Waits until there are n reports of name; the last one.
  std::optional<Json> nth_report(const std::string& name, size_t n, std::chrono::milliseconds timeout = 20s) {
    const auto end = Clock::now() + timeout;
    do {
      auto all = reports(name);
      if (all.size() >= n) return all[n - 1];
      std::this_thread::sleep_for(10ms);
    } while (Clock::now() < end);
    return std::nullopt;
  }

  HttpsServer server;
  signin::TempDir tmp;
  // Built from tmp, so tmp has to stay declared above it: members are initialised in the order of
  // their declaration.
  fs::path dir = tmp.path() / "signin";

 private:
  std::vector<fs::path> runs_;
  std::vector<std::string> errors_;
};

// The window's X id, found through its process.
std::optional<std::string> window_of(int pid) {
  // Up to 100 tries with 100 ms between them, so about 10 s for the window to appear. Each try
  // takes the first id that xdotool prints.
  for (int i = 0; i < 100; ++i) {
    std::string cmd = "xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    // Zeroed, so the buffer is a valid empty string even if nothing is read.
    char line[64] = {};
    const bool got = p && std::fgets(line, sizeof line, p);
    if (p) ::pclose(p);
    if (got) {
      std::string id = line;
      while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
      if (!id.empty()) return id;
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

bool focus(const std::string& window) {
  // With --sync xdotool returns only once the focus has moved, so the caller can take the change
  // as done. A command that fails gives false.
  return std::system(("xdotool windowfocus --sync " + window + " >/dev/null 2>&1").c_str()) == 0;
}

// Tests give the focus to the root window to take it away from the shell's window; focusing the
// latter again is then a real change. An empty string means that no id was found.
std::string root_window() {
  FILE* p = ::popen("xwininfo -root | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p'", "r");
  char line[64] = {};
  std::string id = p && std::fgets(line, sizeof line, p) ? line : "";
  if (p) ::pclose(p);
  while (!id.empty() && id.back() == '\n') id.pop_back();
  return id;
}

// ---- the command-line flags ----

TEST_F(SigninShell, FlagsAnswerOneLineAndEnd) {
  // not_a_record is an entry that exists in the keyring but does not parse, which the program has
  // to treat differently from an empty keyring.
  enum class Stored { none, record, not_a_record };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Stored stored;
    std::map<std::string, std::string> env;
    bool busy;
    const char* out;   // the line on standard output, or null
    const char* err;   // the line on standard error, or null
    int code;
    // Whether any entry is left, readable or not. A state query leaves an unreadable entry in
    // place, while a sign-out removes it although it answers "(no record)".
    bool record_after;
    // Whether the sign-out marker rose above the 1000 written before the run. It moves on a
    // sign-out that finds nothing to delete, too, but not on one that fails.
    bool marker_moves;
  } cases[] = {
      {"state, signed in", {"--vamro-signin-state"}, Stored::record, {}, false, "shared sign-in: signed in", nullptr, 0, true, false},
      {"state, nothing stored", {"--vamro-signin-state"}, Stored::none, {}, false, "shared sign-in: signed out", nullptr, 0, false, false},
      {"state, not a record", {"--vamro-signin-state"}, Stored::not_a_record, {}, false, "shared sign-in: signed out", nullptr, 0, true, false},
      {"state after a start address", {"https://app.vamro.localhost/x", "--vamro-signin-state"}, Stored::record, {}, false, "shared sign-in: signed in", nullptr, 0, true, false},
      {"both, sign-out first", {"--vamro-signout", "--vamro-signin-state"}, Stored::record, {}, false, "shared sign-in: signed in", nullptr, 0, true, false},
      {"both, state first", {"--vamro-signin-state", "x", "--vamro-signout"}, Stored::record, {}, false, "shared sign-in: signed in", nullptr, 0, true, false},
      {"state, switch off", {"--vamro-signin-state"}, Stored::record, {{"VAMRO_SHARED_SIGNIN", "0"}}, false, "shared sign-in: signed in", nullptr, 0, true, false},
      {"state while the lock is held", {"--vamro-signin-state"}, Stored::record, {}, true, "shared sign-in: signed in", nullptr, 0, true, false},
      {"sign-out with a record", {"--vamro-signout"}, Stored::record, {}, false, "shared sign-in: signed out (record removed)", nullptr, 0, false, true},
      {"sign-out with no record", {"--vamro-signout"}, Stored::none, {}, false, "shared sign-in: signed out (no record)", nullptr, 0, false, true},
      {"sign-out, not a record", {"--vamro-signout"}, Stored::not_a_record, {}, false, "shared sign-in: signed out (no record)", nullptr, 0, false, true},
      {"sign-out after a start address", {panel(), "--vamro-signout"}, Stored::record, {}, false, "shared sign-in: signed out (record removed)", nullptr, 0, false, true},
      {"sign-out, switch off", {"--vamro-signout"}, Stored::record, {{"VAMRO_SHARED_SIGNIN", "0"}}, false, "shared sign-in: signed out (record removed)", nullptr, 0, false, true},
      {"sign-out while the lock is held", {"--vamro-signout"}, Stored::record, {}, true, nullptr, "shared sign-in: sign-out failed (busy)", 2, true, false},
  };
  for (const auto& c : cases) {
    signin::keyring::remove_all(entry());
    // Takes the planted lock of an earlier case away with the rest; left behind, it would make the
    // next sign-out busy as well.
    fs::remove_all(dir);
    write_marker(1000);
    if (c.stored == Stored::record) store_record();
    if (c.stored == Stored::not_a_record) {
      ASSERT_TRUE(signin::store_credential(target(), "{\"v\":2}"));
    }
    if (c.busy) plant_fresh_lock();
    // From here on the recorded requests belong to this case alone, which the exact counts below
    // rely on.
    server.clear();
    const auto began = Clock::now();
    auto run = start(c.args, c.env);
    auto code = run->wait(30s);
    const auto took = Clock::now() - began;
    ASSERT_TRUE(code) << c.name << ": the program did not end";
    EXPECT_EQ(*code, c.code) << c.name;
    // Compares the whole output, so an extra line fails as much as a missing one. A null in the
    // table stands for no output at all.
    EXPECT_EQ(run->out(), c.out ? std::string(c.out) + "\n" : "") << c.name;
    std::string err = finish(run);
    EXPECT_EQ(err, c.err ? std::string(c.err) + "\n" : "") << c.name;
    EXPECT_EQ(!stored().empty(), c.record_after) << c.name;
    EXPECT_EQ(signin::read_signed_out_at(dir) > 1000, c.marker_moves) << c.name;
    // The failing sign-out has to have waited out the 3 s lock time-out. The state query with the
    // lock held ends with code 0 and is not held to this, since it does not need the lock.
    if (c.busy && c.code == 2) EXPECT_GE(took, 3s) << c.name;
    // The state query asks the web service nothing; the sign-out logs out a
    // stored refresh token.
    const size_t logouts = count("/api/auth/logout");
    // A logout needs a readable refresh token: a case with no entry, or with one that does not
    // parse, sends none even though its marker moves.
    EXPECT_EQ(logouts, c.marker_moves && c.stored == Stored::record ? 1u : 0u) << c.name;
    EXPECT_EQ(server.requests().size(), logouts) << c.name << ": no window, no other request";
  }
  // After a sign-out the state query answers signed out.
  fs::remove_all(dir);
  // Two separate processes run here, so the second can know of the sign-out only from what the
  // first left in the keyring and the sign-in directory.
  store_record();
  auto out = start({"--vamro-signout"});
  ASSERT_EQ(out->wait(30s), 0);
  finish(out);
  auto state = start({"--vamro-signin-state"});
  ASSERT_EQ(state->wait(30s), 0);
  EXPECT_EQ(state->out(), "shared sign-in: signed out\n");
  finish(state);
}

// Anything but the whole flag is no flag: the shell opens its window.
TEST_F(SigninShell, NearFlagsStartTheWindow) {
  // With a record in place, an argument wrongly taken for the sign-out flag would delete it, which
  // the check after the loop would notice.
  store_record();
  // Covers another case, text after the flag, a space before it and a missing dash.
  for (const char* arg : {"--VAMRO-SIGNOUT", "--vamro-signout=1", "--vamro-signin-state=1", " --vamro-signout",
                          "--vamro-signoutx", "-vamro-signin-state"}) {
    server.clear();
    // With the switch off there is no hand-off. Otherwise the stored record would open the session
    // page first and would be renewed by the first run.
    auto run = start({arg}, {{"VAMRO_SHARED_SIGNIN", "0"}});
    // The start address is not an address either: the panel page opens.
    EXPECT_TRUE(nth_report("panel", 1)) << arg;
    EXPECT_FALSE(run->wait(0ms)) << arg;
    finish(run);
  }
  EXPECT_TRUE(stored_refresh());
}

// ---- the start-up hand-off ----

TEST_F(SigninShell, HandOffOutcomes) {
  Response stalled_ok;
  struct Case {
    const char* name;
    bool record;
    std::optional<Response> refresh;  // none: the good answer
    std::optional<Response> ticket;
    std::map<std::string, std::string> env;
    bool closed_service;  // the web service's port has nothing listening
    const char* line;
    bool session;                              // the first page is the session page
    std::optional<std::string> refresh_after;  // the stored refresh token afterwards
  } cases[] = {
      {"success", true, {}, {}, {}, false, "start: shared session \xE2\x86\x92 ticket hand-off", true, kRenewedRefresh},
      {"no record", false, {}, {}, {}, false, "start: own sign-in (no-record)", false, std::nullopt},
      {"refresh refused", true, json(401, ""), {}, {}, false, "start: own sign-in (refused)", false, std::nullopt},
      {"refresh forbidden", true, json(403, ""), {}, {}, false, "start: own sign-in (refused)", false, std::nullopt},
      {"ticket refused", true, {}, json(403, ""), {}, false, "start: own sign-in (refused)", false, std::nullopt},
      {"service down", true, {}, {}, {}, true, "start: own sign-in (offline)", false, kStoredRefresh},
      {"refresh 500", true, json(500, ""), {}, {}, false, "start: own sign-in (offline)", false, kStoredRefresh},
      {"ticket 503", true, {}, json(503, ""), {}, false, "start: own sign-in (offline)", false, kRenewedRefresh},
      {"no refreshToken", true, json(200, Json{{"token", kFreshAccess}}.dump()), {}, {}, false,
       "start: own sign-in (offline)", false, kStoredRefresh},
      {"refreshToken a number", true, json(200, R"({"token":"a","refreshToken":5})"), {}, {}, false,
       "start: own sign-in (offline)", false, kStoredRefresh},
      {"renewed token breaks the record's rules", true, json(200, R"({"token":"a","refreshToken":"short"})"), {}, {},
       false, "start: own sign-in (no-vault)", false, kStoredRefresh},
      {"off", true, {}, {}, {{"VAMRO_SHARED_SIGNIN", " 0\n"}}, false, "start: off", false, kStoredRefresh},
  };
  std::string closed_port;
  {
    // Starting a server and destroying it at the end of the block yields a port number that was
    // free a moment ago and now has no listener.
    HttpsServer gone;
    closed_port = std::to_string(gone.port());
  }
  for (const auto& c : cases) {
    signin::keyring::remove_all(entry());
    // Puts the good answers back first, since an override from the previous case would otherwise
    // stay in force.
    serve_good_service();
    // The response is copied into the handler, which therefore does not depend on the case table.
    if (c.refresh) server.route("/api/auth/refresh", [r = *c.refresh](const Request&) { return r; });
    if (c.ticket) server.route("/api/sso/ticket", [r = *c.ticket](const Request&) { return r; });
    if (c.record) store_record();
    write_marker(1000);
    server.clear();
    auto env = c.env;
    if (c.closed_service) env["VAMRO_TEST_APP_PORT"] = closed_port;
    const std::string start_address = panel("&from=start");
    auto run = start({start_address}, env);
    // The logged line marks the decision of the hand-off, so it is waited for before the pages are
    // looked at.
    ASSERT_TRUE(run->logged(c.line)) << c.name << ":\n" << run->err();

    const char* first = c.session ? "session" : "panel";
    auto seen = nth_report(first, 1);
    ASSERT_TRUE(seen) << c.name;
    // The page globals keep the start address, whatever page came first.
    EXPECT_EQ((*seen)["panel"], start_address) << c.name;
    // Gathers both kinds of page in the order requested. The first one is what matters: a session
    // page that came second would mean that the panel was loaded needlessly.
    std::vector<std::string> pages;
    for (const auto& q : server.requests()) {
      if (q.path == kPanelPath || q.path == "/api/sso/session") pages.push_back(q.path + "?" + q.query);
    }
    ASSERT_FALSE(pages.empty()) << c.name;
    if (c.session) {
      EXPECT_EQ(pages[0], "/api/sso/session?ticket=" + kTicket +
                              "&next=%2Fapp%2Fverdanello%3Fstandalone%3D1%26sv%3D1.0.0.6%26from%3Dstart")
          << c.name;
    } else {
      EXPECT_EQ(pages[0], kPanelPath + kPanelQuery + "&from=start") << c.name;
    }
    EXPECT_EQ(stored_refresh(), c.refresh_after) << c.name;
    // An unreadable or doubled entry would also make stored_refresh() empty, so a deleted record
    // is checked for directly.
    if (!c.refresh_after) {
      EXPECT_TRUE(stored().empty()) << c.name;
    }
    // A refusal deletes the record but signs nobody else out.
    EXPECT_EQ(signin::read_signed_out_at(dir), 1000) << c.name;
    if (std::string(c.line) == "start: off") {
      EXPECT_EQ(count("/api/auth/refresh"), 0u);
    }
    finish(run);
  }
}

// The lock held elsewhere: the window waits for the 3 s time-out, and the
// marker read before the lock counts as seen, so the watch leaves the page be.
TEST_F(SigninShell, HandOffWhileTheLockIsHeld) {
  store_record();
  write_marker(2000);
  plant_fresh_lock();
  const auto began = Clock::now();
  auto run = start({panel()});
  ASSERT_TRUE(nth_report("panel", 1));
  // Nothing may load before the lock time-out is over, so the first page cannot be reported sooner
  // than 3 s after the start.
  EXPECT_GE(Clock::now() - began, 3s);
  EXPECT_TRUE(run->logged("start: own sign-in (busy)"));
  // The refresh token is used up by a refresh, so without the lock no request may go out; another
  // program might be renewing the same token.
  EXPECT_EQ(count("/api/auth/refresh"), 0u);
  // Two watch cycles: the marker is not newer than the one seen at start.
  std::this_thread::sleep_for(3200ms);
  EXPECT_EQ(run->err().find("signed out elsewhere"), std::string::npos);
  EXPECT_EQ(reports("panel").size(), 1u);
  EXPECT_EQ(stored_refresh(), kStoredRefresh);
  // A newer one is acted on.
  write_marker(2001);
  // 2001 is just one above the marker seen at start, which shows that the comparison is strict and
  // needs no minimum distance.
  EXPECT_TRUE(nth_report("panel", 2, 5s));
  finish(run);
}

// The hand-off held at its web request: the first web view's process comes
// up and the setup hook starts meanwhile, but the window loads nothing until
// the hand-off has decided the first address.
TEST_F(SigninShell, HandOffHeldLoadsNothingUntilItDecides) {
  store_record();
  write_marker(1000);
  // The sign-in requests go to this second server, while panel() still points at the fixture's.
  // Holding the refresh here does not hold up the page server, and count() keeps watching the page
  // alone.
  HttpsServer service;
  std::promise<void> release;
  // A shared future can be waited on by several requests, and the copy in the handler keeps its
  // state alive.
  std::shared_future<void> released = release.get_future().share();
  service.route("/api/auth/refresh", [released](const Request&) {
    released.wait();
    return json(401, "");
  });
  auto run = start({panel()}, {{"VAMRO_TEST_APP_PORT", std::to_string(service.port())}, {"VAMRO_STAGE_CLOCK", "1"}});
  // Both halves are needed: the refresh request has arrived and is stuck, and a web process of the
  // program already exists.
  const auto held = [&] { return !service.requests().empty() && web_processes_of(run->pid()) > 0; };
  bool up = false;
  // The verdict is assigned inside the condition, so after the loop up tells whether all three
  // signs came together or the 20 s ran out.
  for (const auto end = Clock::now() + 20s; !(up = held() && run->err().find("vamro-stage setup ") != std::string::npos) && Clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
  }
  // Copied before the release, so that a first load seen in it can only have come while the
  // hand-off was held.
  const std::string while_held = run->err();
  // Released before the first ASSERT. A failure that returned earlier would leave the handler
  // waiting while its server is being destroyed.
  release.set_value();
  ASSERT_TRUE(up) << run->err();
  EXPECT_EQ(while_held.find("vamro-stage first-load "), std::string::npos) << while_held;
  EXPECT_EQ(count(kPanelPath), 0u);

  ASSERT_TRUE(nth_report("panel", 1));
  EXPECT_TRUE(run->logged("start: own sign-in (refused)"));
  EXPECT_EQ(count(kPanelPath), 1u);
  const std::string err = run->err();
  // Compares positions in the log: the decision has to stand before the first load.
  EXPECT_LT(err.find("vamro-stage hand-off-decided "), err.find("vamro-stage first-load ")) << err;
  finish(run);
}

// ---- the page commands ----

// The panel page's first load runs script; every later load (the watch or
// a forget sending the window back) only reports what the page holds.
void serve_panel_script(HttpsServer& server, const std::string& script, std::vector<std::string> headers = {}) {
  // Shared by pointer, so copies of the handler count together, and atomic because requests may be
  // answered on other threads. fetch_add returns the old value: 0 for the first load, 1 or more
  // for later ones.
  auto loads = std::make_shared<std::atomic<int>>(0);
  server.route(kPanelPath, [script, headers, loads](const Request&) {
    if (loads->fetch_add(1) > 0)
      return html(page("report('again', { at: location.pathname + location.search, cookie: document.cookie,"
                       " stored: localStorage.getItem('k') });"));
    Response r = html(page(script));
    for (const auto& h : headers) r.headers.push_back({"Set-Cookie", h});
    return r;
  });
}

TEST_F(SigninShell, CommandsFromTheOwnPage) {
  // An entry that does not parse makes the hand-off end without a session, so the panel comes
  // first, and the first state answer is false although the keyring is not empty.
  ASSERT_TRUE(signin::store_credential(target(), "not a record"));
  // Each step waits for the one before and then reports the whole list so far. The twelfth report
  // thus holds all twelve answers, and if a call hangs, the earlier reports show how far the page
  // came.
  serve_panel_script(server, R"JS(
    var a = [];
    function step(p) { return p.then(function (r) { a.push(r); return report('steps', a); }); }
    step(call('vamro_signin_state'))
      .then(function () { return step(call('vamro_signin_mint', {})); })
      .then(function () { return step(call('vamro_signin_mint', { access: 7 })); })
      .then(function () { return step(call('vamro_signin_mint', { access: 'refused-access-token' })); })
      .then(function () { return step(call('vamro_signin_mint', { access: ' \t ' })); })
      .then(function () { return step(call('vamro_signin_mint', { access: 'page-access-token-0123' })); })
      .then(function () { return step(call('vamro_signin_state')); })
      .then(function () { return step(call('vamro_signin_share', {})); })
      .then(function () { return step(call('vamro_signin_share', { ticket: 'ticket-0123456789abcdef' })); })
      .then(function () { return step(call('vamro_signin_forget')); })
      .then(function () { return step(call('vamro_signin_forget')); })
      .then(function () { return step(call('vamro_signin_state')); });
  )JS");
  auto run = start({panel("&from=start")});
  auto steps = nth_report("steps", 12);
  ASSERT_TRUE(steps) << run->err();
  // Order matters in this list. The unknown token is refused by the ticket route and the blank one
  // is rejected as bad-token; the good one writes a record, so the next state is true. The first
  // forget removes that record and answers true, the second finds none and answers false.
  const Json expected = Json::parse(R"([
    {"ok":{"signed_in":false}},
    {"err":"invalid args `access` for command `vamro_signin_mint`: missing required key"},
    {"err":"invalid args `access` for command `vamro_signin_mint`: invalid type: an integer, expected a string"},
    {"err":"refused"},
    {"err":"bad-token"},
    {"ok":true},
    {"ok":{"signed_in":true}},
    {"err":"invalid args `ticket` for command `vamro_signin_share`: missing required key"},
    {"ok":true},
    {"ok":true},
    {"ok":false},
    {"ok":{"signed_in":false}}
  ])");
  ASSERT_EQ(steps->size(), expected.size()) << *steps;
  for (size_t i = 0; i < expected.size(); ++i) {
    // For the argument of the wrong type only the presence of an error is checked, not its
    // wording.
    if (i == 2) {
      EXPECT_TRUE((*steps)[i].contains("err")) << i << ": " << (*steps)[i];
      continue;
    }
    EXPECT_EQ((*steps)[i], expected[i]) << i;
  }
  EXPECT_TRUE(stored().empty());
  // No marker was written before the run, so a value above 0 comes from the forget calls.
  EXPECT_GT(signin::read_signed_out_at(dir), 0);
  EXPECT_TRUE(run->logged("mint: refused"));
  EXPECT_TRUE(run->logged("mint: shared record written"));
  EXPECT_TRUE(run->logged("adopt: shared record written"));
  EXPECT_TRUE(run->logged("forget: record removed"));
  EXPECT_TRUE(run->logged("forget: no record"));
  finish(run);
}

// Another host of the maker's may call the commands, but only the own page
// may read or change the shared session; anyone allowed may end it.
TEST_F(SigninShell, CommandsFromAnotherHost) {
  // The hand-off goes offline and keeps the record: the first page is the panel.
  server.route("/api/auth/refresh", [](const Request&) { return json(500, ""); });
  store_record();
  write_marker(1000);
  // Dumping the address as JSON yields a quoted and escaped string that is also a valid script
  // literal. The panel page does nothing but send the window to the other host.
  serve_panel_script(server, "location.href = " + Json(server.base("www.vamro.localhost") + "/other").dump() + ";");
  server.route("/other", [](const Request&) {
    return html(page(R"JS(
      localStorage.setItem('k', 'kept');
      Promise.all([call('vamro_signin_state'), call('vamro_signin_mint', { access: 'page-access-token-0123' }),
                   call('vamro_signin_share', { ticket: 'ticket-0123456789abcdef' }), call('vamro_signin_forget_here'),
                   call('vamro_signin_mint', {})])
        .then(function (a) { return report('refused', a); })
        .then(function () { return call('vamro_signin_forget'); })
        .then(function (f) { return report('forget', f); });
    )JS"));
  });
  auto run = start({panel("&from=start")});
  auto refused = nth_report("refused", 1);
  ASSERT_TRUE(refused) << run->err();
  // The fifth call shows the order of the checks: the missing argument is reported before the
  // question of which page is asking, so it does not answer "no".
  EXPECT_EQ(*refused, Json::parse(R"([{"err":"no"},{"err":"no"},{"err":"no"},{"err":"no"},
    {"err":"invalid args `access` for command `vamro_signin_mint`: missing required key"}])"));
  // A refusal has to come before any web request. The hand-off stops at the refresh error here, so
  // it adds nothing to these two counts.
  EXPECT_EQ(count("/api/sso/ticket"), 0u);
  EXPECT_EQ(count("/api/sso/client-session"), 0u);
  auto forget = nth_report("forget", 1);
  ASSERT_TRUE(forget);
  EXPECT_EQ(*forget, Json({{"ok", true}}));
  EXPECT_TRUE(stored().empty());
  // The forget from the other host is a full sign-out: it removes the record and also moves the
  // marker that other programs watch.
  EXPECT_GT(signin::read_signed_out_at(dir), 1000);
  finish(run);
}

TEST_F(SigninShell, CommandsWithTheSwitchOff) {
  store_record();
  write_marker(1000);
  // The answers are reported before forget_here is called, since that call replaces the page and
  // with it the running script.
  serve_panel_script(server, R"JS(
    localStorage.setItem('k', 'kept');
    Promise.all([call('vamro_signin_state'), call('vamro_signin_mint', { access: 'page-access-token-0123' }),
                 call('vamro_signin_share', { ticket: 'ticket-0123456789abcdef' }), call('vamro_signin_forget')])
      .then(function (a) { return report('off', a); })
      .then(function () { return call('vamro_signin_forget_here'); });
  )JS");
  auto run = start({panel("&from=start")}, {{"VAMRO_SHARED_SIGNIN", "0"}});
  auto off = nth_report("off", 1);
  ASSERT_TRUE(off) << run->err();
  // With the switch off the commands answer with a plain false and not an error, and the state is
  // signed out although a record is stored.
  EXPECT_EQ(*off, Json::parse(R"([{"ok":{"signed_in":false}},{"ok":false},{"ok":false},{"ok":false}])"));
  // forget_here still clears the page and loads the panel.
  auto again = nth_report("again", 1);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["at"], kPanelPath + kPanelQuery);
  EXPECT_TRUE((*again)["stored"].is_null());
  EXPECT_TRUE(run->logged("forget: this app clears its cookies now"));
  // No command may reach the web service, and the record and the marker below have to be just as
  // they were: the switch cuts this app off from the shared session without ending it for others.
  EXPECT_EQ(count("/api/sso/ticket") + count("/api/sso/client-session") + count("/api/auth/logout"), 0u);
  EXPECT_EQ(stored_refresh(), kStoredRefresh);
  EXPECT_EQ(signin::read_signed_out_at(dir), 1000);
  EXPECT_EQ(run->err().find("forget: record removed"), std::string::npos);
  finish(run);
}

// While another program holds the device lock, sign-in calls that wait for
// it leave the run time's workers free: a window command still answers at
// once, and the waiting calls answer as they always did.
TEST_F(SigninShell, CommandsWaitingForTheLockLeaveWindowCommandsPrompt) {
  // The hand-off goes offline and keeps the record: the first page is the panel.
  server.route("/api/auth/refresh", [](const Request&) { return json(500, ""); });
  store_record();
  Driver driver{server};
  server.route(kPanelPath, [](const Request&) { return html(driven_page("main")); });
  auto run = start({panel("&from=start")});
  // The answer shows that the page is up and taking commands. The start-up hand-off is then over
  // as well, so it cannot compete for the lock taken next.
  ASSERT_EQ(driver.eval("main", "return 1;"), 1) << run->err();

  // Taken through the library in the test's own process, so the test decides when it is released.
  auto lock = signin::acquire_device_lock(dir);
  ASSERT_TRUE(lock);
  // The 128 forgets are sent before the window command, so it has to get past all of them. The
  // time is taken when the window command answers; the forgets are awaited after that and do not
  // count in it.
  Json seen = driver.eval("main", R"JS(
    var began = Date.now();
    var forgets = [];
    for (var i = 0; i < 128; i++) forgets.push(call('vamro_signin_forget'));
    return call('vamro_window_ctl', { op: 'framed' }).then(function (ctl) {
      var took = Date.now() - began;
      return Promise.all(forgets).then(function (all) { return { ctl: ctl, took: took, forgets: all }; });
    });
  )JS", 60s);
  ASSERT_TRUE(seen.contains("forgets")) << seen << run->err();
  EXPECT_EQ(seen["ctl"], Json({{"ok", nullptr}}));
  // The lock time-out is 3 s; a held worker would make it at least that.
  EXPECT_LT(seen["took"].get<int>(), 1000) << "the window command waited";
  ASSERT_EQ(seen["forgets"].size(), 128u);
  // Waiting off the workers must not change the result: each call still ends in busy, and the
  // record is untouched.
  for (size_t i = 0; i < 128; ++i) EXPECT_EQ(seen["forgets"][i], Json({{"err", "busy"}})) << i;
  EXPECT_EQ(stored_refresh(), kStoredRefresh);

  // Without this release the two forgets below would be busy as well.
  lock.value().release();
  // One step: the sign-out watch may reload the page once the marker moves.
  EXPECT_EQ(driver.eval("main", "return call('vamro_signin_forget').then(function (a) {"
                                " return call('vamro_signin_forget').then(function (b) { return [a, b]; }); });"),
            Json::parse(R"([{"ok":true},{"ok":false}])"));
  EXPECT_TRUE(stored().empty());
  finish(run);
}

TEST_F(SigninShell, ForgetHereClearsThePageAndLoadsThePanel) {
  // The state before the clearing is reported first, so the test knows that there was a cookie to
  // clear. The answer to forget_here is not waited for, because the page may be replaced before it
  // can report it.
  serve_panel_script(server, R"JS(
      localStorage.setItem('k', 'mine');
      report('before', { cookie: document.cookie, stored: localStorage.getItem('k') })
        .then(function () { return call('vamro_signin_forget_here'); })
        .then(function (a) { report('answer', a); });
    )JS", {"web=signed-in; Max-Age=3600; Secure; Path=/"});
  // The hand-off goes offline and keeps the record: the first page is the panel.
  server.route("/api/auth/refresh", [](const Request&) { return json(500, ""); });
  store_record();
  auto run = start({panel("&from=start")});
  auto before = nth_report("before", 1);
  ASSERT_TRUE(before) << run->err();
  EXPECT_EQ((*before)["cookie"], "web=signed-in");
  auto again = nth_report("again", 1);
  ASSERT_TRUE(again) << run->err();
  EXPECT_EQ((*again)["at"], kPanelPath + kPanelQuery);  // the panel address, not the start address
  EXPECT_EQ((*again)["cookie"], "");
  EXPECT_TRUE((*again)["stored"].is_null());
  EXPECT_TRUE(run->logged("forget: record removed"));
  EXPECT_TRUE(run->logged("forget: this app clears its cookies now"));
  const std::string err = run->err();
  // The record goes first. If that step fails, as it does with a held lock, the page must keep its
  // cookies.
  EXPECT_LT(err.find("forget: record removed"), err.find("forget: this app clears its cookies now"));
  EXPECT_TRUE(stored().empty());
  // Its own sign-out is not taken for one elsewhere: not by the thread, not
  // when the window gains focus.
  auto window = window_of(run->pid());
  ASSERT_TRUE(window);
  // Moving the focus away and back sets off the check on focus, and the 3.2 s that follow cover
  // two rounds of the 1.5 s thread, so both ways of noticing the marker are tried.
  ASSERT_TRUE(focus(root_window()));
  ASSERT_TRUE(focus(*window));
  std::this_thread::sleep_for(3200ms);
  EXPECT_EQ(reports("again").size(), 1u);
  EXPECT_EQ(run->err().find("signed out elsewhere"), std::string::npos);
  finish(run);
}

TEST_F(SigninShell, ForgetHereWhileTheLockIsHeldClearsNothing) {
  store_record();
  write_marker(1000);
  // The page reports its own storage after the answer, from the same load, which shows that it was
  // neither cleared nor replaced.
  serve_panel_script(server, R"JS(
    localStorage.setItem('k', 'mine');
    call('vamro_signin_forget_here').then(function (a) {
      return report('answer', { answer: a, stored: localStorage.getItem('k') });
    });
  )JS");
  // Held elsewhere from before the start: the hand-off waits for it too.
  plant_fresh_lock();
  auto run = start({panel("&from=start")});
  auto answer = nth_report("answer", 1);
  ASSERT_TRUE(answer) << run->err();
  EXPECT_EQ((*answer)["answer"], Json({{"err", "busy"}}));
  EXPECT_EQ((*answer)["stored"], "mine");
  EXPECT_TRUE(run->logged("forget: busy"));
  // Leaves time for a reload that should not come; it would show up as a report named "again".
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(reports("again").empty());
  EXPECT_TRUE(stored_refresh());
  EXPECT_EQ(run->err().find("forget: this app clears its cookies now"), std::string::npos);
  finish(run);
}

// ---- the sign-out watch ----

TEST_F(SigninShell, SignOutElsewhereClearsThePageOpenedAtTheSessionAddress) {
  // With a good record the first page is the session page, so the panel has not been reported yet
  // and the first panel report below is the reload.
  store_record();
  write_marker(1000);
  const std::string start_address = panel("&from=start");
  auto run = start({start_address});
  auto session = nth_report("session", 1);
  ASSERT_TRUE(session) << run->err();
  EXPECT_EQ((*session)["cookie"], "web=signed-in");

  // Another program signs out: the shell's own flag in another process.
  auto other = start({"--vamro-signout"});
  ASSERT_EQ(other->wait(30s), 0);
  // Taken after the other process has ended. The marker is already written by then, so the time
  // measured does not include that program's own start or its logout request.
  const auto signed_out = Clock::now();
  finish(other);
  auto reloaded = nth_report("panel", 1, 5s);
  ASSERT_TRUE(reloaded) << run->err();
  EXPECT_LE(Clock::now() - signed_out, 1500ms + 1500ms);  // one period, and the load itself
  EXPECT_EQ((*reloaded)["at"], kPanelPath + kPanelQuery + "&from=start");  // the start address
  EXPECT_EQ((*reloaded)["cookie"], "");
  EXPECT_TRUE((*reloaded)["stored"].is_null());
  EXPECT_TRUE(run->logged("signed out elsewhere: clearing this app's cookies and showing the sign-in wall"));

  // The same marker again, a marker moved back, a marker deleted: nothing.
  const int64_t marker = signin::read_signed_out_at(dir);
  // 1.7 s is longer than one 1.5 s period, so the watch has looked at least once before the next
  // change is made.
  std::this_thread::sleep_for(1700ms);
  write_marker(marker - 10);
  std::this_thread::sleep_for(1700ms);
  fs::remove(dir / "signed-out-at");
  std::this_thread::sleep_for(1700ms);
  EXPECT_EQ(reports("panel").size(), 1u);
  const std::string err = run->err();
  const std::string acted = "signed out elsewhere";
  // The first and the last occurrence are at the same place, so there is just one; that there is
  // one at all was checked by logged() above.
  EXPECT_EQ(err.find(acted), err.rfind(acted)) << "acted more than once:\n" << err;

  // A sign-out through the library, as another program of the platform does.
  ASSERT_TRUE(signin::forget_shared_record(settings(), dir));
  EXPECT_TRUE(nth_report("panel", 2, 5s));
  finish(run);
}

// The watcher thread looks every 1.5 s; gaining focus looks at once. Each
// round is far quicker than the thread could be, round after round.
TEST_F(SigninShell, GainingFocusChecksAtOnce) {
  // No record is stored, so the panel is the first page and each round adds one more panel report.
  write_marker(1000);
  // Every load reports what it found, then stores something of its own.
  server.route(kPanelPath, [](const Request&) {
    return html(page(load_report("panel") +
                     "localStorage.setItem('k', 'mine'); document.cookie = 'web=signed-in; max-age=3600; secure; path=/';"));
  });
  auto run = start({panel()});
  ASSERT_TRUE(nth_report("panel", 1));
  auto window = window_of(run->pid());
  ASSERT_TRUE(window) << "no window found";
  const std::string root = root_window();
  ASSERT_FALSE(root.empty());
  for (int round = 1; round <= 5; ++round) {
    // The window has to lose the focus first; focusing a window that already has it would be no
    // change and set off no check.
    ASSERT_TRUE(focus(root));
    std::this_thread::sleep_for(100ms);
    // The markers run from 1001 to 1005, each one newer than the last, since the same value would
    // be ignored as already seen.
    write_marker(1000 + round);
    const auto written = Clock::now();
    ASSERT_TRUE(focus(*window));
    auto seen = nth_report("panel", 1 + round, 5s);
    ASSERT_TRUE(seen) << round;
    // The thread alone could meet this limit in one round if its look happened to fall right after
    // the write. Five rounds in a row make that unlikely.
    EXPECT_LT(Clock::now() - written, 700ms) << "round " << round;
    // Cleared before the page came back.
    EXPECT_EQ((*seen)["cookie"], "") << "round " << round;
    EXPECT_TRUE((*seen)["stored"].is_null()) << "round " << round;
  }
  finish(run);
}

TEST_F(SigninShell, NoWatchWithTheSwitchOff) {
  write_marker(1000);
  auto run = start({panel()}, {{"VAMRO_SHARED_SIGNIN", "0"}});
  ASSERT_TRUE(nth_report("panel", 1));
  auto window = window_of(run->pid());
  ASSERT_TRUE(window);
  // Far newer than the 1000 from before the start, so a watch that was running would act on it.
  write_marker(5000);
  ASSERT_TRUE(focus(root_window()));
  ASSERT_TRUE(focus(*window));
  // Long enough for two rounds of the thread, after the focus change has already given the other
  // check its chance.
  std::this_thread::sleep_for(3200ms);
  EXPECT_EQ(reports("panel").size(), 1u);
  EXPECT_EQ(run->err().find("signed out elsewhere"), std::string::npos);
  finish(run);
}

// ---- no credential store on the bus ----

TEST_F(SigninShell, NoCredentialStore) {
  // A store that cannot be reached reads as signed out with code 0, since the query still has an
  // answer. The sign-out below must not claim success, so it ends with code 2.
  auto state = start({"--vamro-signin-state"});
  ASSERT_EQ(state->wait(30s), 0);
  EXPECT_EQ(state->out(), "shared sign-in: signed out\n");
  finish(state);
  write_marker(1000);
  auto out = start({"--vamro-signout"});
  ASSERT_EQ(out->wait(30s), 2);
  EXPECT_EQ(out->out(), "");
  EXPECT_EQ(finish(out), "shared sign-in: sign-out failed (no-vault)\n");
  // The marker stays put: other programs must not clear their pages for a sign-out that did not
  // happen.
  EXPECT_EQ(signin::read_signed_out_at(dir), 1000);

  serve_panel_script(server, R"JS(
    Promise.all([call('vamro_signin_state'), call('vamro_signin_mint', { access: 'page-access-token-0123' }),
                 call('vamro_signin_forget')]).then(function (a) { report('answers', a); });
  )JS");
  auto run = start({panel("&from=start")});
  auto answers = nth_report("answers", 1);
  ASSERT_TRUE(answers) << run->err();
  // The page commands follow the same split as the flags: the state answers signed out, while mint
  // and forget, which have to change the store, report the error.
  EXPECT_EQ(*answers, Json::parse(R"([{"ok":{"signed_in":false}},{"err":"no-vault"},{"err":"no-vault"}])"));
  EXPECT_TRUE(run->logged("start: own sign-in (no-vault)"));
  finish(run);
}

}  // namespace
}  // namespace vamro::testing
