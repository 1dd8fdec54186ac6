#include <exception>

#include "app_core.hpp"

namespace webview {

namespace {

// A family's command ("event:emit"), or the application's handler.
void route(Application::Core& core, Invoke& invoke) {
  const std::string& command = invoke.command;
  if (auto colon = command.find(':'); colon != std::string::npos) {
    std::string family = command.substr(0, colon);
    auto plugin = core.plugins.find(family);
    if (plugin == core.plugins.end()) {
      invoke.resolver.reject("plugin " + family + " not found");
    } else if (!plugin->second->handle(std::string_view(command).substr(colon + 1), invoke)) {
      invoke.resolver.reject("command " + command + " not found");
    }
    return;
  }
  if (!core.handler || !core.handler(invoke)) invoke.resolver.reject("command " + command + " not found");
}

}  // namespace

void Application::Core::dispatch(NativeWindow& from, std::string command, Body body, Resolver resolver) {
  // Who calls is the document committed now; the call keeps that record, so
  // later checks judge the same document even after the window moves on.
  const Url* page = from.committed_url ? &*from.committed_url : nullptr;
  Caller caller{from.label, from.label, page, page && is_local_page(*page)};
  if (!acl_allows(app.context().permissions, command, caller)) {
    resolver.reject(acl_refusal(command));
    return;
  }
  Invoke invoke{command, std::move(body), from.handle, app.handle(), resolver, from.committed_url, from.document};
  try {
    route(*this, invoke);
  } catch (const std::exception& e) {
    resolver.reject("command " + command + " failed: " + e.what());
  } catch (...) {
    resolver.reject("command " + command + " failed");
  }
}

}  // namespace webview
