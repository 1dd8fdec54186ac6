// "app": what the application is (name, version, identifier) and what this
// desktop supports.
#include "family_helpers.hpp"
#include "plugins.hpp"

namespace webview {

namespace {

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

}  // namespace

std::unique_ptr<Plugin> app_plugin() { return std::make_unique<AppPlugin>(); }

}  // namespace webview
