// "resources": closing a resource a page made. What only it held goes with it.
#include "family_helpers.hpp"
#include "plugins.hpp"

namespace webview {

namespace {

class ResourcesPlugin : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }

  bool handle(std::string_view command, Invoke& invoke) override {
    if (command != "close") return false;
    VM_ARG(rid, arg_required_unsigned(invoke.command, invoke.body, "rid"));
    VM_ARG(closed, invoke.app->resources().close(*rid));
    invoke.resolver.resolve(Json());
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> resources_plugin() { return std::make_unique<ResourcesPlugin>(); }

}  // namespace webview
