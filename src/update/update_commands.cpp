#include "update/update_commands.hpp"

#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <vector>

#include "update/download_dir.hpp"
#include "update/download_rules.hpp"
#include "update/download_slot.hpp"
#include "update/installer.hpp"
#include "managed_state.hpp"
#include "process/child_process.hpp"
#include "update/download_stream.hpp"
#include "utf8.hpp"

namespace vamro {

void vamro_update_begin(webview::Invoke& invoke) {
  auto slot = webview::managed_state<UpdateSlot>(invoke, "slot");
  if (!slot) return invoke.resolver.reject(slot.error());
  answer_begin(invoke, **slot, UpdateSlot::dir_name);
}

webview::Status emit_update_progress(webview::AppHandle app, uint64_t received, uint64_t total, int32_t percent) {
  if (!app.valid()) return webview::fail("no application");
  return app->emit("vamro://update-progress", update_progress_json(received, total, percent));
}

void vamro_update_chunk(webview::Invoke& invoke) {
  webview::AppHandle app = invoke.app;
  auto slot = webview::managed_state<UpdateSlot>(invoke, "slot");
  if (!slot) return invoke.resolver.reject(slot.error());
  answer_chunk(invoke, **slot, RawChunks::refused, [&](const ChunkOutcome& chunk) {
    // A page that cannot be told still gets its count.
    (void)emit_update_progress(app, chunk.received, chunk.total, update_percent(chunk.received, chunk.total));
  });
}

void exit_after_installer(webview::AppHandle app) {
  // The installer replaces this program, so the shell must go; the 0.9 s
  // leave the page time to take the install answer first.
  std::this_thread::sleep_for(std::chrono::nanoseconds(900'000'000));
  // The layer's exit request lets WebKit shut down and write the pages'
  // storage. It cannot go undelivered while this process lives: once the
  // event loop has returned, the run itself ends the process.
  app->exit(0);
}

void vamro_update_install(webview::Invoke& invoke) {
  webview::AppHandle app = invoke.app;
  auto slot = webview::managed_state<UpdateSlot>(invoke, "slot");
  if (!slot) return invoke.resolver.reject(slot.error());
  auto copy = (*slot)->with([](DownloadState& s) { return s; });
  if (!copy) return invoke.resolver.reject(copy.error());
  if (!copy->path) return invoke.resolver.reject("no download in progress");
  const std::filesystem::path path = *copy->path;

  switch (check_download(path, copy->total, copy->received)) {
    case Completeness::incomplete: return invoke.resolver.reject("incomplete download");
    case Completeness::size_mismatch: return invoke.resolver.reject("size mismatch");
    case Completeness::complete: break;
  }

  InstallerStart start = choose_installer(path);
  if (start.make_executable) {
    // Failures here are ignored: the start below reports what matters.
    if (auto file = open_download_file(path)) {
      if (auto fd = open_regular(file->dir.get(), file->name)) (void)::fchmod(fd->get(), 0755);
    }
  }
  std::vector<std::string> argv{start.program};
  argv.insert(argv.end(), start.args.begin(), start.args.end());
  if (auto started = start_program(argv, start.on_path ? Lookup::on_path : Lookup::as_given, {}, StartError::system_text);
      !started) {
    return invoke.resolver.reject("Failed to start installer: " + started.error());
  }
  try {
    std::thread(exit_after_installer, app).detach();
  } catch (const std::system_error&) {
    // The installer runs already; the answer does not depend on the exit.
  }
  invoke.resolver.resolve(webview::Json(webview::lossy_text(path.native())));
}

}  // namespace vamro
