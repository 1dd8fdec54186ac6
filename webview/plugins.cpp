#include "plugins.hpp"

#include "main_thread.hpp"

namespace webview {

namespace {

// Reads each key in turn; the first failure rejects the call.
#define VM_ARG(var, expr)                              \
  auto var = (expr);                                   \
  if (!var) {                                          \
    invoke.resolver.reject(var.error());               \
    return true;                                       \
  }

class EventPlugin : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  bool handle(std::string_view command, Invoke& invoke) override {
    const std::string& cmd = invoke.command;
    if (command == "listen") {
      VM_ARG(event, arg_required_text(cmd, invoke.body, "event"));
      VM_ARG(handler, arg_unsigned(cmd, invoke.body, "handler"));
      VM_ARG(window, invoke.calling_window());
      if (!handler.value()) {
        invoke.resolver.reject(invalid_arg_text(cmd, "handler", "missing required key"));
        return true;
      }
      if (!valid_event_name(*event)) {
        invoke.resolver.reject("invalid event name `" + *event + "` for command `" + cmd + "`");
        return true;
      }
      invoke.app->add_listener(window.value()->id(), *event, *handler.value());
      invoke.resolver.resolve(Json(*handler.value()));
      return true;
    }
    if (command == "unlisten") {
      VM_ARG(event, arg_required_text(cmd, invoke.body, "event"));
      VM_ARG(id, arg_unsigned(cmd, invoke.body, "eventId"));
      VM_ARG(window, invoke.calling_window());
      if (id.value()) invoke.app->remove_listener(window.value()->id(), *event, *id.value());
      invoke.resolver.resolve(Json());
      return true;
    }
    if (command == "emit" || command == "emit_to") {
      bool to_one = command == "emit_to";
      std::string target;
      if (to_one) {
        VM_ARG(t, arg_required_text(cmd, invoke.body, "target"));
        target = std::move(*t);
      }
      VM_ARG(event, arg_required_text(cmd, invoke.body, "event"));
      VM_ARG(payload, arg_json(cmd, invoke.body, "payload"));
      Status sent = to_one ? invoke.app->emit_to(target, *event, payload->dump())
                           : invoke.app->emit(*event, payload->dump());
      if (sent) {
        invoke.resolver.resolve(Json());
      } else {
        invoke.resolver.reject(sent.error());
      }
      return true;
    }
    return false;
  }

};

class AppPlugin : public Plugin {
 public:
  std::string_view name() const override { return "app"; }

  bool handle(std::string_view command, Invoke& invoke) override {
    const AppContext& context = invoke.app->context();
    if (command == "name") {
      invoke.resolver.resolve(Json(context.package.name));
    } else if (command == "version") {
      invoke.resolver.resolve(Json(context.package.version.text()));
    } else if (command == "identifier") {
      invoke.resolver.resolve(Json(context.config.identifier));
    } else if (command == "framework_version") {
      invoke.resolver.resolve(Json(kLayerVersion));
    } else if (command == "bundle_type") {
      // The program does not know how it was packaged.
      invoke.resolver.resolve(Json());
    } else if (command == "supports_multiple_windows") {
      invoke.resolver.resolve(Json(true));
    } else if (command == "register_listener" || command == "remove_listener") {
      // This desktop raises no application-level events of its own.
      VM_ARG(event, arg_required_text(invoke.command, invoke.body, "event"));
      invoke.resolver.resolve(Json());
    } else {
      return false;
    }
    return true;
  }
};

#undef VM_ARG

}  // namespace

std::unique_ptr<Plugin> event_plugin() { return std::make_unique<EventPlugin>(); }
std::unique_ptr<Plugin> app_plugin() { return std::make_unique<AppPlugin>(); }

std::vector<std::unique_ptr<Plugin>> all_plugins() {
  std::vector<std::unique_ptr<Plugin>> out;
  out.push_back(path_plugin());
  out.push_back(event_plugin());
  out.push_back(window_plugin());
  out.push_back(webview_plugin());
  out.push_back(app_plugin());
  out.push_back(resources_plugin());
  out.push_back(image_plugin());
  out.push_back(menu_plugin());
  return out;
}

}  // namespace webview
