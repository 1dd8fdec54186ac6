/*
 * Builds the grant table that says which page command may be called from which window and origin.
 * build_permissions turns two fixed lists, own_commands and families, into manifests of allow and
 * deny entries, expands one capability over them with resolve, and gives each resulting command
 * the same windows and contexts. The manifests have to be complete before the expansion, since
 * resolve looks identifiers up in them. An identifier that cannot be found ends the process
 * through broken.
 */
#include "permissions.hpp"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "build_settings.hpp"

namespace vamro {

namespace {

using webview::CommandContext;
using webview::CommandGrant;
using webview::PermissionEntry;
using webview::PermissionManifest;

// Names the manifest of the shell's own commands; resolve falls back to it for identifiers without
// a colon, such as "allow-tts-speak".
constexpr const char* kAppManifest = "__app__";

// Both lists get manifest entries, but only granted goes into the family's default set. Moving a
// name from others to granted is therefore enough to have it granted.
struct Family {
  const char* name;
  std::vector<std::string> granted;  // the family's default set
  std::vector<std::string> others;   // defined, granted nowhere
};

// The layer's command families. Nothing that changes a window or a web view
// is granted: window control goes through the shell's own commands.
const std::vector<Family>& families() {
  // Names repeat between families and can differ in status: "close" is granted for resources but
  // not for window. build_permissions puts the family name in front of each command, which keeps
  // them apart.
  static const std::vector<Family> list = {
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
       {}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}, {}},
      {"window",
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
        "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
        "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"},
       {"create", "show", "hide", "close", "destroy", "set_title", "set_size", "set_min_size", "set_max_size",
        "set_size_constraints", "set_position", "set_fullscreen", "set_simple_fullscreen", "set_focus",
        "set_focusable", "set_decorations", "set_shadow", "set_resizable", "set_maximizable", "set_minimizable",
        "set_closable", "set_enabled", "maximize", "unmaximize", "minimize", "unminimize", "toggle_maximize",
        "center", "request_user_attention", "set_always_on_top", "set_always_on_bottom",
        "set_visible_on_all_workspaces", "set_content_protected", "set_skip_taskbar", "set_cursor_grab",
        "set_cursor_visible", "set_cursor_icon", "set_cursor_position", "set_ignore_cursor_events",
        "start_dragging", "start_resize_dragging", "set_icon", "set_effects", "set_progress_bar",
        "set_badge_count", "set_badge_label", "set_overlay_icon", "set_title_bar_style", "set_theme",
        "set_background_color"}},
      {"webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
       {"create_webview", "create_webview_window", "set_webview_size", "set_webview_position", "set_webview_focus",
        "set_webview_auto_resize", "set_webview_zoom", "set_webview_background_color", "webview_hide",
        "webview_show", "webview_close", "reparent", "clear_all_browsing_data", "print"}},
      {"app",
       {"name", "version", "identifier", "framework_version", "bundle_type", "supports_multiple_windows",
        "register_listener", "remove_listener"},
       {"show", "hide", "default_window_icon", "set_app_theme", "fetch_data_store_identifiers",
        "remove_data_store", "set_dock_visibility"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
      {"resources", {"close"}, {}},
      {"menu",
       {"new", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
        "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
        "text", "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked", "set_accelerator",
        "set_icon"},
       {}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"},
       {}},
  };
  return list;
}

// Permission identifiers are written with hyphens while the commands keep their underscores:
// "set_title" becomes "set-title".
std::string hyphenated(std::string name) {
  for (char& c : name) {
    if (c == '_') c = '-';
  }
  return name;
}

// The command is what the two entries cover, entry_name only their label: "path:is_absolute" is
// filed under "allow-is-absolute" and "deny-is-absolute". A second command with the same label in
// one manifest would replace the first.
void add_pair(PermissionManifest& manifest, const std::string& command, const std::string& entry_name) {
  manifest.entries["allow-" + entry_name] = PermissionEntry{"allow-" + entry_name, {command}, {}};
  manifest.entries["deny-" + entry_name] = PermissionEntry{"deny-" + entry_name, {}, {command}};
}

// Must not return: resolve uses its lookup results right after the checks that call this.
[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "the built-in permission data is broken: %s\n", what.c_str());
  std::abort();
}

// Expands a permission identifier ("allow-x", "core:event:default",
// "core:default") into the commands it allows.
void resolve(const std::map<std::string, PermissionManifest>& manifests, const std::string& id,
             std::set<std::string>& out, int depth = 0) {
  // Stops sets that include each other. The data here reaches depth 2, from "core:default" through
  // "core:path:default" to "core:path:allow-join".
  if (depth > 8) broken("permission sets nest too deeply at " + id);
  // The last colon splits the identifier, as manifest names can hold a colon themselves:
  // "core:path:allow-join" gives the manifest "core:path" and the entry "allow-join".
  auto colon = id.rfind(':');
  std::string manifest_name = colon == std::string::npos ? kAppManifest : id.substr(0, colon);
  std::string entry = colon == std::string::npos ? id : id.substr(colon + 1);
  auto m = manifests.find(manifest_name);
  if (m == manifests.end()) broken("no manifest " + manifest_name);
  if (entry == "default") {
    if (!m->second.default_set) broken("manifest " + manifest_name + " has no default set");
    for (const auto& inner : *m->second.default_set) resolve(manifests, inner, out, depth + 1);
    return;
  }
  auto e = m->second.entries.find(entry);
  if (e == m->second.entries.end()) broken("no permission " + id);
  // Only allow lists are collected, so naming a deny entry in a set would add nothing and take
  // nothing away.
  out.insert(e->second.allow.begin(), e->second.allow.end());
}

}  // namespace

const std::vector<std::string>& own_commands() {
  // The manifest entries and the grants of these commands are both derived from this list, so a
  // name added here gets both.
  static const std::vector<std::string> list = {
      "teko_devtools", "teko_private_window", "teko_set_options", "tts_available", "tts_speak", "tts_stop",
      "vamro_app_ready", "vamro_gate_open", "vamro_gate_show", "vamro_open_app_window", "vamro_open_window",
      "vamro_sanvek_begin", "vamro_sanvek_cancel", "vamro_sanvek_chunk", "vamro_sanvek_install",
      "vamro_sanvek_installed", "vamro_sanvek_launch", "vamro_signin_forget", "vamro_signin_forget_here",
      "vamro_signin_mint", "vamro_signin_share", "vamro_signin_state", "vamro_update_begin", "vamro_update_chunk",
      "vamro_update_install", "vamro_window_ctl"};
  return list;
}

webview::Permissions build_permissions() {
  webview::Permissions p;
  p.has_app_manifest = true;

  PermissionManifest own;
  for (const auto& command : own_commands()) add_pair(own, command, hyphenated(command));
  p.manifests[kAppManifest] = std::move(own);

  std::vector<std::string> core_default;
  for (const auto& family : families()) {
    PermissionManifest manifest;
    std::string name = std::string("core:") + family.name;
    // Makes the set present even while it is empty; resolve treats an absent set as broken data.
    manifest.default_set.emplace();
    for (const auto& c : family.granted) {
      add_pair(manifest, std::string(family.name) + ":" + c, hyphenated(c));
      manifest.default_set->push_back(name + ":allow-" + hyphenated(c));
    }
    // These stay out of the default set, so they can be named in a capability but get no grant
    // from "core:default".
    for (const auto& c : family.others) add_pair(manifest, std::string(family.name) + ":" + c, hyphenated(c));
    core_default.push_back(name + ":default");
    p.manifests[name] = std::move(manifest);
  }
  PermissionManifest core;
  // This manifest has no entries of its own, only the names of the families' default sets, which
  // is how "core:default" reaches all of them.
  core.default_set = core_default;
  p.manifests["core"] = std::move(core);

  // The one capability: the framework's defaults and every own command, for
  // the listed windows, on the local context and the maker's https hosts.
  std::vector<std::string> capability = {"core:default"};
  for (const auto& command : own_commands()) capability.push_back("allow-" + hyphenated(command));
  // A set, so a command reached through two identifiers would still get its grants only once.
  std::set<std::string> commands;
  for (const auto& id : capability) resolve(p.manifests, id, commands);

  const std::vector<std::string> windows = {"main", "vamro-kestal-*", "private-*"};
  const std::vector<CommandContext> contexts = {
      CommandContext::local(), CommandContext::remote(std::string(build::app_host)),
      CommandContext::remote(std::string(build::second_site_host)),
      CommandContext::remote("*." + std::string(build::maker_domain))};
  for (const auto& command : commands) {
    // The list is created on first use, so a command that the capability does not reach has no key
    // here at all. A reached command gets four grants, one for each context, all with the same
    // windows.
    auto& grants = p.granted[command];
    for (const auto& context : contexts) grants.push_back(CommandGrant{context, windows, {}});
  }
  return p;
}

}  // namespace vamro
