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

void mark_main_thread() {
  // Owning the default context for the rest of the run keeps every other
  // thread's work queued for this one, even before and after the loop runs.
  g_main_context_acquire(g_main_context_default());
  main_id = std::this_thread::get_id();
}

bool on_main_thread() { return main_id.load() == std::this_thread::get_id(); }

void run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  // An idle source, never g_main_context_invoke: that one runs the function
  // on the calling thread whenever no thread owns the context.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(fn)), destroy_fn);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace webview
