// "menu": menus and their items as resources, shown as GTK menus: popped up
// in a window, or as a menu bar above a window's web view. Choosing an item
// sends the event "menu" with the item's id to the pages of that window.
//
// Resources hold only the menu's description; widgets are made from it
// whenever it is shown, so one menu can be the bar of several windows.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "common.hpp"
#include "main_thread.hpp"
#include "image.hpp"
#include "plugins.hpp"

namespace webview {

namespace {

using family::arg_required_unsigned;

// A parsed key combination: text as it was written, key and mods as GTK takes them. A value that
// came out of parse_accelerator has passed gtk_accelerator_valid.
struct Accelerator {
  std::string text;
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
};

// How many levels of items a menu tree may have, its top items the first.
// Menus are walked level by level when they are changed and shown.
constexpr int kMaxMenuDepth = 32;

// One node type serves for menus and for each kind of item, with kind deciding which fields count.
// The same node may sit in several menus, or several times in one, so the structure is a graph
// without cycles and not a plain tree. item_list keeps it free of cycles and within kMaxMenuDepth
// before hold links anything.
struct MenuNode : Resource {
  enum class Kind { menu, submenu, normal, check, separator, icon, predefined };
  Kind kind = Kind::normal;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<Accelerator> accelerator;
  std::shared_ptr<Image> icon;
  std::string action;  // predefined items: what they do
  // Ownership runs downwards: a menu keeps its items alive, while the links back up are weak, so
  // that the two directions do not form a reference cycle.
  std::vector<std::shared_ptr<MenuNode>> items;
  // The menus that hold this one, once for each time they hold it.
  std::vector<std::weak_ptr<MenuNode>> holders;

  MenuNode() = default;
  MenuNode(const MenuNode&) = delete;
  MenuNode& operator=(const MenuNode&) = delete;
  // A long chain goes one node after another, not one stack frame a level.
  ~MenuNode() override {
    std::vector<std::shared_ptr<MenuNode>> loose = std::move(items);
    while (!loose.empty()) {
      std::shared_ptr<MenuNode> node = std::move(loose.back());
      loose.pop_back();
      // A count of 1 means that loose has the last reference, so the node's items are lifted out
      // before it dies and its own destructor finds none. A node with another owner keeps its
      // items untouched. For a chain A > B > C, destroying A frees B with C already moved to
      // loose, then C.
      if (node.use_count() == 1) {
        for (auto& item : node->items) loose.push_back(std::move(item));
        node->items.clear();
      }
    }
  }

  bool holds_items() const { return kind == Kind::menu || kind == Kind::submenu; }
  // A menu is the container itself and shows no label, unlike a submenu, whose text is the entry
  // that opens it.
  bool has_text() const { return kind != Kind::menu && kind != Kind::separator; }
};

using Kind = MenuNode::Kind;

// The names pages use for the kinds; kind_name and kind_named both read this table, so a new kind
// has to be added here as well.
constexpr std::pair<Kind, const char*> kKinds[] = {
    {Kind::menu, "menu"},   {Kind::submenu, "submenu"}, {Kind::normal, "normal"},        {Kind::check, "check"},
    {Kind::separator, "separator"}, {Kind::icon, "icon"}, {Kind::predefined, "predefined"}};

const char* kind_name(Kind kind) {
  for (auto& [k, n] : kKinds) {
    if (k == kind) return n;
  }
  return "normal";
}

std::optional<Kind> kind_named(std::string_view name) {
  for (auto& [k, n] : kKinds) {
    // Pages cannot make predefined items through "new", although describe reports that kind for
    // items of the default menu.
    if (name == n && k != Kind::predefined) return k;
  }
  return std::nullopt;
}

// "CmdOrCtrl+Shift+Q" and the like: modifiers, then one key.
std::optional<Accelerator> parse_accelerator(const std::string& text) {
  Accelerator a{text};
  std::vector<std::string> parts;
  size_t at = 0;
  while (true) {
    // Splits at every "+", so "Ctrl+Shift+Q" gives "Ctrl", "Shift" and "Q". "Ctrl++" gives two
    // empty parts and is refused; the plus key has to be written by its name, as in "Ctrl+plus".
    size_t plus = text.find('+', at);
    parts.push_back(text.substr(at, plus == std::string::npos ? std::string::npos : plus - at));
    if (plus == std::string::npos) break;
    at = plus + 1;
  }
  // All parts but the last must be modifiers, in any case and order. An unknown one refuses the
  // whole text instead of being dropped, which would leave a different shortcut.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    GCharPtr lower(g_ascii_strdown(parts[i].c_str(), -1));
    std::string_view m = lower.get();
    if (m == "ctrl" || m == "control" || m == "cmdorctrl" || m == "commandorcontrol" || m == "cmd" || m == "command") {
      a.mods = GdkModifierType(a.mods | GDK_CONTROL_MASK);
    } else if (m == "shift") {
      a.mods = GdkModifierType(a.mods | GDK_SHIFT_MASK);
    } else if (m == "alt" || m == "option") {
      a.mods = GdkModifierType(a.mods | GDK_MOD1_MASK);
    } else if (m == "super" || m == "meta") {
      a.mods = GdkModifierType(a.mods | GDK_SUPER_MASK);
    } else {
      return std::nullopt;
    }
  }
  const std::string& key = parts.back();
  if (key.empty()) return std::nullopt;
  if (key.size() == 1) {
    // A single character is lowered so that "Ctrl+Q" and "Ctrl+q" are the same; Shift has to be
    // named to count. Longer keys go by their GDK names, such as "F5" or "Return", whose case
    // matters.
    a.key = gdk_unicode_to_keyval(g_ascii_tolower(key[0]));
  } else {
    a.key = gdk_keyval_from_name(key.c_str());
  }
  if (a.key == 0 || a.key == GDK_KEY_VoidSymbol || !gtk_accelerator_valid(a.key, a.mods)) return std::nullopt;
  return a;
}

// Puts items into menu at position; each one knows it is held there.
void hold(const std::shared_ptr<MenuNode>& menu, size_t position, const std::vector<std::shared_ptr<MenuNode>>& items) {
  for (const auto& item : items) {
    // Links to menus that have since gone are cleared here, so the list does not grow as an item
    // is moved through short-lived menus.
    std::erase_if(item->holders, [](const std::weak_ptr<MenuNode>& h) { return h.expired(); });
    item->holders.push_back(menu);
  }
  menu->items.insert(menu->items.begin() + static_cast<ptrdiff_t>(position), items.begin(), items.end());
}

// Takes the item at position out of menu.
std::shared_ptr<MenuNode> let_go(MenuNode& menu, size_t position) {
  // This copy keeps the item alive after the menu's own reference is erased. The position must be
  // below items.size(), which both callers check.
  auto item = menu.items[position];
  menu.items.erase(menu.items.begin() + static_cast<ptrdiff_t>(position));
  auto& holders = item->holders;
  // Just one link is dropped, because an item held twice by this menu has two and still sits there
  // once afterwards.
  auto it = std::find_if(holders.begin(), holders.end(), [&](const auto& h) { return h.lock().get() == &menu; });
  if (it != holders.end()) holders.erase(it);
  return item;
}

// The longest path from start along next(node) (the holders, or the items),
// in nodes, start counted; each node is looked at once. Stops with none when
// it comes to stop.
template <class Next>
std::optional<int> longest_path(const MenuNode& start, const MenuNode* stop, Next next) {
  // Walks depth first with its own stack: a node is pushed unexpanded, expanded by pushing its
  // neighbours, and measured when it surfaces again with all of them done. For a menu holding a
  // submenu holding one item, walking the items gives the item 1, the submenu 2 and the menu 3. A
  // node reached by several ways may be on the stack more than once, and the later copies are
  // simply popped.
  std::unordered_map<const MenuNode*, int> done;
  std::vector<std::pair<const MenuNode*, bool>> stack{{&start, false}};
  while (!stack.empty()) {
    // Taken by value, as pushing neighbours below may move the stack's storage and leave a
    // reference dangling.
    auto [node, expanded] = stack.back();
    if (done.count(node)) {
      stack.pop_back();
      continue;
    }
    if (node == stop) return std::nullopt;
    if (!expanded) {
      stack.back().second = true;
      next(*node, [&](const MenuNode* n) {
        if (!done.count(n)) stack.emplace_back(n, false);
      });
      continue;
    }
    int longest = 0;
    next(*node, [&](const MenuNode* n) { longest = std::max(longest, done[n]); });
    done[node] = longest + 1;
    stack.pop_back();
  }
  return done[&start];
}

// How many levels of items lie above the items of menu in the deepest tree
// that holds it (none above the items of a menu no one holds); none when
// item is menu itself or a menu above it.
std::optional<int> levels_above(const MenuNode& menu, const MenuNode* item) {
  auto path = longest_path(menu, item, [](const MenuNode& node, const auto& each) {
    for (const auto& h : node.holders) {
      if (auto holder = h.lock()) each(holder.get());
    }
  });
  if (!path) return std::nullopt;
  // The path counts menu itself, which is not a level of items: a menu no one holds has a path of
  // 1 and gives 0, and a submenu placed straight in it has a path of 2 and gives 1.
  return *path - 1;
}

// How many levels of items node makes, its own counted.
int levels_of(const MenuNode& node) {
  // A plain item gives 1 and a submenu of plain items gives 2. No node equals the null stop, so a
  // result is there to dereference.
  return *longest_path(node, nullptr, [](const MenuNode& n, const auto& each) {
    for (const auto& item : n.items) each(item.get());
  });
}

class MenuPlugin;

// What an item widget needs when it is chosen.
struct Activation {
  MenuPlugin* plugin;
  std::weak_ptr<MenuNode> node;
  std::string window;
};

// Commands change the MenuNode descriptions held in the resource table; changed then has refresh
// rebuild the bars from them, and popup builds a menu for a single showing. In the other
// direction, a chosen widget leads through its Activation to activated, which runs a predefined
// action or sends the event.
class MenuPlugin : public Plugin {
 public:
  std::string_view name() const override { return "menu"; }

  Status init(AppHandle app) override {
    app_ = app;
    return success();
  }

  bool handle(std::string_view command, Invoke& invoke) override {
    const std::string& cmd = invoke.command;
    const Body& body = invoke.body;
    ResourceTable& table = invoke.app->resources();

    // The commands that take no existing resource come first, ahead of the shared reading of rid
    // below.
    if (command == "new") {
      VM_ARG(node, make_node(invoke));
      invoke.resolver.resolve(Json{{"rid", table.add(node.value())}, {"id", node.value()->id}});
      return true;
    }
    if (command == "create_default") {
      auto node = default_menu();
      invoke.resolver.resolve(Json{{"rid", table.add(node)}, {"id", node->id}});
      return true;
    }
    if (command == "set_as_windows_menu_for_nsapp" || command == "set_as_help_menu_for_nsapp") {
      // Menus that exist only on macOS.
      invoke.resolver.resolve(Json());
      return true;
    }

    VM_ARG(rid, arg_required_unsigned(cmd, body, "rid"));
    // The local shared_ptr keeps the node alive for the whole call, so the reference n stays valid
    // while links and widgets change.
    VM_ARG(node, table.get<MenuNode>(*rid, "a menu or menu item"));
    MenuNode& n = *node.value();
    std::string rid_text = "resource id " + std::to_string(*rid);

    if (command == "append" || command == "prepend" || command == "insert") {
      VM_ARG(menu, container(n, *rid));
      // The whole list is checked before hold runs, so one bad resource id leaves the menu as it
      // was.
      VM_ARG(items, item_list(invoke, table, n, "items"));
      size_t position = command == "prepend" ? 0 : n.items.size();
      if (command == "insert") {
        VM_ARG(at, arg_required_unsigned(cmd, body, "position"));
        // A position past the end appends: 9 in a menu of 3 items becomes 3. The clamp also keeps
        // the iterator in hold within the vector.
        position = std::min<uint64_t>(*at, n.items.size());
      }
      hold(node.value(), position, *items);
      changed(invoke);
      return true;
    }
    if (command == "remove") {
      VM_ARG(menu, container(n, *rid));
      VM_ARG(item_rid, arg_required_unsigned(cmd, body, "item"));
      VM_ARG(item, table.get<MenuNode>(*item_rid, "a menu item"));
      // If the menu holds the item more than once, the first occurrence is the one removed.
      auto it = std::find(n.items.begin(), n.items.end(), item.value());
      if (it == n.items.end()) {
        invoke.resolver.reject("resource id " + std::to_string(*item_rid) + " is not an item of " + rid_text);
        return true;
      }
      let_go(n, size_t(it - n.items.begin()));
      changed(invoke);
      return true;
    }
    if (command == "remove_at") {
      VM_ARG(menu, container(n, *rid));
      VM_ARG(at, arg_required_unsigned(cmd, body, "position"));
      // Nothing at that position is answered with null, not with a rejection, so a page can tell
      // an empty place from a failed call.
      if (*at >= n.items.size()) {
        invoke.resolver.resolve(Json());
        return true;
      }
      // The returned reference keeps the item alive until describe has put it into the resource
      // table, even if this menu was its last owner.
      auto removed = let_go(n, size_t(*at));
      Json answer = describe(table, removed);
      refresh();
      invoke.resolver.resolve(answer);
      return true;
    }
    if (command == "items") {
      VM_ARG(menu, container(n, *rid));
      Json list = Json::array();
      for (const auto& item : n.items) list.push_back(describe(table, item));
      invoke.resolver.resolve(list);
      return true;
    }
    if (command == "get") {
      VM_ARG(menu, container(n, *rid));
      VM_ARG(id, arg_required_text(cmd, body, "id"));
      auto found = find_id(n, *id);
      invoke.resolver.resolve(found ? describe(table, found) : Json());
      return true;
    }
    if (command == "popup") {
      VM_ARG(menu, container(n, *rid));
      VM_ARG(window, family::target_window(invoke));
      VM_ARG(at, arg_json(cmd, body, "at"));
      std::optional<std::pair<double, double>> position;
      // Without "at" the menu opens at the pointer. A given position is in device pixels, which
      // popup divides by the window's scale.
      if (!at->is_null()) {
        if (!at->is_object() || !(*at)["x"].is_number() || !(*at)["y"].is_number()) {
          invoke.resolver.reject(invalid_arg_text(cmd, "at", "expected an object with the numbers x and y"));
          return true;
        }
        position = std::make_pair((*at)["x"].get<double>(), (*at)["y"].get<double>());
      }
      VM_ARG(shown, popup(*window.value(), node.value(), position));
      invoke.resolver.resolve(Json());
      return true;
    }
    if (command == "set_as_app_menu" || command == "set_as_window_menu") {
      VM_ARG(menu, container(n, *rid));
      // A submenu passes the container check, but a bar takes its entries from a top-level menu.
      if (n.kind != Kind::menu) {
        invoke.resolver.reject(rid_text + " is a submenu, not a menu");
        return true;
      }
      if (command == "set_as_app_menu") {
        // This is the fallback for windows without an entry in window_menus_, including windows
        // that are opened later.
        app_menu_ = node.value();
        watch_new_windows();
      } else {
        VM_ARG(window, family::target_window(invoke));
        window_menus_[window.value()->id] = node.value();
      }
      changed(invoke);
      return true;
    }

    // The item commands.
    auto with_text = [&]() -> Status {
      if (!n.has_text()) return fail(rid_text + " is not a menu item with text");
      return success();
    };
    if (command == "text" || command == "set_text") {
      VM_ARG(ok, with_text());
      if (command == "text") {
        invoke.resolver.resolve(Json(n.text));
        return true;
      }
      VM_ARG(text, arg_required_text(cmd, body, "text"));
      n.text = std::move(*text);
      changed(invoke);
      return true;
    }
    if (command == "is_enabled" || command == "set_enabled") {
      VM_ARG(ok, with_text());
      if (command == "is_enabled") {
        invoke.resolver.resolve(Json(n.enabled));
        return true;
      }
      VM_ARG(enabled, family::arg_required_bool(cmd, body, "enabled"));
      n.enabled = *enabled;
      changed(invoke);
      return true;
    }
    if (command == "is_checked" || command == "set_checked") {
      if (n.kind != Kind::check) {
        invoke.resolver.reject(rid_text + " is not a check menu item");
        return true;
      }
      if (command == "is_checked") {
        invoke.resolver.resolve(Json(n.checked));
        return true;
      }
      VM_ARG(checked, family::arg_required_bool(cmd, body, "checked"));
      n.checked = *checked;
      changed(invoke);
      return true;
    }
    if (command == "set_accelerator") {
      VM_ARG(ok, with_text());
      // Submenus have text and so pass the check above, but build_item gives them no accelerator.
      if (n.kind == Kind::submenu) {
        invoke.resolver.reject(rid_text + " is a submenu, which has no accelerator");
        return true;
      }
      VM_ARG(text, arg_text(cmd, body, "accelerator"));
      VM_ARG(accelerator, accelerator_of(cmd, text.value()));
      // A missing accelerator parses to none, so leaving the argument out removes the current one.
      n.accelerator = std::move(accelerator.value());
      changed(invoke);
      return true;
    }
    if (command == "set_icon") {
      if (n.kind != Kind::icon) {
        invoke.resolver.reject(rid_text + " is not an icon menu item");
        return true;
      }
      VM_ARG(icon, icon_of(invoke, table, "icon"));
      // As with the accelerator, a call without an icon clears it. The node shares ownership of
      // the image, so the pixels stay even if the page closes the image resource.
      n.icon = std::move(icon.value());
      changed(invoke);
      return true;
    }
    return false;
  }

  // Called when an item widget is chosen.
  void activated(GtkMenuItem* widget, Activation& what) {
    // The widget holds the node weakly, so the node may be gone by the time its widget is chosen.
    auto node = what.node.lock();
    if (!node) return;
    if (node->kind == Kind::check) {
      // GTK has already flipped the check mark when this handler runs, so the widget has the new
      // state and the node follows it.
      bool now = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
      if (now != node->checked) {
        node->checked = now;
        // Other bars show the item too; not from inside this widget's signal.
        queue_refresh();
      }
    }
    if (node->kind == Kind::predefined) {
      // Predefined items act here in the program and send no "menu" event to the page.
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
  // Both maps are keyed by window id. This one holds what was asked for and bars_ what is on
  // screen, and refresh brings the second in line with the first.
  std::map<uint64_t, std::shared_ptr<MenuNode>> window_menus_;
  std::map<uint64_t, Bar> bars_;
  uint64_t next_id_ = 1;
  // True while an idle callback is pending, so that several requests end in a single rebuild.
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

  static std::shared_ptr<MenuNode> find_id(const MenuNode& menu, const std::string& id, int depth = 0) {
    // Bounds the recursion. The search goes depth first, so with duplicate ids the first match in
    // menu order wins, and an item inside an earlier submenu comes before a later item beside that
    // submenu.
    if (depth > kMaxMenuDepth) return nullptr;
    for (const auto& item : menu.items) {
      if (item->id == id) return item;
      if (auto inner = find_id(*item, id, depth + 1)) return inner;
    }
    return nullptr;
  }

  Result<std::vector<std::shared_ptr<MenuNode>>> item_list(Invoke& invoke, ResourceTable& table, MenuNode& into,
                                                           const char* key) {
    auto rids = arg_unsigned_list(invoke.command, invoke.body, key);
    if (!rids) return std::move(rids).take_error();
    if (!rids.value()) return fail(invalid_arg_text(invoke.command, key, "missing required key"));
    std::vector<std::shared_ptr<MenuNode>> items;
    for (uint64_t rid : *rids.value()) {
      auto item = table.get<MenuNode>(rid, "a menu item");
      if (!item) return std::move(item).take_error();
      // Top-level menus cannot be nested; a submenu is the kind that goes inside another menu.
      if (item.value()->kind == Kind::menu) return fail("resource id " + std::to_string(rid) + " is a menu, not a menu item");
      // The walk goes up from the target through its holders. Meeting the new item on the way
      // means that it already contains the target, and linking it would close a cycle.
      auto above = levels_above(into, item.value().get());
      if (!above) return fail("resource id " + std::to_string(rid) + " would hold itself");
      // Counts the levels over the target plus those the item brings. With 30 above, a submenu of
      // plain items makes 32 and is accepted; with 31 above it makes 33 and is refused.
      if (*above + levels_of(*item.value()) > kMaxMenuDepth) {
        return fail("resource id " + std::to_string(rid) + " would put items more than " +
                    std::to_string(kMaxMenuDepth) + " levels deep in a menu");
      }
      items.push_back(item.value());
    }
    return items;
  }

  static Result<std::optional<Accelerator>> accelerator_of(const std::string& command,
                                                           const std::optional<std::string>& text) {
    // No text is a success with no accelerator, kept apart from text that cannot be parsed, which
    // is an error.
    if (!text) return std::optional<Accelerator>();
    auto a = parse_accelerator(*text);
    if (!a) return fail(invalid_arg_text(command, "accelerator", "`" + *text + "` is not an accelerator"));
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
    auto kind_text = arg_required_text(cmd, body, "kind");
    if (!kind_text) return std::move(kind_text).take_error();
    auto kind = kind_named(*kind_text);
    if (!kind) return fail(invalid_arg_text(cmd, "kind", "unknown menu kind `" + *kind_text + "`"));
    auto node = std::make_shared<MenuNode>();
    node->kind = *kind;
    auto id = arg_text(cmd, body, "id");
    if (!id) return std::move(id).take_error();
    // An id given by the page is taken as it is and not checked for duplicates; made-up ids count
    // up from 1 within this plugin.
    node->id = id.value() ? *id.value() : make_id();
    auto text = arg_text(cmd, body, "text");
    if (!text) return std::move(text).take_error();
    if (text.value()) node->text = *text.value();
    auto enabled = arg_bool(cmd, body, "enabled");
    if (!enabled) return std::move(enabled).take_error();
    node->enabled = enabled.value().value_or(true);
    auto checked = arg_bool(cmd, body, "checked");
    if (!checked) return std::move(checked).take_error();
    node->checked = checked.value().value_or(false);
    auto accel_text = arg_text(cmd, body, "accelerator");
    if (!accel_text) return std::move(accel_text).take_error();
    auto accelerator = accelerator_of(cmd, accel_text.value());
    if (!accelerator) return std::move(accelerator).take_error();
    node->accelerator = std::move(accelerator.value());
    ResourceTable& table = invoke.app->resources();
    auto icon = icon_of(invoke, table, "icon");
    if (!icon) return std::move(icon).take_error();
    node->icon = std::move(icon.value());
    // Here the list is optional, while item_list rejects a missing one, so its presence is tested
    // first. Items given for a kind that holds none are ignored.
    if (node->holds_items() && json_get(body, "items")) {
      auto items = item_list(invoke, table, *node, "items");
      if (!items) return std::move(items).take_error();
      // Linking is the last step, so a failed argument above leaves no item with a link to a
      // half-made menu.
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
    // Text that does not parse would leave the item without an accelerator and raise no error.
    if (accelerator) node->accelerator = parse_accelerator(accelerator);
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
    // Quitting needs no window, so it is handled before the lookup result is tested.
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
      // The command goes to the web view, which applies it to whatever has the focus or selection
      // in the page.
      if (action == name) webkit_web_view_execute_editing_command(n->view, editing);
    }
  }

  // Widgets from the description.
  GtkWidget* build_menu(const MenuNode& menu, const std::string& window, GtkAccelGroup* accel, int depth) {
    GtkWidget* shell = gtk_menu_new();
    if (accel) gtk_menu_set_accel_group(GTK_MENU(shell), accel);
    for (const auto& item : menu.items) {
      // depth is the level of the shell, so its items are one deeper. Popups start at 0 and bars
      // build their items at 1, which gives both the same limit. Items past the limit come back
      // null and are left out.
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
          // The pixbuf borrows the image's pixels and lives just for this block, while the node
          // keeps the image alive. Scaling makes a separate copy, and the GtkImage takes its own
          // reference to that, so both locals can go.
          auto pixbuf = pixbuf_of(*node->icon);
          GObjectPtr<GdkPixbuf> small(gdk_pixbuf_scale_simple(pixbuf.get(), 16, 16, GDK_INTERP_BILINEAR));
          gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(small.get()), FALSE, FALSE, 0);
        }
        GtkWidget* label = gtk_accel_label_new(node->text.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        // An accelerator label shows the keys of the widget it is tied to, so this one has to be
        // pointed at the item.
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
    // A submenu entry leaves here, without accelerator or handler: choosing it opens its menu and
    // sends no event.
    if (node->kind == Kind::submenu) {
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(*node, window, accel, depth));
      return item;
    }
    if (node->accelerator) {
      // In a bar the accelerator group makes the keys work in the window. A popup has no group, so
      // its label merely displays them.
      if (accel) {
        gtk_widget_add_accelerator(item, "activate", accel, node->accelerator->key, node->accelerator->mods,
                                   GTK_ACCEL_VISIBLE);
      } else if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); label && GTK_IS_ACCEL_LABEL(label)) {
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), node->accelerator->key, node->accelerator->mods);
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
    // Popups are built from the description each time, so they show its current state without
    // being part of refresh.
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
      // GTK works in logical pixels: at a scale of 2, a position of 300 becomes 150. The fraction
      // is cut off.
      rect.x = static_cast<int>(at->first / scale);
      rect.y = static_cast<int>(at->second / scale);
    } else {
      gdk_window_get_device_position(gdk, pointer, &rect.x, &rect.y, nullptr);
    }
    // A page's call is no input event; the menu needs one to take the pointer.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    // Freeing the event drops a reference to its window, so one is taken for it here.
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
          // Cleared before the rebuild, so a request made during refresh queues another run
          // instead of being lost.
          self->refresh_queued_ = false;
          self->refresh();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // Windows that open later get the application menu when they are shown.
  void watch_new_windows() {
    // The hook stays installed once added, so setting the application menu again must not add a
    // second one.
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
    // The bars are rebuilt from nothing on each call instead of being compared, so any change to a
    // shared item reaches every bar that shows it. The wanted menus are gathered first, and the
    // map holds references to them until the new bars are done.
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
      // The bar widget belonged to its window, so its pointer is used only while the window still
      // exists.
      if (n) {
        gtk_window_remove_accel_group(n->window, it->second.accel);
        gtk_widget_destroy(it->second.widget);
      }
      // The reference from gtk_accel_group_new belongs to this plugin and is dropped whether or
      // not the window is still there.
      g_object_unref(it->second.accel);
      it = bars_.erase(it);
    }
    for (const auto& [id, menu] : wanted) {
      NativeWindow* n = app_->core().native(id);
      // A window without a box has no place for a bar and goes without one.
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

}  // namespace

std::unique_ptr<Plugin> menu_plugin() { return std::make_unique<MenuPlugin>(); }

}  // namespace webview
