/*
 * Carries out three page commands: changing the caller's own window, opening or bringing forward
 * another window in this process, and starting the program again for an address. Each rejects on
 * the first bad argument and answers through the invoke's resolver. Both opening commands put the
 * address through the same check against the panel's host before they create anything. The
 * parsing, clamping and label helpers work on plain values and touch no window.
 */
#include "window_commands.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "app.hpp"
#include "app_context.hpp"
#include "gobject.hpp"
#include "main_thread.hpp"
#include "child_process.hpp"
#include "quote.hpp"
#include "start_address.hpp"

namespace vamro {

namespace {

void answer(webview::Invoke& invoke, const webview::Status& status) {
  if (status) {
    invoke.resolver.resolve(webview::Json());
  } else {
    invoke.resolver.reject(status.error());
  }
}

// Only ASCII letters, digits, "-" and "_" pass. Each byte of a multi-byte UTF-8 character is
// refused, so no partial character can remain in a label.
bool label_char(unsigned char c) { return g_ascii_isalnum(c) || c == '-' || c == '_'; }

// Reads the kernel's link to the running executable, so the result does not depend on argv[0] or
// the working directory.
webview::Result<std::string> current_exe() {
  GError* error = nullptr;
  webview::GCharPtr path(g_file_read_link("/proc/self/exe", &error));
  if (!path) {
    // Takes ownership of the GError, which is freed only after its text has been read for the
    // result.
    webview::GErrorPtr owned(error);
    return webview::fail(webview::error_text(error));
  }
  return std::string(path.get());
}

}  // namespace

std::optional<WindowCtlOp> parse_window_op(std::string_view op) {
  static constexpr std::array<std::pair<std::string_view, WindowCtlOp>, 7> kOps = {{
      {"size", WindowCtlOp::size},
      {"close", WindowCtlOp::close},
      {"front", WindowCtlOp::front},
      {"framed", WindowCtlOp::framed},
      {"frameless", WindowCtlOp::frameless},
      {"maximize", WindowCtlOp::maximize},
      {"fullscreen", WindowCtlOp::fullscreen},
  }};
  for (const auto& [name, value] : kOps) {
    // The match is exact and case-sensitive: "Close" is an unknown operation.
    if (name == op) return value;
  }
  return std::nullopt;
}

// Width and height are handled separately, and a missing one takes its default before the limits
// apply. With limits of 300 and 2000, a width of 100 becomes 300 and 5000 becomes 2000.
webview::LogicalSize clamp_size(const SizeLimits& l, std::optional<double> width, std::optional<double> height) {
  // Raised first, then lowered, so a limit always wins over the page's value.
  double w = std::min(std::max(width.value_or(l.default_width), l.min_width), l.max_width);
  double h = std::min(std::max(height.value_or(l.default_height), l.min_height), l.max_height);
  return {w, h};
}

// Drops the characters that label_char refuses: "my win#1" becomes "mywin1". Different requests
// can therefore end in one label, and vamro_open_window then treats them as the same window. A
// label with nothing left falls back on the default.
std::string secondary_window_label(const std::optional<std::string>& label) {
  std::string_view from = label ? std::string_view(*label) : kDefaultWindowLabel;
  std::string kept;
  for (unsigned char c : from) {
    // The limit counts kept characters, not those read, and is tested before the push, so kept
    // never grows beyond it.
    if (kept.size() == kMaxWindowLabel) break;
    if (label_char(c)) kept.push_back(static_cast<char>(c));
  }
  return kept.empty() ? std::string(kDefaultWindowLabel) : kept;
}

// Gives either the parsed address or the reason for refusing it. The panel is parsed first, so
// no_panel is reported even when the address is bad too.
std::variant<webview::Url, AddressCheck> check_own_host_address(std::string_view panel, std::string_view address) {
  auto own = webview::parse_url(panel);
  if (!own) return AddressCheck::no_panel;
  auto url = webview::parse_url(address);
  if (!url) return AddressCheck::bad_address;
  // foreign_host also covers an address on the panel's own host that is not https, and one without
  // a host.
  if (url->scheme != "https" || !url->host || !own->host || *url->host != *own->host) return AddressCheck::foreign_host;
  return std::move(*url);
}

std::string secondary_window_script(std::string_view panel, std::string_view bridge) {
  auto url = webview::parse_url(panel);
  std::string script = "window.__VM_PANEL_URL=";
  // A panel address that parses is written in its parsed form; otherwise the given text is used as
  // it is.
  script += debug_quote(url ? url->href() : std::string(panel));
  script += ";\n";
  script += bridge;
  return script;
}

void vamro_window_ctl(webview::Invoke& invoke) {
  auto caller = invoke.calling_window();
  if (!caller) return invoke.resolver.reject(caller.error());
  // Every argument is read before any is used.
  auto op = webview::arg_required_text(invoke.command, invoke.body, "op");
  if (!op) return invoke.resolver.reject(op.error());
  auto width = webview::arg_number(invoke.command, invoke.body, "width");
  // Width and height are read for each operation, so a malformed width rejects even a "close".
  if (!width) return invoke.resolver.reject(width.error());
  auto height = webview::arg_number(invoke.command, invoke.body, "height");
  if (!height) return invoke.resolver.reject(height.error());

  auto parsed = parse_window_op(op.value());
  if (!parsed) return invoke.resolver.reject("vamro_window_ctl: unknown op");
  const webview::WebviewWindow& window = *caller.value();
  switch (*parsed) {
    case WindowCtlOp::size: {
      // Fullscreen and maximized states are left before the size is set, since a window manager
      // would otherwise keep the window at its own size. Only set_size decides the answer; a
      // refusal to leave those states or to center is ignored.
      webview::LogicalSize size = clamp_size(kCtlSizeLimits, width.value(), height.value());
      (void)window.set_fullscreen(false);
      (void)window.unmaximize();
      if (auto set = window.set_size(size); !set) return invoke.resolver.reject(set.error());
      (void)window.center();
      return invoke.resolver.resolve(webview::Json());
    }
    case WindowCtlOp::close: return answer(invoke, window.close());
    case WindowCtlOp::front:
      (void)window.show();
      // Focus alone decides the answer; the result of show is dropped.
      return answer(invoke, window.set_focus());
    case WindowCtlOp::framed: return answer(invoke, window.set_decorations(true));
    case WindowCtlOp::frameless: return answer(invoke, window.set_decorations(false));
    case WindowCtlOp::maximize: return answer(invoke, window.maximize());
    case WindowCtlOp::fullscreen: return answer(invoke, window.set_fullscreen(true));
  }
}

// Opens a window for an address on the panel's host, or brings forward the one that already has
// the label. The builder is filled in beforehand, and goes unused when such a window exists.
void vamro_open_window(webview::Invoke& invoke) {
  webview::AppHandle app = invoke.app;
  auto url = webview::arg_required_text(invoke.command, invoke.body, "url");
  if (!url) return invoke.resolver.reject(url.error());
  auto width = webview::arg_number(invoke.command, invoke.body, "width");
  if (!width) return invoke.resolver.reject(width.error());
  auto height = webview::arg_number(invoke.command, invoke.body, "height");
  if (!height) return invoke.resolver.reject(height.error());
  auto label_arg = webview::arg_text(invoke.command, invoke.body, "label");
  if (!label_arg) return invoke.resolver.reject(label_arg.error());
  auto title = webview::arg_text(invoke.command, invoke.body, "title");
  if (!title) return invoke.resolver.reject(title.error());
  if (!app.valid()) return invoke.resolver.reject("command " + invoke.command + " has no application");

  auto checked = check_own_host_address(panel_url(), url.value());
  // Each refusal returns from the switch, so below this block the variant holds a Url and std::get
  // cannot throw.
  if (auto* refused = std::get_if<AddressCheck>(&checked)) {
    switch (*refused) {
      case AddressCheck::no_panel: return invoke.resolver.reject("vamro_open_window: no panel address");
      case AddressCheck::bad_address: return invoke.resolver.reject("vamro_open_window: bad address");
      case AddressCheck::foreign_host: return invoke.resolver.reject("vamro_open_window: foreign host refused");
    }
  }
  std::string label = secondary_window_label(label_arg.value());
  webview::WebviewWindowBuilder builder(app, label, webview::StartTarget::external(std::get<webview::Url>(checked)));
  builder.title(title.value() ? *title.value() : std::string(kDefaultWindowTitle))
      .inner_size(clamp_size(kOpenSizeLimits, width.value(), height.value()))
      .focused(true)
      .init_script(secondary_window_script(panel_url(), bridge_script()));
  // The lookup and the build are one step of the event loop: calls with one
  // label that arrive together find the window the first of them made.
  answer(invoke, webview::run_on_main_sync([&]() -> webview::Status {
    if (auto open = app->get_window(label)) {
      // Brought forward as it is: its page, size and title stay.
      (void)open->show();
      (void)open->set_focus();
      return webview::success();
    }
    // A failed build becomes the command's rejection, while a refused focus on the new window is
    // ignored.
    auto built = builder.build();
    if (!built) return std::move(built).take_error();
    (void)built.value()->set_focus();
    return webview::success();
  }));
}

// Opens the address in a new process of this same executable instead of a window here. The child
// gets the parsed address that passed the check, not the page's raw text, and success means only
// that it was spawned.
void vamro_open_app_window(webview::Invoke& invoke) {
  auto url = webview::arg_required_text(invoke.command, invoke.body, "url");
  if (!url) return invoke.resolver.reject(url.error());
  auto checked = check_own_host_address(panel_url(), url.value());
  if (auto* refused = std::get_if<AddressCheck>(&checked)) {
    switch (*refused) {
      case AddressCheck::no_panel: return invoke.resolver.reject("vamro_open_app_window: no panel address");
      case AddressCheck::bad_address: return invoke.resolver.reject("bad address");
      case AddressCheck::foreign_host: return invoke.resolver.reject("foreign host refused");
    }
  }
  auto exe = current_exe();
  if (!exe) return invoke.resolver.reject(exe.error());
  // An argument vector, no shell: the address stays one argument.
  answer(invoke, command_spawn({exe.value(), std::get<webview::Url>(checked).href()}, Streams{}));
}

}  // namespace vamro
