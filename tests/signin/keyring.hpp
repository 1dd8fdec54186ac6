#pragma once
// Direct access to the test session's Secret Service, to set up what other
// programs may have left there and to look at what the library wrote.
#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vamro::signin::keyring {

// The tests touch secrets only inside the private session that CTest gives
// them (with-session.sh), never the desktop's own keyring.
// Anything else ends the process before it can touch a bus (an autolaunched
// one would start a keyring that waits for a password dialog).
inline void require_private_session() {
  const char* marker = std::getenv("VAMRO_SIGNIN_TEST_SESSION");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!marker || !bus || !*bus) {
    std::fprintf(stderr, "run these tests through ctest: they need a private session bus of their own\n");
    std::exit(1);
  }
}

using Attributes = std::map<std::string, std::string>;

inline Attributes shared_entry() {
  return {{"service", "io.vamro.desktop.signin"}, {"username", "shared"}, {"target", "default"}};
}

struct ServiceHandle {
  SecretService* service = nullptr;
  ServiceHandle() {
    GError* e = nullptr;
    service = secret_service_get_sync(
        static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr, &e);
    if (e) g_error_free(e);
  }
  ~ServiceHandle() {
    if (service) g_object_unref(service);
  }
};

inline GHashTable* table(const Attributes& attrs) {
  GHashTable* h = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  for (const auto& [k, v] : attrs) g_hash_table_insert(h, g_strdup(k.c_str()), g_strdup(v.c_str()));
  return h;
}

inline SecretCollection* default_collection(SecretService* s) {
  return secret_collection_for_alias_sync(s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
}

// A new item in the default collection, next to any with the same attributes,
// under a schema name of its own (another program's).
inline bool create_item(const Attributes& attrs, const std::string& secret,
                        const char* schema_name = "org.example.OtherProgram") {
  ServiceHandle h;
  if (!h.service) return false;
  SecretCollection* c = default_collection(h.service);
  if (!c) return false;
  Attributes all = attrs;
  all["xdg:schema"] = schema_name;
  GHashTable* t = table(all);
  SecretValue* v = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* e = nullptr;
  SecretItem* item = secret_item_create_sync(c, nullptr, t, "test item", v, SECRET_ITEM_CREATE_NONE, nullptr, &e);
  secret_value_unref(v);
  g_hash_table_unref(t);
  g_object_unref(c);
  if (e) g_error_free(e);
  if (!item) return false;
  g_object_unref(item);
  return true;
}

// The secrets of every item whose attributes include attrs, locked ones
// listed as "<locked>".
inline std::vector<std::string> secrets(const Attributes& attrs = shared_entry()) {
  std::vector<std::string> out;
  ServiceHandle h;
  if (!h.service) return out;
  GHashTable* t = table(attrs);
  GList* items = secret_service_search_sync(
      h.service, nullptr, t, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      nullptr);
  g_hash_table_unref(t);
  for (GList* l = items; l; l = l->next) {
    SecretItem* item = SECRET_ITEM(l->data);
    SecretValue* v = secret_item_get_secret(item);
    if (!v) {
      out.emplace_back("<locked>");
      continue;
    }
    gsize n = 0;
    const gchar* bytes = secret_value_get(v, &n);
    out.emplace_back(bytes, n);
    secret_value_unref(v);
  }
  g_list_free_full(items, g_object_unref);
  return out;
}

inline void remove_all(const Attributes& attrs = shared_entry()) {
  ServiceHandle h;
  if (!h.service) return;
  GHashTable* t = table(attrs);
  GList* items = secret_service_search_sync(h.service, nullptr, t, SECRET_SEARCH_ALL, nullptr, nullptr);
  g_hash_table_unref(t);
  for (GList* l = items; l; l = l->next) secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, nullptr);
  g_list_free_full(items, g_object_unref);
}

// Locks the default collection. Unlocking it again needs the keyring's
// password prompt, which the test session cannot show.
inline bool lock_default_collection() {
  ServiceHandle h;
  if (!h.service) return false;
  SecretCollection* c = default_collection(h.service);
  if (!c) return false;
  GList* objects = g_list_append(nullptr, c);
  GList* locked = nullptr;
  const gint n = secret_service_lock_sync(h.service, objects, nullptr, &locked, nullptr);
  g_list_free(objects);
  g_list_free_full(locked, g_object_unref);
  g_object_unref(c);
  return n == 1;
}

}  // namespace vamro::signin::keyring
