#include <webkit2/webkit2.h>

#include "app_core.hpp"
#include "main_thread.hpp"

namespace webview {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

// Listeners belong to one document of a window: a new commit clears them.
void Application::Core::add_listener(uint64_t window_id, std::string event, uint64_t handler) {
  if (NativeWindow* n = native(window_id)) n->listeners.emplace(std::move(event), handler);
}

void Application::Core::remove_listener(uint64_t window_id, std::string_view event, uint64_t handler) {
  NativeWindow* n = native(window_id);
  if (!n) return;
  auto [begin, end] = n->listeners.equal_range(event);
  for (auto it = begin; it != end;) {
    it = it->second == handler ? n->listeners.erase(it) : std::next(it);
  }
}

Status Application::Core::deliver(std::string_view target, std::string_view event, std::string payload_json) {
  if (!valid_event_name(event)) return fail("invalid event name `" + std::string(event) + "`");
  if (!Json::accept(payload_json)) return fail("the payload of event " + std::string(event) + " is not JSON");
  run_on_main([this, target = std::string(target), event = std::string(event), payload = std::move(payload_json)] {
    std::string name = Json(event).dump();
    for (auto& [id, n] : windows) {
      if (!target.empty() && n->label != target) continue;
      Json ids = Json::array();
      auto [begin, end] = n->listeners.equal_range(event);
      for (auto it = begin; it != end; ++it) ids.push_back(it->second);
      if (ids.empty()) continue;
      std::string script =
          "window.__VM_IPC__&&window.__VM_IPC__.deliver(" + name + "," + payload + "," + ids.dump() + ");";
      webkit_web_view_evaluate_javascript(n->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
  return success();
}

Status Application::emit(std::string_view event, std::string payload_json) {
  return core_->deliver("", event, std::move(payload_json));
}

Status Application::emit_to(std::string_view target, std::string_view event, std::string payload_json) {
  if (target.empty()) return fail("an event target must name a window");
  return core_->deliver(target, event, std::move(payload_json));
}

void Application::add_listener(uint64_t window_id, std::string event, uint64_t handler) {
  core_->add_listener(window_id, std::move(event), handler);
}

void Application::remove_listener(uint64_t window_id, std::string_view event, uint64_t handler) {
  core_->remove_listener(window_id, event, handler);
}

}  // namespace webview
