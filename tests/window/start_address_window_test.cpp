// The start address with the real program, in a private network namespace
// where the fixture web service can listen on the default HTTPS port: a
// refused start address falls back to the panel address, which names no port.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "harness.hpp"

namespace vamro::testing {
namespace {

const std::string kPanelPath = "/app/verdanello";

class StartAddressWindow : public ::testing::Test {
 protected:
  HttpsServer server{443};

  void SetUp() override {
    server.route(kPanelPath, [](const Request&) { return html(page("report('panel', location.href);")); });
    server.route("/evil", [](const Request&) { return html(page("report('evil', location.href);")); });
  }

  // The first page the program asks for: the panel or the foreign one.
  std::optional<Request> first_page() {
    return server.wait_for([](const Request& r) { return r.path == kPanelPath || r.path == "/evil"; }, 20s);
  }

  bool asked_for_evil() {
    for (const auto& r : server.requests()) {
      if (r.path == "/evil" || r.host.starts_with("foreign.localhost")) return true;
    }
    return false;
  }
};

TEST_F(StartAddressWindow, TwoAtSignsDoNotReachTheForeignHost) {
  // The web view reads this as host foreign.localhost, user "x@app.vamro.localhost".
  Program shell(VAMRO_TEST_PROGRAM, {"https://x@app.vamro.localhost@foreign.localhost/evil"});
  auto first = first_page();
  ASSERT_TRUE(first) << "no page asked for";
  ASSERT_EQ(first->path, kPanelPath);
  EXPECT_EQ(first->host, "app.vamro.localhost");
  auto panel = wait_report(server, "panel");
  ASSERT_TRUE(panel);
  EXPECT_EQ(*panel, "https://app.vamro.localhost/app/verdanello?standalone=1&sv=1.0.0.6");
  EXPECT_FALSE(asked_for_evil());
}

TEST_F(StartAddressWindow, TheLastAtSignOnThePanelHostIsKept) {
  // The reverse: user "foreign.localhost", host app.vamro.localhost, as typed.
  // (A page whose address holds user information cannot fetch, so the
  // request itself is the evidence.)
  Program shell(VAMRO_TEST_PROGRAM, {"https://foreign.localhost@app.vamro.localhost/app/verdanello?typed=1"});
  auto first = first_page();
  ASSERT_TRUE(first) << "no page asked for";
  EXPECT_EQ(first->path, kPanelPath);
  EXPECT_EQ(first->query, "typed=1");
  EXPECT_EQ(first->host, "app.vamro.localhost");
  EXPECT_FALSE(asked_for_evil());
}

// A new network namespace starts with its loopback interface down.
bool loopback_up() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up && !(request.ifr_flags & IFF_UP)) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  close(fd);
  return up;
}

}  // namespace
}  // namespace vamro::testing

int main(int argc, char** argv) {
  if (!vamro::testing::loopback_up()) {
    std::fprintf(stderr, "cannot bring the loopback interface up\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
