// A keyring with no default collection (a new account, some automatic
// logins): the first store makes it through the keyring's own prompt, here
// answered by gcr's mock prompter, and the record is stored after all.
#define GCR_API_SUBJECT_TO_CHANGE
#include <gcr/gcr-base.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "keyring.hpp"
#include "net/credential_store.hpp"
#include "test_settings.hpp"

extern char** environ;

namespace vamro::signin {
namespace {

using namespace std::chrono_literals;

// A gnome-keyring of this test's own on the private bus, started without a
// login password, so it has no collection at all.
class BareKeyring {
 public:
  explicit BareKeyring(const std::string& prompter) {
    ::setenv("GNOME_KEYRING_TEST_PROMPTER", prompter.c_str(), 1);
    char* argv[] = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--components=secrets"),
                    const_cast<char*>("--foreground"), nullptr};
    if (posix_spawnp(&pid_, "gnome-keyring-daemon", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    ::unsetenv("GNOME_KEYRING_TEST_PROMPTER");
  }
  ~BareKeyring() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

bool service_on_bus() {
  for (int i = 0; i < 200; ++i) {
    keyring::ServiceHandle h;
    if (h.service) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(DefaultCollection, MissingOneIsCreatedThroughTheKeyringsPrompt) {
  keyring::require_private_session();
  const gchar* prompter = gcr_mock_prompter_start();
  ASSERT_TRUE(prompter);
  BareKeyring daemon(prompter);
  ASSERT_TRUE(daemon.started());
  ASSERT_TRUE(service_on_bus());
  {
    keyring::ServiceHandle h;
    SecretCollection* none = keyring::default_collection(h.service);
    ASSERT_EQ(none, nullptr) << "the keyring already has a default collection";
  }

  // The new collection's password, asked by the keyring.
  gcr_mock_prompter_expect_password_ok("collection-password", nullptr);
  const std::string text = shared_record_to_json({1, "user-1", "refresh-0123456789abcdef", 7});
  auto stored = store_credential(test_target(), text);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_FALSE(gcr_mock_prompter_is_expecting());
  auto loaded = load_shared_record(test_target());
  ASSERT_TRUE(loaded && loaded.value());
  EXPECT_EQ(loaded.value()->refresh_token, "refresh-0123456789abcdef");
  EXPECT_EQ(keyring::secrets(), std::vector<std::string>{text});
  gcr_mock_prompter_stop();
}

}  // namespace
}  // namespace vamro::signin
