// A small program on the window layer, for the ways a run ends:
//   exit_probe code N  — another thread asks the loop to end with code N
//   exit_probe close   — the only window closes; the run ends with 0
//   exit_probe early N — the setup hook itself asks for the exit, before the
//                        loop runs; the run ends with N
//   exit_probe early-worker N — as early, asked from another thread that the
//                        setup hook waits for
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app.hpp"
#include "app_context.hpp"
#include "plugins.hpp"

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  auto built = webview::Builder(vamro::build_app_context(vamro::make_asset_table()))
                   .setup([&](webview::AppHandle app) -> webview::Status {
                     auto window = webview::WebviewWindowBuilder(app, "main", webview::StartTarget::asset("index.html"))
                                       .build();
                     if (!window) return std::move(window).take_error();
                     if (mode == "code" && argc > 2) {
                       int code = std::atoi(argv[2]);
                       std::thread([app, code] {
                         std::this_thread::sleep_for(std::chrono::milliseconds(300));
                         app->exit(code);
                       }).detach();
                     } else if (mode == "close") {
                       auto w = window.value();
                       std::thread([w] {
                         std::this_thread::sleep_for(std::chrono::milliseconds(300));
                         (void)w->close();
                       }).detach();
                     } else if (mode == "early" && argc > 2) {
                       app->exit(std::atoi(argv[2]));
                     } else if (mode == "early-worker" && argc > 2) {
                       int code = std::atoi(argv[2]);
                       std::thread([app, code] { app->exit(code); }).join();
                     } else {
                       return webview::fail("usage: exit_probe code N | close | early N | early-worker N");
                     }
                     return webview::success();
                   })
                   .build();
  if (!built) return 99;
  built.value()->run();
}
