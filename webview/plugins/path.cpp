// "path": the user's and the application's base directories by name, and the
// path text rules. Nothing here reads or writes a file.
#include <glib.h>

#include <cstdlib>
#include <optional>

#include "base_directory.hpp"
#include "family_helpers.hpp"
#include "gobject.hpp"
#include "path_rules.hpp"
#include "plugins.hpp"

namespace webview {

namespace {

// Turns a directory name into a path and applies path text rules to what a page sends.
// base_directory looks the name up through GLib and keeps two outcomes apart: an empty optional
// for a known name with no directory on this system, and a failure for a name it doesn't know. For
// resolve_directory, the handler joins the caller's optional path onto that base; the other
// commands hand their text to the paths functions. text_of folds null and empty strings into one
// "not set" case.
std::optional<std::string> text_of(const char* dir) {
  if (!dir || !*dir) return std::nullopt;
  return std::string(dir);
}

// GLib owns the returned string and gives null for a directory that isn't configured, so text_of
// copies it or yields none.
std::optional<std::string> special(GUserDirectory which) { return text_of(g_get_user_special_dir(which)); }

// The result always holds a path, whether or not the directory exists: "/home/u/.local/share" with
// "fonts" gives "/home/u/.local/share/fonts".
std::optional<std::string> under(const char* base, const std::string& name) {
  GCharPtr joined(g_build_filename(base, name.c_str(), nullptr));
  return std::string(joined.get());
}

}  // namespace

// Where the directory of that name is on this system; none when it has none.
Result<std::optional<std::string>> base_directory(const std::string& name, const std::string& identifier) {
  if (name == "home") return text_of(g_get_home_dir());
  if (name == "config") return text_of(g_get_user_config_dir());
  if (name == "data" || name == "localData") return text_of(g_get_user_data_dir());
  if (name == "cache") return text_of(g_get_user_cache_dir());
  if (name == "runtime") {
    // GLib falls back to the cache directory; without the variable there is none.
    const char* set = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset. The name stays known, so the caller sees none rather than
    // a failure.
    if (!set || !*set) return std::optional<std::string>();
    return text_of(g_get_user_runtime_dir());
  }
  if (name == "temp") return text_of(g_get_tmp_dir());
  if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "picture") return special(G_USER_DIRECTORY_PICTURES);
  if (name == "video") return special(G_USER_DIRECTORY_VIDEOS);
  if (name == "audio") return special(G_USER_DIRECTORY_MUSIC);
  if (name == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "template") return special(G_USER_DIRECTORY_TEMPLATES);
  if (name == "font") return under(g_get_user_data_dir(), "fonts");
  if (name == "executable") {
    // Composed from the home directory, not looked up, so it is never none.
    GCharPtr bin(g_build_filename(g_get_home_dir(), ".local", "bin", nullptr));
    return std::optional<std::string>(bin.get());
  }
  if (name == "appConfig") return under(g_get_user_config_dir(), identifier);
  if (name == "appData" || name == "appLocalData") return under(g_get_user_data_dir(), identifier);
  if (name == "appCache") return under(g_get_user_cache_dir(), identifier);
  if (name == "appLog") {
    GCharPtr log(g_build_filename(g_get_user_data_dir(), identifier.c_str(), "logs", nullptr));
    return std::optional<std::string>(log.get());
  }
  return fail("unknown base directory `" + name + "`");
}

namespace {

class PathPlugin : public Plugin {
 public:
  std::string_view name() const override { return "path"; }

  bool handle(std::string_view command, Invoke& invoke) override {
    const std::string& cmd = invoke.command;
    const Body& body = invoke.body;
    if (command == "resolve_directory") {
      VM_ARG(directory, arg_required_text(cmd, body, "directory"));
      VM_ARG(path, arg_text(cmd, body, "path"));
      VM_ARG(base, base_directory(*directory, invoke.app->context().config.identifier));
      // The Result holds an optional; this is the known name without a directory, which must be
      // caught before the base is dereferenced below.
      if (!base.value()) {
        invoke.resolver.reject("the base directory `" + *directory + "` is not set on this system");
        return true;
      }
      // The base goes first. Without a path, join gets the base alone; with "a/b" it gets
      // {"/home/u", "a/b"}.
      std::vector<std::string> parts{*base.value()};
      if (path.value()) parts.push_back(*path.value());
      invoke.resolver.resolve(Json(paths::join(parts)));
      return true;
    }
    if (command == "resolve" || command == "join") {
      VM_ARG(list, arg_text_list(cmd, body, "paths"));
      // A missing key arrives as an empty optional, not an error, so the requirement is enforced
      // here. A list that is present but has no entries goes on.
      if (!list.value()) {
        invoke.resolver.reject(invalid_arg_text(cmd, "paths", "missing required key"));
        return true;
      }
      if (command == "join") {
        invoke.resolver.resolve(Json(paths::join(*list.value())));
      } else {
        // Only resolve depends on process state; join works on the given text alone.
        GCharPtr cwd(g_get_current_dir());
        invoke.resolver.resolve(Json(paths::resolve(*list.value(), cwd.get())));
      }
      return true;
    }
    if (command == "normalize" || command == "dirname" || command == "extname" || command == "basename" ||
        command == "is_absolute") {
      VM_ARG(path, arg_required_text(cmd, body, "path"));
      if (command == "normalize") {
        invoke.resolver.resolve(Json(paths::normalize(*path)));
      } else if (command == "dirname") {
        invoke.resolver.resolve(Json(paths::dirname(*path)));
      } else if (command == "extname") {
        invoke.resolver.resolve(Json(paths::extname(*path)));
      } else if (command == "basename") {
        VM_ARG(ext, arg_text(cmd, body, "ext"));
        invoke.resolver.resolve(Json(paths::basename(*path, ext.value().value_or(""))));
      } else {
        // Reached for is_absolute alone. A command added to the condition above without its own
        // branch would be answered here too.
        invoke.resolver.resolve(Json(paths::is_absolute(*path)));
      }
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> path_plugin() { return std::make_unique<PathPlugin>(); }

}  // namespace webview
