#include "process/child_process.hpp"

#include <glib.h>

#include "gobject.hpp"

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

}  // namespace vamro
