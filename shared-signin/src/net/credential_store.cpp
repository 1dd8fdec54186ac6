/*
 * Keeps a single secret text in the desktop's Secret Service through libsecret's blocking calls.
 * Storing, forgetting and loading each open the entry anew, which refuses an unencrypted session,
 * run one operation on it and reduce a StoreError to plain text. Reading, writing and removing
 * start from the same attribute search, so they agree on which item is meant, and two matches are
 * a failure, not a guess. A locked item or collection is unlocked before it is used. A missing
 * item is flagged apart from other failures because forgetting and loading treat it as a normal
 * outcome.
 */
#include "net/credential_store.hpp"

#include <libsecret/secret.h>

#include <vector>

#include "owned.hpp"
#include "text.hpp"

namespace vamro::signin {

namespace {

// Compared as a whole with what the service reports, so any other algorithm is refused along with
// the plain one.
constexpr std::string_view kEncryptedSession = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

// The schema adds no name of its own to lookups: items are matched by the
// three attributes alone, whoever created them.
const SecretSchema kSchema = {
    "io.vamro.desktop.signin.Shared",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// These aliases tie each handle to the call that drops its reference, so the many early returns
// below need no cleanup of their own.
template <class T>
using GObjectPtr = vamro::Owned<T, g_object_unref>;
using HashTablePtr = vamro::Owned<GHashTable, g_hash_table_unref>;
using SecretValuePtr = vamro::Owned<SecretValue, secret_value_unref>;

// Collects a GError and hands out its message.
class ErrorSlot {
 public:
  // GLib expects the slot to be null when a call starts, so one ErrorSlot may serve several calls
  // only while none of them has failed.
  GError** out() { return &raw_; }
  ~ErrorSlot() {
    if (raw_) g_error_free(raw_);
  }
  bool set() const { return raw_ != nullptr; }
  // The fallback covers calls that fail without setting an error, such as a lookup that simply
  // finds nothing.
  std::string text(std::string_view fallback) const {
    return raw_ && raw_->message ? std::string(raw_->message) : std::string(fallback);
  }

 private:
  GError* raw_ = nullptr;
};

// Takes over the reference each list element carries, then frees the list nodes alone. Freeing the
// elements as well would drop those references twice. A null list gives an empty vector.
std::vector<GObjectPtr<SecretItem>> take_items(GList* list) {
  std::vector<GObjectPtr<SecretItem>> items;
  for (GList* l = list; l; l = l->next) items.emplace_back(SECRET_ITEM(l->data));
  g_list_free(list);
  return items;
}

StoreError failure(std::string text) { return StoreError{false, std::move(text)}; }

}  // namespace

struct CredentialEntry::Impl {
  GObjectPtr<SecretService> service;
  std::string service_name, user;

  // The table is made without destroy functions and only borrows its keys and values, so this
  // Impl's strings must outlive it and stay unchanged meanwhile. The casts only satisfy GLib's
  // signature; nothing writes through them.
  HashTablePtr attributes() const {
    HashTablePtr h(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(h.get(), const_cast<char*>("service"), const_cast<char*>(service_name.c_str()));
    g_hash_table_insert(h.get(), const_cast<char*>("username"), const_cast<char*>(user.c_str()));
    g_hash_table_insert(h.get(), const_cast<char*>("target"), const_cast<char*>("default"));
    return h;
  }

  // Every matching item, locked ones included.
  Result<std::vector<GObjectPtr<SecretItem>>, StoreError> find() const {
    ErrorSlot err;
    auto attrs = attributes();
    // SECRET_SEARCH_ALL asks for every match; without it a duplicate would go unnoticed. Neither
    // unlocking nor loading secrets is requested, so callers do both themselves.
    GList* found = secret_service_search_sync(service.get(), &kSchema, attrs.get(), SECRET_SEARCH_ALL,
                                              nullptr, err.out());
    // The list is taken over before the error check, so its contents are released on either path.
    auto items = take_items(found);
    if (err.set()) return Err{failure(err.text("Secret Service search failed"))};
    return items;
  }

  // Exactly one matching item, or why not.
  Result<GObjectPtr<SecretItem>, StoreError> find_one() const {
    auto items = find();
    if (!items) return Err{items.error()};
    // Only this case sets no_entry. Two or more matches are an ordinary failure, because picking
    // one could read or delete the wrong item.
    if (items.value().empty()) return Err{StoreError{true, "no matching entry"}};
    if (items.value().size() > 1) return Err{failure("more than one item matches the sign-in entry")};
    return std::move(items.value().front());
  }

  // Asks the Secret Service to unlock obj with its own prompt when locked.
  // A prompt that is dismissed or cannot be shown leaves it locked.
  Result<Unit, StoreError> unlock(gpointer obj, bool locked) const {
    if (!locked) return Unit{};
    ErrorSlot err;
    // This list only borrows obj, so its nodes are freed below without dropping a reference, while
    // the unlocked list owns its elements and is freed with them.
    GList* objects = g_list_append(nullptr, obj);
    GList* unlocked = nullptr;
    secret_service_unlock_sync(service.get(), objects, nullptr, &unlocked, err.out());
    // One object was asked for, so a length of 1 means it was unlocked. A dismissed prompt can end
    // with length 0 and no error, hence the separate check.
    const bool done = g_list_length(unlocked) == 1;
    g_list_free(objects);
    g_list_free_full(unlocked, g_object_unref);
    if (err.set()) return Err{failure(err.text("unlocking failed"))};
    if (!done) return Err{failure("the sign-in entry is locked")};
    return Unit{};
  }

  Result<Unit, StoreError> unlock_item(SecretItem* item) const {
    return unlock(item, secret_item_get_locked(item));
  }
};

CredentialEntry::CredentialEntry(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CredentialEntry::CredentialEntry(CredentialEntry&&) noexcept = default;
CredentialEntry& CredentialEntry::operator=(CredentialEntry&&) noexcept = default;
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
CredentialEntry::~CredentialEntry() = default;

Result<std::string, StoreError> CredentialEntry::get() const {
  auto item = impl_->find_one();
  if (!item) return Err{item.error()};
  SecretItem* it = item.value().get();
  if (auto u = impl_->unlock_item(it); !u) return Err{u.error()};

  ErrorSlot err;
  // The search left the secret unloaded, so it is fetched now. This must follow the unlock, since
  // a locked item yields no secret.
  if (!secret_item_load_secret_sync(it, nullptr, err.out()))
    return Err{failure(err.text("the secret could not be read"))};
  SecretValuePtr value(secret_item_get_secret(it));
  if (!value) return Err{failure("the sign-in entry is locked")};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // The reported length is used rather than a terminating zero, so zero bytes inside the secret
  // survive.
  std::string text(bytes ? bytes : "", bytes ? length : 0);
  if (!vamro::text::is_valid_utf8(text)) return Err{failure("the stored secret is not UTF-8 text")};
  return text;
}

Result<Unit, StoreError> CredentialEntry::set(std::string_view secret) const {
  // The explicit length matters because a string_view need not end in a zero byte.
  SecretValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  // Uses find rather than find_one, since no match is not a failure here but the case in which an
  // item is created.
  auto items = impl_->find();
  if (!items) return Err{items.error()};
  if (items.value().size() > 1) return Err{failure("more than one item matches the sign-in entry")};

  ErrorSlot err;
  // An existing item gets a new secret in place and stays in whatever collection holds it; the
  // default collection matters only for a new item.
  if (items.value().size() == 1) {
    SecretItem* it = items.value().front().get();
    if (auto u = impl_->unlock_item(it); !u) return Err{u.error()};
    if (!secret_item_set_secret_sync(it, value.get(), nullptr, err.out()))
      return Err{failure(err.text("the secret could not be written"))};
    return Unit{};
  }

  // Null without an error means that the alias names no collection. Only then is one created; a
  // real error skips creation and is reported below.
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      impl_->service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, err.out()));
  if (!collection && !err.set()) {
    // A new account or an automatic login may have no default collection
    // yet: make it, as libsecret's own password store does. Any prompt is
    // the keyring's.
    collection.reset(secret_collection_create_sync(impl_->service.get(), "Default keyring",
                                                   SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_CREATE_NONE,
                                                   nullptr, err.out()));
  }
  if (!collection) return Err{failure(err.text("the Secret Service has no default collection"))};
  // A new item cannot be added to a locked collection, so the collection is unlocked first.
  if (auto u = impl_->unlock(collection.get(), secret_collection_get_locked(collection.get())); !u)
    return Err{u.error()};
  auto attrs = impl_->attributes();
  // SECRET_ITEM_CREATE_REPLACE covers an item with the same attributes that appeared in this
  // collection after the search: it is replaced, not duplicated.
  GObjectPtr<SecretItem> created(secret_item_create_sync(collection.get(), &kSchema, attrs.get(),
                                                         "Vamro desktop sign-in", value.get(),
                                                         SECRET_ITEM_CREATE_REPLACE, nullptr, err.out()));
  if (!created) return Err{failure(err.text("the item could not be created"))};
  return Unit{};
}

Result<Unit, StoreError> CredentialEntry::remove() const {
  auto item = impl_->find_one();
  if (!item) return Err{item.error()};
  SecretItem* it = item.value().get();
  if (auto u = impl_->unlock_item(it); !u) return Err{u.error()};
  ErrorSlot err;
  if (!secret_item_delete_sync(it, nullptr, err.out()))
    return Err{failure(err.text("the item could not be deleted"))};
  return Unit{};
}

// Peels labels off the right end. For "example.org" the last dot is at 7, so "org" is taken first,
// then "example", giving "org.example.desktop.signin". Empty labels are skipped, so "a..b" gives
// "b.a.desktop.signin".
std::string service_name_for_domain(std::string_view domain) {
  std::string out;
  while (!domain.empty()) {
    size_t dot = domain.rfind('.');
    std::string_view label = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    if (!label.empty()) {
      if (!out.empty()) out += '.';
      out += label;
    }
    domain = dot == std::string_view::npos ? std::string_view{} : domain.substr(0, dot);
  }
  return out + ".desktop.signin";
}

CredentialTarget credential_target(const SigninSettings& settings) {
  return CredentialTarget{settings.service_name, "shared"};
}

namespace {

// SECRET_SERVICE_OPEN_SESSION has the session negotiated during this call, so its algorithm can be
// read straight afterwards.
Result<GObjectPtr<SecretService>, std::string> open_service() {
  ErrorSlot err;
  GObjectPtr<SecretService> service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, err.out()));
  if (!service) return Err{err.text("the Secret Service cannot be reached")};
  return service;
}

}  // namespace

Result<std::string, std::string> secret_session_algorithm() {
  auto service = open_service();
  if (!service) return Err{service.error()};
  const gchar* algorithm = secret_service_get_session_algorithms(service.value().get());
  return std::string(algorithm ? algorithm : "");
}

Result<CredentialEntry, std::string> open_credential(const CredentialTarget& target) {
  auto service = open_service();
  if (!service) return Err{service.error()};
  // Secrets never cross the bus in the clear: a service that only offers the
  // plain session is refused.
  const gchar* algorithm = secret_service_get_session_algorithms(service.value().get());
  // The null check must come first, because a string_view cannot be compared with a null pointer.
  if (!algorithm || kEncryptedSession != algorithm)
    return Err{std::string("the Secret Service offers no encrypted session")};
  auto impl = std::make_unique<CredentialEntry::Impl>();
  impl->service = std::move(service.value());
  impl->service_name = target.service;
  impl->user = target.user;
  return CredentialEntry(std::move(impl));
}

Result<Unit, std::string> store_credential(const CredentialTarget& target, std::string_view text) {
  auto entry = open_credential(target);
  if (!entry) return Err{entry.error()};
  auto r = entry.value().set(text);
  if (!r) return Err{r.error().text};
  return Unit{};
}

Result<Unit, std::string> forget_credential(const CredentialTarget& target) {
  auto entry = open_credential(target);
  if (!entry) return Err{entry.error()};
  auto r = entry.value().remove();
  // Only no_entry is forgiven; with duplicates nothing is deleted and the failure is reported.
  if (!r && !r.error().no_entry) return Err{r.error().text};
  return Unit{};
}

Result<std::optional<SharedRecord>, std::string> load_shared_record(const CredentialTarget& target) {
  auto entry = open_credential(target);
  if (!entry) return Err{entry.error()};
  auto secret = entry.value().get();
  if (!secret) {
    // Keeps "nobody is signed in" apart from "the store could not be read": the first is an empty
    // success, the second an error.
    if (secret.error().no_entry) return std::optional<SharedRecord>{};
    return Err{secret.error().text};
  }
  return parse_shared_record(secret.value());
}

}  // namespace vamro::signin
