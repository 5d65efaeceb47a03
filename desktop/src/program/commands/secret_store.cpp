/*
 * Reads, writes and deletes one text per entry in the desktop's credential store through
 * libsecret's blocking calls. MakeSecretEntry checks the key and builds the entry; the other three
 * public functions open the store anew on each call, so a keyring locked since the last call is
 * noticed. Reading and deleting first list the matching items, while writing leaves the matching
 * to libsecret. Owning pointers release the library's objects on early returns too.
 */
#include "program/commands/secret_store.h"

#include <libsecret/secret.h>

#include <memory>

#include "framework/gobj.h"
#include "framework/utf8_text.h"

namespace velmora::program::commands {

using framework::GErrorPtr;
using framework::GRef;
using velmora::MakeError;
using velmora::Result;

namespace {

// Stored items are matched by these two names, so changing either would hide the entries already
// saved.
constexpr const char* kServiceAttribute = "service";
constexpr const char* kUserAttribute = "username";

struct SchemaUnref {
  void operator()(SecretSchema* schema) const { secret_schema_unref(schema); }
};
using SchemaPtr = std::unique_ptr<SecretSchema, SchemaUnref>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The items of one search, each holding its own reference.
struct ItemListFree {
  // Frees the nodes and drops one reference per item; g_list_free alone would leak the items.
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// The string view is copied because libsecret needs a NUL-terminated name. With SECRET_SCHEMA_NONE
// the schema name takes part in matching, so equal attributes under another schema are not found.
// The trailing nullptr ends the attribute list.
SchemaPtr MakeSchema() {
  return SchemaPtr(secret_schema_new(std::string(kSecretSchemaName).c_str(), SECRET_SCHEMA_NONE,
                                     kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING, kUserAttribute,
                                     SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr));
}

// The values go in as C strings and would be cut at a NUL, which MakeSecretEntry has ruled out.
AttributesPtr MakeAttributes(const SecretSchema* schema, const SecretEntry& entry) {
  return AttributesPtr(secret_attributes_build(schema, kServiceAttribute, entry.service.c_str(),
                                               kUserAttribute, entry.user.c_str(), nullptr));
}

// A failure talking to the store: the next call starts from a fresh connection, since the service may
// have restarted under us.
velmora::Error StoreFailure(std::string what, const GErrorPtr& error) {
  secret_service_disconnect();
  return MakeError(std::move(what) + ": " + error.message());
}

std::string Quoted(const SecretEntry& entry) { return "\"" + entry.user + "\""; }

// The connection to the store, checked to have an unlocked default keyring. Nothing here may raise a
// prompt: a prompt would block the caller until someone answered it, and no one may be there.
struct Store {
  GRef<SecretService> service;
  SchemaPtr schema;
};

// Checks the service, then the default keyring, then its lock. A locked default keyring fails the
// call even when the entry lies in another, unlocked one.
Result<Store> OpenStore() {
  GErrorPtr error;
  auto service =
      GRef<SecretService>::Take(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
  if (!service) return StoreFailure("the credential store cannot be reached", error);
  auto keyring = GRef<SecretCollection>::Take(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
  // A null keyring without an error means that no default is set, so the error is tested first to
  // tell the two apart.
  if (error) return StoreFailure("the credential store's default keyring cannot be found", error);
  if (!keyring) {
    return MakeError(
        "the credential store has no default keyring; create one (for example in Seahorse) and try again");
  }
  if (secret_collection_get_locked(keyring.get())) {
    return MakeError("the default keyring of the credential store is locked; unlock it and try again");
  }
  return Store{std::move(service), MakeSchema()};
}

// Every item of the entry, locked or not, without loading their secrets.
Result<ItemListPtr> FindItems(const Store& store, const SecretEntry& entry) {
  auto attributes = MakeAttributes(store.schema.get(), entry);
  GErrorPtr error;
  ItemListPtr items(secret_service_search_sync(store.service.get(), store.schema.get(), attributes.get(),
                                               SECRET_SEARCH_ALL, nullptr, error.out()));
  // An empty result is a null list, so the error alone tells a failed search from one without a
  // match.
  if (error) return StoreFailure("cannot search the credential store for " + Quoted(entry), error);
  return items;
}

velmora::Error LockedItem(const SecretEntry& entry) {
  return MakeError("the keyring holding the secret " + Quoted(entry) + " is locked; unlock it and try again");
}

}  // namespace

Result<SecretEntry> MakeSecretEntry(std::string_view key) {
  // The limit counts bytes, not characters: 256 two-byte letters take 512 and pass, 257 take 514
  // and fail. An empty key passes.
  if (key.size() > kMaxSecretUserBytes) {
    return MakeError("the secret's key is longer than " + std::to_string(kMaxSecretUserBytes) + " bytes");
  }
  if (key.find('\0') != std::string_view::npos) return MakeError("the secret's key contains a NUL character");
  SecretEntry entry;
  entry.service = std::string(kSecretServiceName);
  entry.user = std::string(key);
  entry.label = entry.user + "." + entry.service;
  return entry;
}

Result<std::optional<std::string>> ReadSecret(const SecretEntry& entry) {
  auto store = OpenStore();
  if (!store) return store.error();
  auto items = FindItems(*store, entry);
  if (!items) return items.error();
  // The first unlocked item wins, and a locked one matters only when no unlocked one exists:
  // locked copies alone make the call fail instead of reporting the entry as absent. The pointer
  // is borrowed from the list, which must stay alive until the secret is read.
  SecretItem* found = nullptr;
  bool locked = false;
  for (GList* node = items->get(); node; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (secret_item_get_locked(item)) {
      locked = true;
    } else if (!found) {
      found = item;
    }
  }
  if (!found) {
    if (locked) return LockedItem(entry);
    return std::optional<std::string>();
  }
  GErrorPtr error;
  // The search left the secret out, so it must be fetched before secret_item_get_secret can return
  // it.
  if (!secret_item_load_secret_sync(found, nullptr, error.out())) {
    return StoreFailure("cannot read the secret " + Quoted(entry) + " from the credential store", error);
  }
  ValuePtr value(secret_item_get_secret(found));
  if (!value) return MakeError("the credential store gave no secret for " + Quoted(entry));
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // Built with the length, so a NUL inside the secret does not cut the text.
  std::string text(bytes, length);
  if (!framework::IsValidUtf8(text))
    return MakeError("the secret stored under " + Quoted(entry) + " is not UTF-8 text");
  return std::optional<std::string>(std::move(text));
}

Result<void> WriteSecret(const SecretEntry& entry, std::string_view value) {
  if (!framework::IsValidUtf8(value))
    return MakeError("the secret for " + Quoted(entry) + " is not UTF-8 text");
  // Units are not bytes: 1280 ASCII letters fit, but a character beyond U+FFFF takes two units, so
  // 640 of those fill the limit.
  if (framework::Utf16Length(value) > kMaxSecretUtf16Units) {
    return MakeError("the secret for " + Quoted(entry) + " is longer than " +
                     std::to_string(kMaxSecretUtf16Units) + " UTF-16 code units");
  }
  auto store = OpenStore();
  if (!store) return store.error();
  auto attributes = MakeAttributes(store->schema.get(), entry);
  ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  GErrorPtr error;
  // Replaces an item of the default keyring that has the same attributes.
  if (!secret_service_store_sync(store->service.get(), store->schema.get(), attributes.get(),
                                 SECRET_COLLECTION_DEFAULT, entry.label.c_str(), secret.get(), nullptr,
                                 error.out())) {
    return StoreFailure("cannot store the secret " + Quoted(entry) + " in the credential store", error);
  }
  return {};
}

Result<void> DeleteSecret(const SecretEntry& entry) {
  auto store = OpenStore();
  if (!store) return store.error();
  auto items = FindItems(*store, entry);
  if (!items) return items.error();
  // A copy in a locked keyring would outlive the delete: refuse before deleting any.
  for (GList* node = items->get(); node; node = node->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(node->data))) return LockedItem(entry);
  }
  for (GList* node = items->get(); node; node = node->next) {
    // Each item gets a fresh error. The first failure ends the loop and items deleted before it
    // stay deleted; a repeated call finds what is left.
    GErrorPtr error;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, error.out())) {
      return StoreFailure("cannot delete the secret " + Quoted(entry) + " from the credential store", error);
    }
  }
  return {};
}

}  // namespace velmora::program::commands
