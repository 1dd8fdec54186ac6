#include "process/child_process.hpp"

#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

#include "gobject.hpp"

extern char** environ;

namespace vamro {

namespace {

GSpawnFlags flags_for(Streams s) {
  int flags = G_SPAWN_SEARCH_PATH;
  if (s.in == Stream::inherit) flags |= G_SPAWN_CHILD_INHERITS_STDIN;
  if (s.out == Stream::discard) flags |= G_SPAWN_STDOUT_TO_DEV_NULL;
  if (s.err == Stream::discard) flags |= G_SPAWN_STDERR_TO_DEV_NULL;
  return static_cast<GSpawnFlags>(flags);
}

std::vector<char*> argv_of(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

webview::Result<bool> command_status(const std::vector<std::string>& argv, Streams streams) {
  if (argv.empty()) return webview::fail("no program to run");
  auto args = argv_of(argv);
  int status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, args.data(), nullptr, flags_for(streams), nullptr, nullptr, nullptr, nullptr, &status,
                    &error)) {
    webview::GErrorPtr owned(error);
    return webview::fail(webview::error_text(error));
  }
  return g_spawn_check_wait_status(status, nullptr) != FALSE;
}

webview::Status command_spawn(const std::vector<std::string>& argv, Streams streams) {
  if (argv.empty()) return webview::fail("no program to run");
  auto args = argv_of(argv);
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program from an
  // intermediate child that ends at once: the program is nobody's child here.
  if (!g_spawn_async(nullptr, args.data(), nullptr, flags_for(streams), nullptr, nullptr, nullptr, &error)) {
    webview::GErrorPtr owned(error);
    return webview::fail(webview::error_text(error));
  }
  return webview::success();
}

namespace {

std::string os_error_text(int error) { return std::system_category().message(error); }

// A child starts with no blocked signals and the default dispositions of
// the ones a GUI process commonly changes.
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

webview::Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, Lookup lookup) {
  std::vector<std::string> argv_text;
  argv_text.reserve(args.size() + 1);
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  SpawnAttr attr;
  pid_t pid = -1;
  int rc = lookup == Lookup::on_path
               ? posix_spawnp(&pid, program.c_str(), nullptr, &attr.attr, argv.data(), environ)
               : posix_spawn(&pid, program.c_str(), nullptr, &attr.attr, argv.data(), environ);
  if (rc != 0) return webview::fail(os_error_text(rc));
  return pid;
}

}  // namespace

webview::Status start_program(const std::string& program, const std::vector<std::string>& args, Lookup lookup) {
  auto pid = spawn(program, args, lookup);
  if (!pid) return std::move(pid).take_error();
  g_child_watch_add(*pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return webview::success();
}

webview::Result<int> run_program(const std::string& program, const std::vector<std::string>& args) {
  auto pid = spawn(program, args, Lookup::on_path);
  if (!pid) return std::move(pid).take_error();
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return webview::fail(os_error_text(errno));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vamro
