// "event": a page listens for, stops listening for and sends events, to every
// window or to one by its label.
#include "family_helpers.hpp"
#include "plugins.hpp"

namespace webview {

namespace {

class EventPlugin : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  // Returns true once the call has been answered, a rejection inside VM_ARG included, and false
  // only for a command that is not of this family.
  bool handle(std::string_view command, Invoke& invoke) override {
    const std::string& cmd = invoke.command;
    if (command == "listen") {
      VM_ARG(event, arg_required_text(cmd, invoke.body, "event"));
      VM_ARG(handler, arg_unsigned(cmd, invoke.body, "handler"));
      VM_ARG(window, invoke.calling_window());
      // VM_ARG stops a failed read, but an absent handler comes back as an empty optional and has
      // to be refused here.
      if (!handler.value()) {
        invoke.resolver.reject(invalid_arg_text(cmd, "handler", "missing required key"));
        return true;
      }
      if (!valid_event_name(*event)) {
        invoke.resolver.reject("invalid event name `" + *event + "` for command `" + cmd + "`");
        return true;
      }
      invoke.app->add_listener(window.value()->id(), *event, *handler.value());
      // The handler number doubles as the event id: a page that listened with handler 7 gets 7
      // back and passes it as eventId to unlisten.
      invoke.resolver.resolve(Json(*handler.value()));
      return true;
    }
    if (command == "unlisten") {
      VM_ARG(event, arg_required_text(cmd, invoke.body, "event"));
      VM_ARG(id, arg_unsigned(cmd, invoke.body, "eventId"));
      VM_ARG(window, invoke.calling_window());
      // Without an eventId nothing is removed, yet the call still resolves.
      if (id.value()) invoke.app->remove_listener(window.value()->id(), *event, *id.value());
      invoke.resolver.resolve(Json());
      return true;
    }
    if (command == "emit" || command == "emit_to") {
      bool to_one = command == "emit_to";
      std::string target;
      if (to_one) {
        VM_ARG(t, arg_required_text(cmd, invoke.body, "target"));
        // VM_ARG declares its variable inside this block, so the text is moved out to outlive it.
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

}  // namespace

std::unique_ptr<Plugin> event_plugin() { return std::make_unique<EventPlugin>(); }

}  // namespace webview
