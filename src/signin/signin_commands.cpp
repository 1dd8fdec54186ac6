#include "signin_commands.hpp"

#include <functional>
#include <string>

#include "net/credential_store.hpp"
#include "net/signin_dir.hpp"
#include "net/signin_log.hpp"
#include "net/switch.hpp"
#include "own_page.hpp"
#include "runtime.hpp"
#include "shell_settings.hpp"
#include "start_address.hpp"
#include "window.hpp"

namespace vamro {

namespace {

using Outcome = signin::Result<bool, signin::SigninFailure>;

// Whether the caller is the own page; a call made outside a window is not.
bool from_own_page(const webview::Invoke& invoke) { return is_own_page(invoke); }

// Runs body on the blocking pool and hands its answer to then there: the
// task that asks returns at once and holds no worker while the body waits
// for the device lock or the web service.
template <class F, class Then>
void on_blocking_pool(F body, Then then) {
  webview::Runtime::get().spawn_blocking_then(std::move(body), std::move(then));
}

void answer(const webview::Resolver& resolver, const webview::Result<Outcome>& done) {
  if (!done) return resolver.reject("worker");
  const Outcome& outcome = done.value();
  if (!outcome) return resolver.reject(std::string(outcome.error().text()));
  resolver.resolve(outcome.value());
}

// Mint and share: the argument first, then the caller, then the switch.
template <class Operation>
void store_from_page(webview::Invoke& invoke, const char* key, Operation operation) {
  auto text = webview::arg_required_text(invoke.command, invoke.body, key);
  if (!text) return invoke.resolver.reject(text.error());
  if (!from_own_page(invoke)) return invoke.resolver.reject("no");
  if (!signin::shared_signin_enabled()) return invoke.resolver.resolve(false);
  on_blocking_pool(
      [dir = signin::signin_dir(), text = std::move(text.value()), operation] {
        return operation(shell_signin_settings(), dir, text);
      },
      [resolver = invoke.resolver](const webview::Result<Outcome>& done) { answer(resolver, done); });
}

}  // namespace

void forget_in_background(std::function<void(const webview::Result<Outcome>&)> then) {
  if (!signin::shared_signin_enabled()) return then(Outcome(false));
  on_blocking_pool([dir = signin::signin_dir()] { return signin::forget_shared_record(shell_signin_settings(), dir); },
                   std::move(then));
}

void vamro_signin_state(webview::Invoke& invoke) {
  if (!from_own_page(invoke)) return invoke.resolver.reject("no");
  bool signed_in = false;
  if (signin::shared_signin_enabled()) {
    signin::SigninContext context = signin::make_signin_context(shell_signin_settings(), signin::signin_dir());
    // No lock: the record is only read. A store that fails reads as signed out.
    auto loaded = signin::load_shared_record(context.target);
    signed_in = loaded && loaded.value().has_value();
  }
  invoke.resolver.resolve_json_text(signed_in ? "{\"signed_in\":true}" : "{\"signed_in\":false}");
}

void vamro_signin_mint(webview::Invoke& invoke) {
  store_from_page(invoke, "access", [](const signin::SigninSettings& s, const std::filesystem::path& dir,
                                       const std::string& access) { return signin::mint_shared_record(s, dir, access); });
}

void vamro_signin_share(webview::Invoke& invoke) {
  store_from_page(invoke, "ticket", [](const signin::SigninSettings& s, const std::filesystem::path& dir,
                                       const std::string& ticket) { return signin::adopt_shared_record(s, dir, ticket); });
}

// Any page that the permissions let call it may end the shared session; the
// calling page itself is left as it is.
void vamro_signin_forget(webview::Invoke& invoke) {
  forget_in_background([resolver = invoke.resolver](const webview::Result<Outcome>& done) { answer(resolver, done); });
}

void vamro_signin_forget_here(webview::Invoke& invoke) {
  if (!from_own_page(invoke)) return invoke.resolver.reject("no");
  forget_in_background([resolver = invoke.resolver, window = invoke.window](const webview::Result<Outcome>& done) {
    if (!done || !done.value()) return answer(resolver, done);
    // The sign-out just written counts as seen: the watch does not act on it.
    last_seen_signed_out_at().exchange(signin::read_signed_out_at(signin::signin_dir()));
    signin::log_line("forget: this app clears its cookies now");
    (void)window->clear_browsing_data();
    // Always the compiled-in panel page, not the address the window opened.
    if (auto panel = webview::parse_url(panel_url())) (void)window->navigate(*panel);
    answer(resolver, done);
  });
}

}  // namespace vamro
