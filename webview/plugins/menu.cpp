// "menu": menus and their items as resources, shown as GTK menus: popped up
// in a window, or as a menu bar above a window's web view. Choosing an item
// sends the event "menu" with the item's id to the pages of that window.
//
// Resources hold only the menu's description; widgets are made from it
// whenever it is shown, so one menu can be the bar of several windows. The
// model is in menu_model.hpp, the reading of a page's item description and of
// accelerators in menu_items.hpp; this file is the GTK side and the commands.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <iterator>

#include "family_helpers.hpp"
#include "image.hpp"
#include "main_thread.hpp"
#include "menu_model.hpp"
#include "plugins.hpp"

namespace webview {

namespace {

using menu::Kind;
using MenuNode = menu::Node;
using menu::kMaxMenuDepth;
using menu::find_id;
using menu::hold;
using menu::let_go;
using menu::levels_above;
using menu::levels_of;
using menu::kind_name;

// An accelerator as GTK binds it.
struct GtkAccelerator {
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
};

// The key and modifiers of a, when GTK can bind them.
std::optional<GtkAccelerator> gtk_accelerator(const menu::Accelerator& a) {
  GtkAccelerator g;
  constexpr std::pair<unsigned, GdkModifierType> kMasks[] = {{menu::kControl, GDK_CONTROL_MASK},
                                                              {menu::kShift, GDK_SHIFT_MASK},
                                                              {menu::kAlt, GDK_MOD1_MASK},
                                                              {menu::kSuper, GDK_SUPER_MASK}};
  for (auto& [bit, mask] : kMasks) {
    if (a.modifiers & bit) g.mods = GdkModifierType(g.mods | mask);
  }
  if (a.key.size() == 1) {
    g.key = gdk_unicode_to_keyval(g_ascii_tolower(a.key[0]));
  } else {
    g.key = gdk_keyval_from_name(a.key.c_str());
  }
  if (g.key == 0 || g.key == GDK_KEY_VoidSymbol || !gtk_accelerator_valid(g.key, g.mods)) return std::nullopt;
  return g;
}

// The accelerator text spells, when GTK can bind it.
std::optional<menu::Accelerator> bindable_accelerator(std::string_view text) {
  auto a = menu::parse_accelerator(text);
  if (!a || !gtk_accelerator(*a)) return std::nullopt;
  return a;
}

class MenuPlugin;

// What an item widget needs when it is chosen.
struct Activation {
  MenuPlugin* plugin;
  std::weak_ptr<MenuNode> node;
  std::string window;
};

// The menu or item a command names by its `rid`.
struct Target {
  uint64_t rid = 0;
  std::shared_ptr<MenuNode> node;
  std::string rid_text;
};

class MenuPlugin : public Plugin {
 public:
  std::string_view name() const override { return "menu"; }

  Status init(AppHandle app) override {
    app_ = app;
    return success();
  }

  bool handle(std::string_view command, Invoke& invoke) override;

  // The commands, by the table below. Each answers the call.
  bool make(std::string_view command, Invoke& invoke, const Target&);
  bool make_default(std::string_view command, Invoke& invoke, const Target&);
  bool macos_only(std::string_view command, Invoke& invoke, const Target&);
  bool add_items(std::string_view command, Invoke& invoke, const Target& t);
  bool remove(std::string_view command, Invoke& invoke, const Target& t);
  bool remove_at(std::string_view command, Invoke& invoke, const Target& t);
  bool list_items(std::string_view command, Invoke& invoke, const Target& t);
  bool get(std::string_view command, Invoke& invoke, const Target& t);
  bool show_popup(std::string_view command, Invoke& invoke, const Target& t);
  bool set_as_menu(std::string_view command, Invoke& invoke, const Target& t);
  bool text(std::string_view command, Invoke& invoke, const Target& t);
  bool enabled(std::string_view command, Invoke& invoke, const Target& t);
  bool checked(std::string_view command, Invoke& invoke, const Target& t);
  bool set_accelerator(std::string_view command, Invoke& invoke, const Target& t);
  bool set_icon(std::string_view command, Invoke& invoke, const Target& t);

  // Called when an item widget is chosen.
  void activated(GtkMenuItem* widget, Activation& what) {
    auto node = what.node.lock();
    if (!node) return;
    if (node->kind == Kind::check) {
      bool now = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
      if (now != node->checked) {
        node->checked = now;
        // Other bars show the item too; not from inside this widget's signal.
        queue_refresh();
      }
    }
    if (node->kind == Kind::predefined) {
      run_action(node->action, what.window);
      return;
    }
    (void)app_->emit_to(what.window, "menu", Json(node->id).dump());
  }

 private:
  struct Bar {
    GtkWidget* widget = nullptr;
    GtkAccelGroup* accel = nullptr;
  };

  AppHandle app_;
  std::shared_ptr<MenuNode> app_menu_;
  std::map<uint64_t, std::shared_ptr<MenuNode>> window_menus_;
  std::map<uint64_t, Bar> bars_;
  uint64_t next_id_ = 1;
  bool refresh_queued_ = false;
  bool watching_ = false;

  std::string make_id() { return "menu-item-" + std::to_string(next_id_++); }

  static Status container(const MenuNode& n, uint64_t rid) {
    if (!n.holds_items()) return fail("resource id " + std::to_string(rid) + " is not a menu");
    return success();
  }

  Json describe(ResourceTable& table, const std::shared_ptr<MenuNode>& node) {
    // An item keeps its id while it has one; one whose id was closed but
    // that a menu still holds gets a new one.
    return Json{{"rid", table.add(node)}, {"id", node->id}, {"kind", kind_name(node->kind)}};
  }

  Result<std::vector<std::shared_ptr<MenuNode>>> item_list(Invoke& invoke, ResourceTable& table, MenuNode& into,
                                                           const char* key) {
    auto rids = required_arg(invoke.command, key, arg_unsigned_list(invoke.command, invoke.body, key));
    if (!rids) return std::move(rids).take_error();
    std::vector<std::shared_ptr<MenuNode>> items;
    for (uint64_t rid : rids.value()) {
      auto item = table.get<MenuNode>(rid, "a menu item");
      if (!item) return std::move(item).take_error();
      if (item.value()->kind == Kind::menu) return fail("resource id " + std::to_string(rid) + " is a menu, not a menu item");
      auto above = levels_above(into, item.value().get());
      if (!above) return fail("resource id " + std::to_string(rid) + " would hold itself");
      if (*above + levels_of(*item.value()) > kMaxMenuDepth) {
        return fail("resource id " + std::to_string(rid) + " would put items more than " +
                    std::to_string(kMaxMenuDepth) + " levels deep in a menu");
      }
      items.push_back(item.value());
    }
    return items;
  }

  static Result<std::optional<menu::Accelerator>> accelerator_of(const std::string& command,
                                                                 const std::optional<std::string>& text) {
    if (!text) return std::optional<menu::Accelerator>();
    auto a = bindable_accelerator(*text);
    if (!a) return fail(menu::not_an_accelerator(command, *text));
    return a;
  }

  static Result<std::shared_ptr<Image>> icon_of(Invoke& invoke, ResourceTable& table, const char* key) {
    auto rid = arg_unsigned(invoke.command, invoke.body, key);
    if (!rid) return std::move(rid).take_error();
    if (!rid.value()) return std::shared_ptr<Image>();
    return table.get<Image>(*rid.value(), kImageKind);
  }

  Result<std::shared_ptr<MenuNode>> make_node(Invoke& invoke) {
    const std::string& cmd = invoke.command;
    const Body& body = invoke.body;
    auto read = menu::read_item_description(cmd, body);
    if (!read) return std::move(read).take_error();
    menu::ItemDescription& d = read.value();
    // The reader knows the spelling; only GTK knows which keys it binds.
    if (d.accelerator && !gtk_accelerator(*d.accelerator)) return fail(menu::not_an_accelerator(cmd, *d.accelerator_text));
    auto node = std::make_shared<MenuNode>();
    node->kind = d.kind;
    node->id = d.id ? std::move(*d.id) : make_id();
    node->text = std::move(d.text);
    node->enabled = d.enabled;
    node->checked = d.checked;
    node->accelerator = std::move(d.accelerator);
    ResourceTable& table = invoke.app->resources();
    auto icon = icon_of(invoke, table, "icon");
    if (!icon) return std::move(icon).take_error();
    node->icon = std::move(icon.value());
    if (node->holds_items() && json_get(body, "items")) {
      auto items = item_list(invoke, table, *node, "items");
      if (!items) return std::move(items).take_error();
      hold(node, 0, items.value());
    }
    return node;
  }

  std::shared_ptr<MenuNode> predefined(const char* text, const char* action, const char* accelerator = nullptr) {
    auto node = std::make_shared<MenuNode>();
    node->kind = Kind::predefined;
    node->id = make_id();
    node->text = text;
    node->action = action;
    if (accelerator) node->accelerator = bindable_accelerator(accelerator);
    return node;
  }

  std::shared_ptr<MenuNode> submenu(const char* text, std::vector<std::shared_ptr<MenuNode>> items) {
    auto node = std::make_shared<MenuNode>();
    node->kind = Kind::submenu;
    node->id = make_id();
    node->text = text;
    hold(node, 0, items);
    return node;
  }

  // A File and an Edit menu whose items act on the window they are in.
  std::shared_ptr<MenuNode> default_menu() {
    auto separator = std::make_shared<MenuNode>();
    separator->kind = Kind::separator;
    separator->id = make_id();
    auto menu = std::make_shared<MenuNode>();
    menu->kind = Kind::menu;
    menu->id = make_id();
    hold(menu, 0, {
        submenu("File", {predefined("Close Window", "close_window", "Ctrl+W"), predefined("Quit", "quit", "Ctrl+Q")}),
        submenu("Edit", {predefined("Undo", "undo", "Ctrl+Z"), predefined("Redo", "redo", "Ctrl+Shift+Z"), separator,
                         predefined("Cut", "cut", "Ctrl+X"), predefined("Copy", "copy", "Ctrl+C"),
                         predefined("Paste", "paste", "Ctrl+V"), predefined("Select All", "select_all", "Ctrl+A")}),
    });
    return menu;
  }

  void run_action(const std::string& action, const std::string& label) {
    auto handle = app_->get_window(label);
    NativeWindow* n = handle ? app_->core().native(handle->id()) : nullptr;
    if (action == "quit") {
      app_->exit(0);
      return;
    }
    if (!n) return;
    if (action == "close_window") {
      // Not from inside the signal of a widget of the closing window.
      run_on_main([app = app_, label] {
        auto window = app->get_window(label);
        if (window) (void)window->close();
      });
      return;
    }
    static const std::pair<const char*, const char*> kEditing[] = {
        {"undo", WEBKIT_EDITING_COMMAND_UNDO}, {"redo", WEBKIT_EDITING_COMMAND_REDO},
        {"cut", WEBKIT_EDITING_COMMAND_CUT},   {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
    for (auto& [name, editing] : kEditing) {
      if (action == name) webkit_web_view_execute_editing_command(n->view, editing);
    }
  }

  // Widgets from the description.
  GtkWidget* build_menu(const MenuNode& menu, const std::string& window, GtkAccelGroup* accel, int depth) {
    GtkWidget* shell = gtk_menu_new();
    if (accel) gtk_menu_set_accel_group(GTK_MENU(shell), accel);
    for (const auto& item : menu.items) {
      if (GtkWidget* w = build_item(item, window, accel, depth + 1)) gtk_menu_shell_append(GTK_MENU_SHELL(shell), w);
    }
    return shell;
  }

  GtkWidget* build_item(const std::shared_ptr<MenuNode>& node, const std::string& window, GtkAccelGroup* accel,
                        int depth) {
    if (depth > kMaxMenuDepth) return nullptr;
    GtkWidget* item = nullptr;
    switch (node->kind) {
      case Kind::separator:
        return gtk_separator_menu_item_new();
      case Kind::check:
        item = gtk_check_menu_item_new_with_label(node->text.c_str());
        // Before the handler: setting the state activates the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
        break;
      case Kind::icon: {
        item = gtk_menu_item_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        if (node->icon) {
          auto pixbuf = pixbuf_of(*node->icon);
          GObjectPtr<GdkPixbuf> small(gdk_pixbuf_scale_simple(pixbuf.get(), 16, 16, GDK_INTERP_BILINEAR));
          gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(small.get()), FALSE, FALSE, 0);
        }
        GtkWidget* label = gtk_accel_label_new(node->text.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
        gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(item), box);
        break;
      }
      default:
        item = gtk_menu_item_new_with_label(node->text.c_str());
        break;
    }
    gtk_widget_set_sensitive(item, node->enabled);
    if (node->kind == Kind::submenu) {
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(*node, window, accel, depth));
      return item;
    }
    // Only bindable accelerators are kept.
    if (auto bound = node->accelerator ? gtk_accelerator(*node->accelerator) : std::nullopt) {
      if (accel) {
        gtk_widget_add_accelerator(item, "activate", accel, bound->key, bound->mods, GTK_ACCEL_VISIBLE);
      } else if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); label && GTK_IS_ACCEL_LABEL(label)) {
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), bound->key, bound->mods);
      }
    }
    g_signal_connect_data(
        item, "activate",
        G_CALLBACK(+[](GtkMenuItem* widget, gpointer data) {
          auto* what = static_cast<Activation*>(data);
          what->plugin->activated(widget, *what);
        }),
        new Activation{this, node, window}, [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
        GConnectFlags(0));
    return item;
  }

  Status popup(NativeWindow& n, const std::shared_ptr<MenuNode>& menu, std::optional<std::pair<double, double>> at) {
    GtkWidget* shell = build_menu(*menu, n.label, nullptr, 0);
    gtk_widget_show_all(shell);
    gtk_menu_attach_to_widget(GTK_MENU(shell), GTK_WIDGET(n.window), nullptr);
    // Gone once closed; later, as the chosen item's signal comes after this one.
    g_signal_connect(shell, "deactivate", G_CALLBACK(+[](GtkMenuShell* s, gpointer) {
                       g_idle_add(
                           [](gpointer w) {
                             gtk_widget_destroy(GTK_WIDGET(w));
                             return G_SOURCE_REMOVE;
                           },
                           s);
                     }),
                     nullptr);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(n.window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(shell)));
    if (!gdk || !pointer) {
      gtk_widget_destroy(shell);
      return fail("the menu cannot be shown in window `" + n.label + "`");
    }
    GdkRectangle rect{0, 0, 1, 1};
    if (at) {
      double scale = gtk_widget_get_scale_factor(GTK_WIDGET(n.window));
      rect.x = static_cast<int>(at->first / scale);
      rect.y = static_cast<int>(at->second / scale);
    } else {
      gdk_window_get_device_position(gdk, pointer, &rect.x, &rect.y, nullptr);
    }
    // A page's call is no input event; the menu needs one to take the pointer.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(gdk));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.x = rect.x;
    trigger->button.y = rect.y;
    gdk_event_set_device(trigger, pointer);
    gtk_menu_popup_at_rect(GTK_MENU(shell), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
    if (!gtk_widget_get_visible(shell)) {
      gtk_widget_destroy(shell);
      return fail("the menu cannot be shown in window `" + n.label + "`");
    }
    return success();
  }

  void changed(Invoke& invoke) {
    refresh();
    invoke.resolver.resolve(Json());
  }

  void queue_refresh() {
    if (refresh_queued_) return;
    refresh_queued_ = true;
    g_idle_add(
        [](gpointer data) {
          auto* self = static_cast<MenuPlugin*>(data);
          self->refresh_queued_ = false;
          self->refresh();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // Windows that open later get the application menu when they are shown.
  void watch_new_windows() {
    if (watching_) return;
    watching_ = true;
    g_signal_add_emission_hook(
        g_signal_lookup("show", GTK_TYPE_WIDGET), 0,
        [](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
          auto* self = static_cast<MenuPlugin*>(data);
          GObject* shown = static_cast<GObject*>(g_value_get_object(&values[0]));
          if (GTK_IS_WINDOW(shown) && self->app_menu_) self->queue_refresh();
          return TRUE;
        },
        this, nullptr);
  }

  // Puts each window's menu bar in place: its own menu, or the application's.
  void refresh() {
    std::map<uint64_t, std::shared_ptr<MenuNode>> wanted;
    for (const auto& handle : app_->windows()) {
      if (!app_->core().native(handle->id())) continue;
      auto own = window_menus_.find(handle->id());
      auto menu = own != window_menus_.end() ? own->second : app_menu_;
      if (menu) wanted[handle->id()] = menu;
    }
    // Windows that closed took their bars with them.
    std::erase_if(window_menus_, [&](const auto& e) { return !app_->core().native(e.first); });
    for (auto it = bars_.begin(); it != bars_.end();) {
      NativeWindow* n = app_->core().native(it->first);
      if (n) {
        gtk_window_remove_accel_group(n->window, it->second.accel);
        gtk_widget_destroy(it->second.widget);
      }
      g_object_unref(it->second.accel);
      it = bars_.erase(it);
    }
    for (const auto& [id, menu] : wanted) {
      NativeWindow* n = app_->core().native(id);
      if (!n || !n->box) continue;
      Bar bar;
      bar.accel = gtk_accel_group_new();
      bar.widget = gtk_menu_bar_new();
      for (const auto& item : menu->items) {
        if (GtkWidget* w = build_item(item, n->label, bar.accel, 1)) gtk_menu_shell_append(GTK_MENU_SHELL(bar.widget), w);
      }
      gtk_window_add_accel_group(n->window, bar.accel);
      // Above the web view, which the box holds at its end.
      gtk_box_pack_start(n->box, bar.widget, FALSE, FALSE, 0);
      gtk_widget_show_all(bar.widget);
      bars_[id] = bar;
    }
  }
};

// Sorted by name, as find_menu_command looks them up.
struct MenuCommand {
  std::string_view name;
  bool on_resource;  // names its menu or item by `rid`
  bool (MenuPlugin::*run)(std::string_view command, Invoke& invoke, const Target& t);
};

constexpr MenuCommand kMenuCommands[] = {
    {"append", true, &MenuPlugin::add_items},
    {"create_default", false, &MenuPlugin::make_default},
    {"get", true, &MenuPlugin::get},
    {"insert", true, &MenuPlugin::add_items},
    {"is_checked", true, &MenuPlugin::checked},
    {"is_enabled", true, &MenuPlugin::enabled},
    {"items", true, &MenuPlugin::list_items},
    {"new", false, &MenuPlugin::make},
    {"popup", true, &MenuPlugin::show_popup},
    {"prepend", true, &MenuPlugin::add_items},
    {"remove", true, &MenuPlugin::remove},
    {"remove_at", true, &MenuPlugin::remove_at},
    {"set_accelerator", true, &MenuPlugin::set_accelerator},
    {"set_as_app_menu", true, &MenuPlugin::set_as_menu},
    {"set_as_help_menu_for_nsapp", false, &MenuPlugin::macos_only},
    {"set_as_window_menu", true, &MenuPlugin::set_as_menu},
    {"set_as_windows_menu_for_nsapp", false, &MenuPlugin::macos_only},
    {"set_checked", true, &MenuPlugin::checked},
    {"set_enabled", true, &MenuPlugin::enabled},
    {"set_icon", true, &MenuPlugin::set_icon},
    {"set_text", true, &MenuPlugin::text},
    {"text", true, &MenuPlugin::text},
};

constexpr bool menu_commands_sorted() {
  for (size_t i = 1; i < std::size(kMenuCommands); ++i) {
    if (!(kMenuCommands[i - 1].name < kMenuCommands[i].name)) return false;
  }
  return true;
}
static_assert(menu_commands_sorted(), "the menu command table must stay sorted by name");

const MenuCommand* find_menu_command(std::string_view name) {
  auto end = std::end(kMenuCommands);
  auto it = std::lower_bound(std::begin(kMenuCommands), end, name,
                             [](const MenuCommand& c, std::string_view n) { return c.name < n; });
  return it != end && it->name == name ? &*it : nullptr;
}

bool MenuPlugin::handle(std::string_view command, Invoke& invoke) {
  const MenuCommand* found = find_menu_command(command);
  if (found && !found->on_resource) return (this->*found->run)(command, invoke, Target{});
  // Any other command, known or not, names its menu or item first.
  VM_ARG(rid, arg_required_unsigned(invoke.command, invoke.body, "rid"));
  VM_ARG(node, invoke.app->resources().get<MenuNode>(*rid, "a menu or menu item"));
  if (!found) return false;
  return (this->*found->run)(command, invoke, Target{*rid, node.value(), "resource id " + std::to_string(*rid)});
}

bool MenuPlugin::make(std::string_view, Invoke& invoke, const Target&) {
  VM_ARG(node, make_node(invoke));
  invoke.resolver.resolve(Json{{"rid", invoke.app->resources().add(node.value())}, {"id", node.value()->id}});
  return true;
}

bool MenuPlugin::make_default(std::string_view, Invoke& invoke, const Target&) {
  auto node = default_menu();
  invoke.resolver.resolve(Json{{"rid", invoke.app->resources().add(node)}, {"id", node->id}});
  return true;
}

// Menus that exist only on macOS.
bool MenuPlugin::macos_only(std::string_view, Invoke& invoke, const Target&) {
  invoke.resolver.resolve(Json());
  return true;
}

bool MenuPlugin::add_items(std::string_view command, Invoke& invoke, const Target& t) {
  MenuNode& n = *t.node;
  VM_ARG(menu, container(n, t.rid));
  VM_ARG(items, item_list(invoke, invoke.app->resources(), n, "items"));
  size_t position = command == "prepend" ? 0 : n.items.size();
  if (command == "insert") {
    VM_ARG(at, arg_required_unsigned(invoke.command, invoke.body, "position"));
    position = std::min<uint64_t>(*at, n.items.size());
  }
  hold(t.node, position, *items);
  changed(invoke);
  return true;
}

bool MenuPlugin::remove(std::string_view, Invoke& invoke, const Target& t) {
  MenuNode& n = *t.node;
  VM_ARG(menu, container(n, t.rid));
  VM_ARG(item_rid, arg_required_unsigned(invoke.command, invoke.body, "item"));
  VM_ARG(item, invoke.app->resources().get<MenuNode>(*item_rid, "a menu item"));
  auto it = std::find(n.items.begin(), n.items.end(), item.value());
  if (it == n.items.end()) {
    invoke.resolver.reject("resource id " + std::to_string(*item_rid) + " is not an item of " + t.rid_text);
    return true;
  }
  let_go(n, size_t(it - n.items.begin()));
  changed(invoke);
  return true;
}

bool MenuPlugin::remove_at(std::string_view, Invoke& invoke, const Target& t) {
  MenuNode& n = *t.node;
  VM_ARG(menu, container(n, t.rid));
  VM_ARG(at, arg_required_unsigned(invoke.command, invoke.body, "position"));
  if (*at >= n.items.size()) {
    invoke.resolver.resolve(Json());
    return true;
  }
  auto removed = let_go(n, size_t(*at));
  Json answer = describe(invoke.app->resources(), removed);
  refresh();
  invoke.resolver.resolve(answer);
  return true;
}

bool MenuPlugin::list_items(std::string_view, Invoke& invoke, const Target& t) {
  VM_ARG(menu, container(*t.node, t.rid));
  Json list = Json::array();
  for (const auto& item : t.node->items) list.push_back(describe(invoke.app->resources(), item));
  invoke.resolver.resolve(list);
  return true;
}

bool MenuPlugin::get(std::string_view, Invoke& invoke, const Target& t) {
  VM_ARG(menu, container(*t.node, t.rid));
  VM_ARG(id, arg_required_text(invoke.command, invoke.body, "id"));
  auto found = find_id(*t.node, *id);
  invoke.resolver.resolve(found ? describe(invoke.app->resources(), found) : Json());
  return true;
}

bool MenuPlugin::show_popup(std::string_view, Invoke& invoke, const Target& t) {
  const std::string& cmd = invoke.command;
  VM_ARG(menu, container(*t.node, t.rid));
  VM_ARG(window, family::target_window(invoke));
  VM_ARG(at, arg_json(cmd, invoke.body, "at"));
  std::optional<std::pair<double, double>> position;
  if (!at->is_null()) {
    if (!at->is_object() || !(*at)["x"].is_number() || !(*at)["y"].is_number()) {
      invoke.resolver.reject(invalid_arg_text(cmd, "at", "expected an object with the numbers x and y"));
      return true;
    }
    position = std::make_pair((*at)["x"].get<double>(), (*at)["y"].get<double>());
  }
  VM_ARG(shown, popup(*window.value(), t.node, position));
  invoke.resolver.resolve(Json());
  return true;
}

bool MenuPlugin::set_as_menu(std::string_view command, Invoke& invoke, const Target& t) {
  VM_ARG(menu, container(*t.node, t.rid));
  if (t.node->kind != Kind::menu) {
    invoke.resolver.reject(t.rid_text + " is a submenu, not a menu");
    return true;
  }
  if (command == "set_as_app_menu") {
    app_menu_ = t.node;
    watch_new_windows();
  } else {
    VM_ARG(window, family::target_window(invoke));
    window_menus_[window.value()->id] = t.node;
  }
  changed(invoke);
  return true;
}

// The item commands.
Status with_text(const Target& t) {
  if (!t.node->has_text()) return fail(t.rid_text + " is not a menu item with text");
  return success();
}

bool MenuPlugin::text(std::string_view command, Invoke& invoke, const Target& t) {
  VM_ARG(ok, with_text(t));
  if (command == "text") {
    invoke.resolver.resolve(Json(t.node->text));
    return true;
  }
  VM_ARG(text, arg_required_text(invoke.command, invoke.body, "text"));
  t.node->text = std::move(*text);
  changed(invoke);
  return true;
}

bool MenuPlugin::enabled(std::string_view command, Invoke& invoke, const Target& t) {
  VM_ARG(ok, with_text(t));
  if (command == "is_enabled") {
    invoke.resolver.resolve(Json(t.node->enabled));
    return true;
  }
  VM_ARG(enabled, arg_required_bool(invoke.command, invoke.body, "enabled"));
  t.node->enabled = *enabled;
  changed(invoke);
  return true;
}

bool MenuPlugin::checked(std::string_view command, Invoke& invoke, const Target& t) {
  if (t.node->kind != Kind::check) {
    invoke.resolver.reject(t.rid_text + " is not a check menu item");
    return true;
  }
  if (command == "is_checked") {
    invoke.resolver.resolve(Json(t.node->checked));
    return true;
  }
  VM_ARG(checked, arg_required_bool(invoke.command, invoke.body, "checked"));
  t.node->checked = *checked;
  changed(invoke);
  return true;
}

bool MenuPlugin::set_accelerator(std::string_view, Invoke& invoke, const Target& t) {
  VM_ARG(ok, with_text(t));
  if (t.node->kind == Kind::submenu) {
    invoke.resolver.reject(t.rid_text + " is a submenu, which has no accelerator");
    return true;
  }
  VM_ARG(text, arg_text(invoke.command, invoke.body, "accelerator"));
  VM_ARG(accelerator, accelerator_of(invoke.command, text.value()));
  t.node->accelerator = std::move(accelerator.value());
  changed(invoke);
  return true;
}

bool MenuPlugin::set_icon(std::string_view, Invoke& invoke, const Target& t) {
  if (t.node->kind != Kind::icon) {
    invoke.resolver.reject(t.rid_text + " is not an icon menu item");
    return true;
  }
  VM_ARG(icon, icon_of(invoke, invoke.app->resources(), "icon"));
  t.node->icon = std::move(icon.value());
  changed(invoke);
  return true;
}

}  // namespace

std::unique_ptr<Plugin> menu_plugin() { return std::make_unique<MenuPlugin>(); }

}  // namespace webview
