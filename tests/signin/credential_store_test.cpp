// The shared record in a real Secret Service (gnome-keyring on a private
// session bus), and the same calls with no Secret Service at all.
#include <gtest/gtest.h>

#include <string>

#include "keyring.hpp"
#include "test_settings.hpp"
#include "net/credential_store.hpp"

namespace vamro::signin {
namespace {

// This must stay a value that new_shared_record accepts, because the tests dereference its result
// without looking at it first.
const std::string kToken = "refresh-token-0123456789";

// Each test starts and ends without items that carry the shared entry's three attributes, so an
// entry left by an aborted run is not counted as this test's own. Items under other attributes are
// outside that cleaning.
class CredentialStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session check has to come first: remove_all deletes from whatever keyring the bus
    // offers.
    keyring::require_private_session();
    keyring::remove_all();
  }
  void TearDown() override { keyring::remove_all(); }
  CredentialTarget target = test_target();
};

TEST_F(CredentialStore, NegotiatesTheEncryptedSession) {
  auto algorithm = secret_session_algorithm();
  ASSERT_TRUE(algorithm) << algorithm.error();
  // The full name is compared because a session may also be opened with the "plain" algorithm,
  // which would pass a mere success check while secrets crossed the bus unencrypted.
  EXPECT_EQ(algorithm.value(), "dh-ietf1024-sha256-aes128-cbc-pkcs7");
}

TEST_F(CredentialStore, StoreReplaceLoadForget) {
  // Two layers are checked throughout: the outer result says whether the read worked, the inner
  // one whether a record was found. An empty keyring is a success without a record.
  auto empty = load_shared_record(target);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(empty.value());

  auto first = new_shared_record("user-1", kToken);
  ASSERT_TRUE(store_credential(target, shared_record_to_json(*first)));
  auto loaded = load_shared_record(target);
  ASSERT_TRUE(loaded && loaded.value());
  EXPECT_EQ(loaded.value()->user_id, "user-1");
  EXPECT_EQ(loaded.value()->refresh_token, kToken);
  EXPECT_EQ(loaded.value()->updated_at, first->updated_at);

  auto second = new_shared_record("user-2", kToken + "-2");
  ASSERT_TRUE(store_credential(target, shared_record_to_json(*second)));
  EXPECT_EQ(keyring::secrets(), std::vector<std::string>{shared_record_to_json(*second)});  // replaced, not added
  EXPECT_EQ(load_shared_record(target).value()->user_id, "user-2");

  ASSERT_TRUE(forget_credential(target));
  EXPECT_TRUE(keyring::secrets().empty());
  EXPECT_FALSE(load_shared_record(target).value());
  EXPECT_TRUE(forget_credential(target));  // a missing entry counts as removed
}

TEST_F(CredentialStore, FindsAnItemByExactlyItsThreeAttributes) {
  const std::string text = shared_record_to_json(*new_shared_record("other-program", kToken));
  // Another program's item: its own schema name and an extra attribute.
  auto attrs = keyring::shared_entry();
  // This key is added to the three shared ones, and create_item adds xdg:schema as well, so the
  // item has five attributes and must still be found by its three.
  attrs["application"] = "another desktop program";
  ASSERT_TRUE(keyring::create_item(attrs, text));
  // Near misses that must not count.
  auto other_target = keyring::shared_entry();
  // Overwriting one value leaves two of the three attributes matching. A search that ignored the
  // target would find this item too and could no longer name a single match.
  other_target["target"] = "other";
  ASSERT_TRUE(keyring::create_item(other_target, "not ours"));
  auto other_user = keyring::shared_entry();
  other_user["username"] = "someone";
  ASSERT_TRUE(keyring::create_item(other_user, "not ours"));

  auto loaded = load_shared_record(target);
  ASSERT_TRUE(loaded && loaded.value()) << (loaded ? "none" : loaded.error());
  EXPECT_EQ(loaded.value()->user_id, "other-program");

  ASSERT_TRUE(store_credential(target, shared_record_to_json(*new_shared_record("mine", kToken))));
  ASSERT_TRUE(forget_credential(target));
  // The near misses are looked up under their own attributes, which shows that neither the store
  // nor the forget touched them.
  EXPECT_EQ(keyring::secrets(other_target), std::vector<std::string>{"not ours"});
  EXPECT_EQ(keyring::secrets(other_user), std::vector<std::string>{"not ours"});
  // TearDown searches for the unchanged shared entry and would leave these two behind for later
  // tests.
  keyring::remove_all(other_target);
  keyring::remove_all(other_user);
}

TEST_F(CredentialStore, TwoMatchingItemsFailEveryCall) {
  const std::string a = shared_record_to_json(*new_shared_record("a", kToken));
  const std::string b = shared_record_to_json(*new_shared_record("b", kToken));
  ASSERT_TRUE(keyring::create_item(keyring::shared_entry(), a));
  // create_item asks for no replacement, so this second call adds a twin instead of overwriting
  // the first.
  ASSERT_TRUE(keyring::create_item(keyring::shared_entry(), b));

  auto loaded = load_shared_record(target);
  ASSERT_FALSE(loaded);  // a failure, not "no record"
  EXPECT_FALSE(loaded.error().empty());
  auto stored = store_credential(target, a);
  ASSERT_FALSE(stored);
  EXPECT_FALSE(stored.error().empty());
  EXPECT_FALSE(forget_credential(target));
  EXPECT_EQ(keyring::secrets().size(), 2u);  // nothing was changed
}

TEST_F(CredentialStore, StoredTextThatIsNoRecord) {
  // The texts are no JSON, nothing at all, an object with v 2, and an object followed by trailing
  // text. Each can be stored and read back, but none may be taken for a record.
  for (std::string text : {"hello", "", "{\"v\":2,\"user_id\":\"u\",\"refresh_token\":\"refresh-token-0123456789\"}",
                           "{\"v\":1,\"user_id\":\"u\",\"refresh_token\":\"refresh-token-0123456789\"} trailing"}) {
    ASSERT_TRUE(store_credential(target, text));
    auto loaded = load_shared_record(target);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded.value()) << text;  // like a missing entry
  }
  // The next store overwrites it.
  ASSERT_TRUE(store_credential(target, shared_record_to_json(*new_shared_record("u", kToken))));
  EXPECT_TRUE(load_shared_record(target).value());
}

TEST_F(CredentialStore, SecretThatIsNotUtf8FailsTheRead) {
  // The byte 0xFF occurs nowhere in valid UTF-8. Unlike readable text that is no record, which
  // counts as a missing entry, this must come back as an error.
  ASSERT_TRUE(keyring::create_item(keyring::shared_entry(), "{\"v\":1,\"user_id\":\"\xff\"}"));
  auto loaded = load_shared_record(target);
  ASSERT_FALSE(loaded);
  EXPECT_FALSE(loaded.error().empty());
}

// Runs in a session of its own: once locked, the collection stays locked.
TEST(LockedCredentialStore, LockedItemThatIsNotUnlockedIsAFailure) {
  keyring::require_private_session();
  const CredentialTarget target = test_target();
  const std::string text = shared_record_to_json(*new_shared_record("u", kToken));
  // The item has to be stored before the lock, since the same call is expected to fail afterwards.
  ASSERT_TRUE(store_credential(target, text));
  ASSERT_TRUE(keyring::lock_default_collection());

  // The unlock prompt cannot be shown here, as if the user dismissed it.
  auto loaded = load_shared_record(target);
  // The message calls value() just when the assertion fails, which is when loaded does hold a
  // value.
  ASSERT_FALSE(loaded) << "a locked item read as " << (loaded.value() ? "a record" : "no record");
  EXPECT_FALSE(store_credential(target, text));
  EXPECT_FALSE(forget_credential(target));
  // The search also lists locked items, whose secret cannot be fetched. One "<locked>" entry
  // therefore means the item was neither removed nor doubled.
  EXPECT_EQ(keyring::secrets(), std::vector<std::string>{"<locked>"});  // still there
}

TEST(LockedCredentialStore, NoItemInALockedCollectionCannotBeCreated) {
  keyring::require_private_session();
  const CredentialTarget target = test_target();
  // Cleaning comes before locking: a leftover shared item would turn the read below into the
  // locked-item failure of the previous test.
  keyring::remove_all();
  ASSERT_TRUE(keyring::lock_default_collection());
  auto loaded = load_shared_record(target);  // nothing to unlock: no record
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded.value());
  EXPECT_FALSE(store_credential(target, shared_record_to_json(*new_shared_record("u", kToken))));
}

// Needs a private bus on which nothing provides the Secret Service; with a keyring running, the
// first assertion fails.
TEST(NoSecretService, EveryCallFailsWithTheServiceText) {
  keyring::require_private_session();
  const CredentialTarget target = test_target();
  auto algorithm = secret_session_algorithm();
  ASSERT_FALSE(algorithm);
  EXPECT_NE(algorithm.error().find("org.freedesktop.secrets"), std::string::npos) << algorithm.error();
  auto loaded = load_shared_record(target);
  // An absent service must not look like an absent record, or a caller would take the user for
  // signed out.
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("org.freedesktop.secrets"), std::string::npos) << loaded.error();
  EXPECT_FALSE(store_credential(target, shared_record_to_json(*new_shared_record("u", kToken))));
  EXPECT_FALSE(forget_credential(target));
}

}  // namespace
}  // namespace vamro::signin
