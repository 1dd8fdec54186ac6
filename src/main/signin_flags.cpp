#include "main/signin_flags.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "net/credential_store.hpp"
#include "net/operations.hpp"
#include "net/signin_dir.hpp"
#include "signin/shell_settings.hpp"

namespace vamro {

namespace {

void write_line(int fd, std::string line) {
  line += '\n';
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed stream: the exit code still tells
    done += static_cast<size_t>(n);
  }
}

// The flag's line and exit code; the context is gone before the exit.
int run_flag(SigninFlag flag) {
  signin::SigninContext context = signin::make_signin_context(shell_signin_settings(), signin::signin_dir());
  if (flag == SigninFlag::state) {
    // No lock, no request; a store that cannot be read counts as signed out.
    auto loaded = signin::load_shared_record(context.target);
    const bool signed_in = loaded && loaded.value().has_value();
    write_line(STDOUT_FILENO, signed_in ? "shared sign-in: signed in" : "shared sign-in: signed out");
    return 0;
  }
  auto out = signin::sign_out_everywhere(context);
  if (!out) {
    write_line(STDERR_FILENO, "shared sign-in: sign-out failed (" + std::string(out.error().text()) + ")");
    return 2;
  }
  write_line(STDOUT_FILENO, out.value() ? "shared sign-in: signed out (record removed)"
                                        : "shared sign-in: signed out (no record)");
  return 0;
}

}  // namespace

std::optional<SigninFlag> find_signin_flag(const std::vector<std::string>& args) {
  bool state = false, signout = false;
  for (const std::string& arg : args) {
    state = state || arg == "--vamro-signin-state";
    signout = signout || arg == "--vamro-signout";
  }
  if (state) return SigninFlag::state;
  if (signout) return SigninFlag::signout;
  return std::nullopt;
}

void handle_signin_flags(const std::vector<std::string>& args) {
  auto flag = find_signin_flag(args);
  if (!flag) return;
  std::exit(run_flag(*flag));
}

}  // namespace vamro
