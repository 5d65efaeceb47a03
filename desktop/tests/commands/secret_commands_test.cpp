/*
 * Runs the secret commands against a real desktop secret store, from building an entry through
 * storing, reading, overwriting and deleting to the errors of a store that cannot serve. Tests
 * write with SetSecret, where nullopt deletes, and read with GetSecret, where null means nothing
 * is stored. FindStored asks libsecret directly, so labels and attributes are checked without
 * relying on the code under test. Nothing clears the store between tests, so the parameterised
 * ones that write build their key from the case name.
 */
#include "program/commands/secret_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "program/commands/secret_store.h"

// The suites KeyringTest, LockedKeyringTest, MissingKeyringTest and UnreachableStoreTest each need a
// store of their own kind; CTest runs each in its own D-Bus session (with-keyring.sh).

namespace velmora::program::commands {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view kPersianToken = "توکن ورود: ۱۲۳۴۵۶";
constexpr std::string_view kEmoji = "\xF0\x9F\x94\x91";  // U+1F511: two UTF-16 code units

std::string Repeat(std::string_view text, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += text;
  return out;
}

// A null result and a failed read both give nullopt, but the failure is also recorded, so a test
// expecting nullopt cannot pass on a broken read. EXPECT is used because ASSERT needs a void
// function.
std::optional<std::string> GetText(std::string_view key) {
  auto got = GetSecret(key);
  EXPECT_TRUE(got) << (got ? "" : got.error().message);
  if (!got || got->is_null()) return std::nullopt;
  return std::string(got->as_string());
}

// Passing nullopt deletes the key; storing and deleting both answer null on success. The ASSERT
// leaves only this helper, so the calling test runs on after a failure.
void Set(std::string_view key, const std::optional<std::string>& value) {
  auto done = SetSecret(key, value);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_TRUE(done->is_null());
}

// The items of our schema stored under `key`, as another program on the desktop finds them.
struct FoundItem {
  std::string label;
  std::string service;
  std::string user;
};
// Searches by user name alone and reads the service from each hit, so an entry under the same key
// with a wrong service still shows up. The strings are copied into the result before the label and
// attributes are released.
std::vector<FoundItem> FindStored(std::string_view key) {
  GError* error = nullptr;
  SecretSchema* schema =
      secret_schema_new(std::string(kSecretSchemaName).c_str(), SECRET_SCHEMA_NONE, "service",
                        SECRET_SCHEMA_ATTRIBUTE_STRING, "username", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  GHashTable* attributes = secret_attributes_build(schema, "username", std::string(key).c_str(), nullptr);
  // SECRET_SEARCH_ALL returns every match; without it libsecret gives only one and a duplicate
  // entry would go unseen. No unlock flag is passed, so the search does not prompt.
  GList* items = secret_service_search_sync(nullptr, schema, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  std::vector<FoundItem> found;
  for (GList* node = items; node; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    gchar* label = secret_item_get_label(item);
    GHashTable* attrs = secret_item_get_attributes(item);
    found.push_back({label, static_cast<const char*>(g_hash_table_lookup(attrs, "service")),
                     static_cast<const char*>(g_hash_table_lookup(attrs, "username"))});
    g_hash_table_unref(attrs);
    g_free(label);
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  secret_schema_unref(schema);
  if (error) {
    // Without this failure, a search that broke would look like an empty store and satisfy a test
    // that expects no entries.
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return found;
}

// Keys of the entries: the label is the Windows target name, the user name is the key.
struct EntryCase {
  std::string name;
  std::string key;
  bool ok;
  std::string label;
};
// A case shows by its name in test listings (CTest's among them), never as raw bytes.
void PrintTo(const EntryCase& row, std::ostream* os) { *os << row.name; }

class SecretEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(SecretEntryTest, MakesTheEntryOrRefusesTheKey) {
  const auto& c = GetParam();
  auto entry = MakeSecretEntry(c.key);
  // Has to stop the test on a mismatch: the lines below read either the error or the entry,
  // depending on which one the case expects.
  ASSERT_EQ(bool(entry), c.ok) << (entry ? "" : entry.error().message);
  if (!c.ok) {
    EXPECT_FALSE(entry.error().message.empty());
    return;
  }
  EXPECT_EQ(entry->service, "kesto-baskool");
  EXPECT_EQ(entry->user, c.key);
  EXPECT_EQ(entry->label, c.label);
}

// The longest accepted key has 513 bytes, which with the 14 of ".kesto-baskool" makes a label of
// 527; one more byte is refused. The explicit length 10 keeps the NUL inside the key, as a plain
// literal would end at "auth" and be accepted.
INSTANTIATE_TEST_SUITE_P(Keys, SecretEntryTest,
                         ::testing::ValuesIn(std::vector<EntryCase>{
                             {"token", "auth_token", true, "auth_token.kesto-baskool"},
                             {"persian", "کلید", true, "کلید.kesto-baskool"},
                             {"longest", std::string(513, 'k'), true,
                              std::string(513, 'k') + ".kesto-baskool"},
                             {"one_byte_too_long", std::string(514, 'k'), false, ""},
                             {"nul_would_shorten_it", std::string("auth\0token", 10), false, ""},
                         }),
                         [](const auto& row) { return row.param.name; });

// Values that travel through the store and come back the same.
struct ValueCase {
  std::string name;
  std::string value;
};
void PrintTo(const ValueCase& row, std::ostream* os) { *os << row.name; }

class KeyringTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(KeyringTest, GivesBackWhatWasSet) {
  const std::string key = "value_" + GetParam().name;
  Set(key, GetParam().value);
  // An optional holding "" differs from nullopt, so the empty case proves that empty text is
  // stored and not treated as a deletion.
  EXPECT_EQ(GetText(key), GetParam().value);
}

// The limit of 1280 counts UTF-16 units, not bytes: 640 emoji take 2560 bytes but 640 * 2 = 1280
// units, and still fit.
INSTANTIATE_TEST_SUITE_P(Values, KeyringTest,
                         ::testing::ValuesIn(std::vector<ValueCase>{
                             {"ascii_token", "eyJhbGciOiJIUzI1NiJ9.e30.sig"},
                             {"persian", std::string(kPersianToken)},
                             {"empty_text_is_not_null", ""},
                             {"longest_ascii", std::string(1280, 'a')},
                             {"longest_in_surrogate_pairs", Repeat(kEmoji, 640)},
                         }),
                         [](const auto& row) { return row.param.name; });

// GoogleTest names the parameterised cases Values/KeyringTest, so a filter of KeyringTest.*
// selects only the plain tests from here on.
TEST(KeyringTest, NeverStoredIsNull) {
  EXPECT_EQ(GetText("never_stored"), std::nullopt);
  Set("never_stored", std::nullopt);  // deleting what is not there is no failure
  EXPECT_EQ(GetText("never_stored"), std::nullopt);
}

TEST(KeyringTest, OverwriteKeepsOneEntryUnderTheKey) {
  Set("auth_token", "first");
  Set("auth_token", std::string(kPersianToken));
  EXPECT_EQ(GetText("auth_token"), kPersianToken);
  const auto stored = FindStored("auth_token");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].label, "auth_token.kesto-baskool");
  EXPECT_EQ(stored[0].service, "kesto-baskool");
  EXPECT_EQ(stored[0].user, "auth_token");
}

TEST(KeyringTest, DeleteRemovesOnlyItsKey) {
  Set("delete_me", "a");
  Set("keep_me", "b");
  Set("delete_me", std::nullopt);
  EXPECT_EQ(GetText("delete_me"), std::nullopt);
  EXPECT_TRUE(FindStored("delete_me").empty());
  EXPECT_EQ(GetText("keep_me"), "b");
  Set("delete_me", std::nullopt);  // twice in a row
  EXPECT_EQ(GetText("delete_me"), std::nullopt);
}

// Values over the limit are refused before anything is written: the previous value stays.
class OverLimitTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(OverLimitTest, RefusesAndKeepsThePreviousValue) {
  const std::string key = "limit_" + GetParam().name;
  Set(key, "previous");
  auto done = SetSecret(key, GetParam().value);
  ASSERT_FALSE(done);
  EXPECT_THAT(done.error().message, HasSubstr("1280"));
  EXPECT_EQ(GetText(key), "previous");
}

// Each case passes the limit by the least its characters allow: 1281 units, 641 * 2 = 1282, and
// 1279 + 2 = 1281. The last has just 1280 characters, so counting code points would let it
// through.
INSTANTIATE_TEST_SUITE_P(Values, OverLimitTest,
                         ::testing::ValuesIn(std::vector<ValueCase>{
                             {"ascii", std::string(1281, 'a')},
                             {"surrogate_pairs", Repeat(kEmoji, 641)},
                             {"pair_past_the_end", std::string(1279, 'a') + std::string(kEmoji)},
                         }),
                         [](const auto& row) { return row.param.name; });

// Every command fails on this store with a text naming why. None may wait on an unlock prompt: the
// test's time-out would end it.
void ExpectEveryCommandFails(const std::string& why) {
  auto got = GetSecret("auth_token");
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message, HasSubstr(why));
  auto set = SetSecret("auth_token", std::string("token"));
  ASSERT_FALSE(set);
  EXPECT_THAT(set.error().message, HasSubstr(why));
  auto deleted = SetSecret("auth_token", std::nullopt);
  ASSERT_FALSE(deleted);
  EXPECT_THAT(deleted.error().message, HasSubstr(why));
}

TEST(LockedKeyringTest, EveryCommandFails) {
  // With a value in place, the read below fails because of the lock and not because the key is
  // absent. The keyring stays locked afterwards, so later tests in the same session would find it
  // so.
  Set("auth_token", "stored before the lock");
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* keyring = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                               SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(keyring, nullptr);
  GList* objects = g_list_append(nullptr, keyring);
  // The call returns how many objects it locked, here the single default keyring.
  EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
  // Frees just the list nodes; the reference to the keyring is dropped separately on the next
  // line.
  g_list_free(objects);
  g_object_unref(keyring);
  g_object_unref(service);
  // The message is evaluated only when the assertion fails, so a null error is not dereferenced.
  ASSERT_EQ(error, nullptr) << error->message;

  ExpectEveryCommandFails("locked");
}

TEST(MissingKeyringTest, EveryCommandFails) { ExpectEveryCommandFails("no default keyring"); }

TEST(UnreachableStoreTest, EveryCommandFails) { ExpectEveryCommandFails("cannot be reached"); }

}  // namespace
}  // namespace velmora::program::commands
