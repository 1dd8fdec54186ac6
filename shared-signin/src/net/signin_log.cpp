#include "net/signin_log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace vamro::signin {

void log_line(std::string_view message) {
  std::string line = "[vamro-signin] ";
  line += message;
  line += '\n';
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace vamro::signin
