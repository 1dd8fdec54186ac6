// A small program on the window layer, for the ways a run ends:
//   exit_probe code N  — another thread asks the loop to end with code N
//   exit_probe close   — the only window closes; the run ends with 0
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
                     } else {
                       return webview::fail("usage: exit_probe code N | close");
                     }
                     return webview::success();
                   })
                   .build();
  if (!built) return 99;
  built.value()->run();
}
