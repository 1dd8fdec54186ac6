#include "main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace webview {

namespace {

std::atomic<std::thread::id> main_id{};

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { main_id = std::this_thread::get_id(); }

bool on_main_thread() { return main_id.load() == std::this_thread::get_id(); }

void run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_once,
                             new std::function<void()>(std::move(fn)), destroy_fn);
}

}  // namespace webview
