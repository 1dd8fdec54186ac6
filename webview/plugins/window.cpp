// "window": what a page may read about its window and the screens, and the
// one change it may ask for, toggling maximize. Sizes and positions are in
// physical pixels.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>

#include "family_helpers.hpp"
#include "gobject.hpp"
#include "plugins.hpp"

namespace webview {

namespace {

using family::position_json;
using family::size_json;
using family::target_window;

// Answers questions about a window and the screens, and toggles maximize. The handler works in
// groups: the label list and the unsupported names need no window, the screen commands use the
// target window to reach its display, and the rest must appear in kQueries before the window is
// looked up. That last group fills one answer, resolved at the end. GTK reports logical pixels, so
// coordinates are multiplied by a scale factor on the way out: a monitor's own for its rectangles,
// the window's for window and cursor values.
int scale_of(NativeWindow& n) { return gtk_widget_get_scale_factor(GTK_WIDGET(n.window)); }

// Widening to 64 bits comes before the multiplication, so large coordinates don't overflow. A
// width of 1920 at scale 2 becomes 3840.
Json rectangle_json(const GdkRectangle& r, int scale) {
  return Json{{"position", position_json(int64_t(r.x) * scale, int64_t(r.y) * scale)},
              {"size", size_json(int64_t(r.width) * scale, int64_t(r.height) * scale)}};
}

// No monitor gives a default Json, so callers can pass on GDK's null pointers unchecked.
Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return Json();
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  // The work area leaves out space taken by panels and docks, where the desktop reports it; the
  // geometry is the whole monitor.
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  // Built only to be taken apart: position and size go at the top level of the result, while the
  // work area keeps the nested form.
  Json m = rectangle_json(geometry, scale);
  Json out = Json::object();
  // The model may be null, and a null char pointer must not reach the Json constructor.
  out["name"] = model ? Json(model) : Json();
  out["position"] = m["position"];
  out["size"] = m["size"];
  out["scaleFactor"] = scale;
  out["workArea"] = rectangle_json(work, scale);
  return out;
}

GdkDisplay* display_of(NativeWindow& n) { return gtk_widget_get_display(GTK_WIDGET(n.window)); }

// A widget has no GdkWindow until it is realized. Zero means no flags, so is_always_on_top is then
// false.
GdkWindowState state_of(NativeWindow& n) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(n.window));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// Dark if the application preference is set, or else if the theme name ends in one of three exact
// suffixes: "Adwaita-dark" is dark, "Adwaita" is light. The match is case-sensitive.
bool prefers_dark(GtkWidget* widget) {
  GtkSettings* settings = gtk_widget_get_settings(widget);
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
  // g_object_get hands over a copy of the theme name. Taking ownership before the first return
  // frees it on each path.
  GCharPtr owned(theme);
  if (dark) return true;
  if (!theme) return false;
  std::string_view name(theme);
  return name.ends_with("-dark") || name.ends_with(":dark") || name.ends_with("-Dark");
}

class WindowPlugin : public Plugin {
 public:
  std::string_view name() const override { return "window"; }

  bool handle(std::string_view command, Invoke& invoke) override {
    const std::string& cmd = invoke.command;
    if (command == "get_all_windows") {
      Json labels = Json::array();
      for (const auto& w : invoke.app->windows()) labels.push_back(w->label());
      invoke.resolver.resolve(labels);
      return true;
    }
    // Returning true after the rejection marks these names as known, unlike the false given for
    // unknown commands.
    if (command == "activity_name" || command == "scene_identifier") {
      invoke.resolver.reject("not supported on this platform");
      return true;
    }
    if (command == "available_monitors" || command == "primary_monitor" || command == "cursor_position" ||
        command == "monitor_from_point") {
      VM_ARG(window, target_window(invoke));
      GdkDisplay* display = display_of(*window.value());
      if (command == "available_monitors") {
        Json list = Json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
          list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        }
        invoke.resolver.resolve(list);
      } else if (command == "primary_monitor") {
        // GDK may have no primary monitor to report; monitor_json turns that into a default Json.
        invoke.resolver.resolve(monitor_json(gdk_display_get_primary_monitor(display)));
      } else if (command == "cursor_position") {
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        // A seat can lack a pointer, so this must be checked before asking for a position.
        if (!pointer) {
          invoke.resolver.reject("no pointer device");
          return true;
        }
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        int scale = scale_of(*window.value());
        invoke.resolver.resolve(position_json(int64_t(x) * scale, int64_t(y) * scale));
      } else {
        VM_ARG(x, arg_required_number(cmd, invoke.body, "x"));
        VM_ARG(y, arg_required_number(cmd, invoke.body, "y"));
        // Physical pixels in, each monitor's own scale to compare.
        Json found;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
          GdkMonitor* m = gdk_display_get_monitor(display, i);
          GdkRectangle g;
          gdk_monitor_get_geometry(m, &g);
          double s = gdk_monitor_get_scale_factor(m);
          // Upper edges are exclusive, so a point on a shared edge doesn't match both neighbours.
          // With g.x 1920, width 1920 and scale 2, x matches from 3840 up to but not including
          // 7680.
          if (*x >= g.x * s && *x < (g.x + g.width) * s && *y >= g.y * s && *y < (g.y + g.height) * s) {
            found = monitor_json(m);
            break;
          }
        }
        // A point outside all monitors resolves with the untouched default Json, not a rejection.
        invoke.resolver.resolve(found);
      }
      return true;
    }

    static const char* const kQueries[] = {
        "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "is_fullscreen",
        "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable",
        "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor", "theme",
        "is_always_on_top", "internal_toggle_maximize"};
    // A new query needs both an entry in the list and a branch below. Without the entry it is
    // refused here; without the branch it resolves with a default Json.
    if (std::none_of(std::begin(kQueries), std::end(kQueries), [&](const char* q) { return command == q; })) {
      return false;
    }
    VM_ARG(window, target_window(invoke));
    NativeWindow& n = *window.value();
    GtkWidget* widget = GTK_WIDGET(n.window);
    // Null until the window is realized, so the branches that use it check first.
    GdkWindow* gdk = gtk_widget_get_window(widget);
    int scale = scale_of(n);
    Json answer;
    if (command == "scale_factor") {
      answer = scale;
    } else if (command == "inner_position") {
      int x = 0, y = 0;
      // Without a GdkWindow the position stays 0, 0.
      if (gdk) gdk_window_get_origin(gdk, &x, &y);
      answer = position_json(int64_t(x) * scale, int64_t(y) * scale);
    } else if (command == "outer_position" || command == "outer_size") {
      GdkRectangle frame{0, 0, 0, 0};
      if (gdk) {
        // Frame extents include the window manager's decorations. The fallback has only GTK's own
        // size, with the position left at 0, 0.
        gdk_window_get_frame_extents(gdk, &frame);
      } else {
        gtk_window_get_size(n.window, &frame.width, &frame.height);
      }
      answer = command == "outer_position" ? position_json(int64_t(frame.x) * scale, int64_t(frame.y) * scale)
                                           : size_json(int64_t(frame.width) * scale, int64_t(frame.height) * scale);
    } else if (command == "inner_size") {
      int w = 0, h = 0;
      gtk_window_get_size(n.window, &w, &h);
      answer = size_json(int64_t(w) * scale, int64_t(h) * scale);
    } else if (command == "is_fullscreen") {
      // This and the next two read fields kept on NativeWindow rather than asking GDK for the
      // state.
      answer = n.fullscreen;
    } else if (command == "is_minimized") {
      answer = n.iconified;
    } else if (command == "is_maximized") {
      answer = n.maximized;
    } else if (command == "is_focused") {
      // gboolean is an int; comparing with FALSE makes the answer a JSON boolean instead of a
      // number.
      answer = gtk_window_has_toplevel_focus(n.window) != FALSE;
    } else if (command == "is_decorated") {
      answer = gtk_window_get_decorated(n.window) != FALSE;
    } else if (command == "is_resizable" || command == "is_maximizable") {
      // GTK has no switch of its own for maximizing: a window that can be
      // resized can be maximized.
      answer = gtk_window_get_resizable(n.window) != FALSE;
    } else if (command == "is_minimizable") {
      // Judged by the type hint: a normal window counts as minimizable, a dialog doesn't.
      answer = gtk_window_get_type_hint(n.window) == GDK_WINDOW_TYPE_HINT_NORMAL;
    } else if (command == "is_closable") {
      answer = gtk_window_get_deletable(n.window) != FALSE;
    } else if (command == "is_visible") {
      // This is the widget's show or hide flag; a window covered by others still counts as
      // visible.
      answer = gtk_widget_get_visible(widget) != FALSE;
    } else if (command == "is_enabled") {
      answer = gtk_widget_get_sensitive(widget) != FALSE;
    } else if (command == "title") {
      const char* t = gtk_window_get_title(n.window);
      // GTK returns null when no title was set; the answer is then empty text.
      answer = t ? t : "";
    } else if (command == "current_monitor") {
      answer = gdk ? monitor_json(gdk_display_get_monitor_at_window(display_of(n), gdk)) : Json();
    } else if (command == "theme") {
      answer = prefers_dark(widget) ? "dark" : "light";
    } else if (command == "is_always_on_top") {
      answer = (state_of(n) & GDK_WINDOW_STATE_ABOVE) != 0;
    } else if (command == "internal_toggle_maximize") {
      // A window that can't be resized is left alone, yet the command still resolves. GTK only
      // passes the request to the window manager, so the new state may not be in effect when the
      // answer goes out.
      if (gtk_window_get_resizable(n.window)) {
        if (n.maximized) {
          gtk_window_unmaximize(n.window);
        } else {
          gtk_window_maximize(n.window);
        }
      }
    }
    invoke.resolver.resolve(answer);
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> window_plugin() { return std::make_unique<WindowPlugin>(); }

}  // namespace webview
