// "webview": the web views (one per window, with the window's label), where
// each sits in its window and how big it is, and the web inspector.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "family_helpers.hpp"
#include "plugins.hpp"

namespace webview {

namespace {

using family::position_json;
using family::size_json;

// The web view named by `label`, or the caller's.
Result<NativeWindow*> target_view(const Invoke& invoke) {
  auto found = family::target_window(invoke);
  if (!found) {
    // The lookup's error is reworded to speak of a webview only when the caller gave a readable
    // label. With no label, or one that can't be read as text, the original error is returned.
    auto label = arg_text(invoke.command, invoke.body, "label");
    if (label && label.value()) return fail("webview `" + *label.value() + "` not found");
  }
  return found;
}

class WebviewPlugin : public Plugin {
 public:
  std::string_view name() const override { return "webview"; }

  // Names outside the set are refused before target_view runs, so an unknown command returns false
  // instead of a lookup error.
  bool handle(std::string_view command, Invoke& invoke) override {
    if (command == "get_all_webviews") {
      Json list = Json::array();
      for (const auto& w : invoke.app->windows()) list.push_back(Json{{"label", w->label()}, {"windowLabel", w->label()}});
      invoke.resolver.resolve(list);
      return true;
    }
    if (command != "webview_position" && command != "webview_size" && command != "internal_toggle_devtools") {
      return false;
    }
    VM_ARG(found, target_view(invoke));
    NativeWindow& n = *found.value();
    GtkWidget* view = GTK_WIDGET(n.view);
    // GTK measures in logical pixels; an offset of 10 at scale 2 is answered as 20. Operands are
    // widened to 64 bits before multiplying, so the product can't overflow an int.
    int scale = gtk_widget_get_scale_factor(view);
    if (command == "webview_position") {
      int x = 0, y = 0;
      // Translation fails when the two widgets can't be related, for instance before they are
      // realized; the answer is then the origin.
      if (!gtk_widget_translate_coordinates(view, GTK_WIDGET(n.window), 0, 0, &x, &y)) x = y = 0;
      invoke.resolver.resolve(position_json(int64_t(x) * scale, int64_t(y) * scale));
    } else if (command == "webview_size") {
      invoke.resolver.resolve(size_json(int64_t(gtk_widget_get_allocated_width(view)) * scale,
                                        int64_t(gtk_widget_get_allocated_height(view)) * scale));
    } else {
      WebKitSettings* settings = webkit_web_view_get_settings(n.view);
      // The inspector needs this setting, so it is switched on before showing. Nothing here
      // switches it off again.
      if (!webkit_settings_get_enable_developer_extras(settings)) webkit_settings_set_enable_developer_extras(settings, TRUE);
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(n.view);
      // A view attached to the inspector is taken to mean it is open, which makes the command a
      // toggle.
      if (webkit_web_inspector_get_web_view(inspector)) {
        webkit_web_inspector_close(inspector);
      } else {
        webkit_web_inspector_show(inspector);
      }
      invoke.resolver.resolve(Json());
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> webview_plugin() { return std::make_unique<WebviewPlugin>(); }

}  // namespace webview
