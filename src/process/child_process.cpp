#include "process/child_process.hpp"

#include <glib.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

#include "gobject.hpp"

namespace vamro {

namespace {

GSpawnFlags flags_for(Streams s, Lookup lookup) {
  int flags = lookup == Lookup::on_path ? G_SPAWN_SEARCH_PATH : 0;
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

// The system error a GLib start failure stands for, or 0.
int system_error_of(const GError* e) {
  if (!e || e->domain != G_SPAWN_ERROR) return 0;
  switch (e->code) {
    case G_SPAWN_ERROR_ACCES: return EACCES;
    case G_SPAWN_ERROR_PERM: return EPERM;
    case G_SPAWN_ERROR_TOO_BIG: return E2BIG;
    case G_SPAWN_ERROR_NOEXEC: return ENOEXEC;
    case G_SPAWN_ERROR_NAMETOOLONG: return ENAMETOOLONG;
    case G_SPAWN_ERROR_NOENT: return ENOENT;
    case G_SPAWN_ERROR_NOMEM: return ENOMEM;
    case G_SPAWN_ERROR_NOTDIR: return ENOTDIR;
    case G_SPAWN_ERROR_LOOP: return ELOOP;
    case G_SPAWN_ERROR_TXTBUSY: return ETXTBSY;
    case G_SPAWN_ERROR_IO: return EIO;
    case G_SPAWN_ERROR_NFILE: return ENFILE;
    case G_SPAWN_ERROR_MFILE: return EMFILE;
    case G_SPAWN_ERROR_INVAL: return EINVAL;
    case G_SPAWN_ERROR_ISDIR: return EISDIR;
    case G_SPAWN_ERROR_LIBBAD: return ELIBBAD;
    default: return 0;
  }
}

webview::Error start_failure(GError* error, StartError wording) {
  webview::GErrorPtr owned(error);
  int code = system_error_of(error);
  if (wording == StartError::system_text && code != 0) return webview::fail(std::system_category().message(code));
  return webview::fail(webview::error_text(error));
}

}  // namespace

webview::Result<int> run_program(const std::vector<std::string>& argv, Streams streams, StartError wording) {
  if (argv.empty()) return webview::fail("no program to run");
  auto args = argv_of(argv);
  int status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, args.data(), nullptr, flags_for(streams, Lookup::on_path), nullptr, nullptr, nullptr,
                    nullptr, &status, &error)) {
    return start_failure(error, wording);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

webview::Status start_program(const std::vector<std::string>& argv, Lookup lookup, Streams streams,
                              StartError wording) {
  if (argv.empty()) return webview::fail("no program to run");
  auto args = argv_of(argv);
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program from an
  // intermediate child that ends at once: the program is nobody's child here.
  if (!g_spawn_async(nullptr, args.data(), nullptr, flags_for(streams, lookup), nullptr, nullptr, nullptr, &error)) {
    return start_failure(error, wording);
  }
  return webview::success();
}

}  // namespace vamro
