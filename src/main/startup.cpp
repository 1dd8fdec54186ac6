#include "main/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app.hpp"
#include "app_context.hpp"
#include "build_settings.hpp"
#include "main/commands.hpp"
#include "main/locale.hpp"
#include "plugins.hpp"
#include "main/setup.hpp"
#include "main/signin_flags.hpp"
#include "panel/start_address.hpp"
#include "stage_clock.hpp"

namespace vamro {

namespace {

// The context is built on a thread of its own with a fixed 8 MiB stack, so
// that start-up does not depend on the stack the main thread was given
// (ulimit -s, a launcher's limits). The thread is joined at once, so the
// environment changes below still happen while this is the only thread.
constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  webview::AssetTable assets;
  std::optional<webview::AppContext> context;
};

void* build_context_on_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->context = build_app_context(std::move(job->assets));
  return nullptr;
}

webview::AppContext build_context() {
  ContextJob job{make_asset_table(), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_on_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

// WebKitGTK's DMA-BUF renderer and its accelerated compositing leave the
// web view blank or end its web process on many drivers, virtual machines
// and remote X servers; without them it draws everywhere. A value the user
// set, whatever it is, is kept: it is how either is switched back on. Set
// before any web view exists, and while this is the only thread (setenv).
void apply_webkit_defaults() {
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
    if (std::getenv(name) == nullptr) setenv(name, "1", 0);
  }
}

}  // namespace

webview::WebOptions web_options() {
  webview::WebOptions options;
  options.trusted_cert_file = std::string(build::trusted_cert_file);
  std::istringstream hosts{std::string(build::trusted_cert_hosts)};
  for (std::string host; hosts >> host;) options.trusted_cert_hosts.push_back(host);
  options.mock_capture_devices = build::mock_capture_devices;
  return options;
}

void run_shell(int argc, char** argv) {
  webview::mark_stage("main");
  webview::AppContext context = build_context();
  webview::mark_stage("app-context");
  std::vector<std::string> args(argv, argv + argc);
  handle_signin_flags(args);
  apply_webkit_defaults();
  auto inputs = std::make_shared<StartupInputs>(StartupInputs{display_name_for_locale(), choose_start_url(args), {}});

  auto app = webview::Builder(std::move(context))
                 .invoke_handler(dispatch_page_command)
                 .on_window_system([inputs] { inputs->first_page = start_hand_off(inputs->start_url); })
                 .setup([inputs](webview::AppHandle handle) { return setup_shell(*inputs, handle); })
                 .plugins(webview::all_plugins())
                 .web_options(web_options())
                 .prepare_first_view()
                 .build();
  if (!app) {
    std::fprintf(stderr, "error while running vamro desktop shell: %s\n", app.error().c_str());
    std::exit(1);
  }
  app.value()->run();
}

}  // namespace vamro
