#include "signin/signout_watch.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "net/signin_dir.hpp"
#include "net/signin_log.hpp"
#include "main_thread.hpp"
#include "net/signin_enabled.hpp"
#include "runtime.hpp"
#include "signin/shell_settings.hpp"
#include "url.hpp"

namespace vamro {

namespace {

constexpr auto kPeriod = std::chrono::milliseconds(1500);

// Whether the web view still exists; its address itself is not needed.
bool reachable(const webview::WebviewWindow& view) { return view.is_open(); }

}  // namespace

bool check_signed_out_elsewhere(const webview::WebviewWindow& view, const std::string& address) {
  const int64_t marker = signin::read_signed_out_at(signin::signin_dir());
  std::atomic<int64_t>& last_seen = last_seen_signed_out_at();
  // A load and a swap, not a compare-and-swap: two overlapping checks may
  // both act on one marker, which only clears the page twice.
  if (marker > last_seen.load()) {
    last_seen.exchange(marker);
    signin::log_line("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    auto url = webview::parse_url(address);
    if (webview::on_main_thread()) {
      // The clear ends later, in the network process, and the page must not
      // come back with its old cookies: a pool thread waits for the clear,
      // then loads the address.
      std::shared_ptr<const webview::WebviewWindow> keep = view.shared_from_this();
      webview::Runtime::get().spawn_blocking_raw([keep, url] {
        (void)keep->clear_browsing_data();
        if (url) (void)keep->navigate(*url);
      });
      return reachable(view);
    }
    (void)view.clear_browsing_data();  // waits off the main thread
    if (url) return view.navigate(*url).ok();
  }
  return reachable(view);
}

void on_main_window_event(const webview::WindowEvent& event, const webview::WebviewWindow& view,
                          const std::string& address) {
  if (event.kind == webview::WindowEvent::Kind::focused) (void)check_signed_out_elsewhere(view, address);
}

void signout_watch_loop(std::shared_ptr<webview::WebviewWindow> view, std::string address) {
  do {
    std::this_thread::sleep_for(kPeriod);
  } while (check_signed_out_elsewhere(*view, address));
}

void start_sign_out_watch(const std::shared_ptr<webview::WebviewWindow>& main_window, const std::string& start_url) {
  if (!signin::shared_signin_enabled()) return;
  std::weak_ptr<webview::WebviewWindow> listener_view = main_window;
  main_window->on_window_event([listener_view, address = start_url](const webview::WindowEvent& event) {
    if (auto view = listener_view.lock()) on_main_window_event(event, *view, address);
  });
  try {
    std::thread(signout_watch_loop, main_window, start_url).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "unable to start the sign-out watch: %s\n", e.what());
    std::abort();
  }
}

}  // namespace vamro
