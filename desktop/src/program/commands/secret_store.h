// The system's credential store: the Secret Service (gnome-keyring and the like) through libsecret, with a
// schema of our own whose attributes carry the service name and the user name. There is no plain-text
// fallback: a store that cannot be reached, or whose default keyring is missing or locked, is a failure.
// Thread: any; every call blocks on D-Bus and never raises an unlock prompt.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace velmora::program::commands {

// The service every entry of the program is stored under.
inline constexpr std::string_view kSecretServiceName = "kesto-baskool";
// The name of the schema of our entries; it also marks them in the store.
inline constexpr std::string_view kSecretSchemaName = "ir.velmora.baskool.Credential";
// Limits of one entry, the same as those of a Windows generic credential, so an entry fits either store.
inline constexpr size_t kMaxSecretUserBytes = 513;
inline constexpr size_t kMaxSecretUtf16Units = 1280;

// One credential entry: found by service and user name, shown under its label.
struct SecretEntry {
  std::string service;
  std::string user;
  std::string label;  // "<user>.<service>", as the entry's target name
};

// Makes the entry of `key`: service "kesto-baskool", user name `key`. Fails for a key over the limit or
// one holding a NUL character, which the store could not keep apart from a shorter key.
velmora::Result<SecretEntry> MakeSecretEntry(std::string_view key);

// The secret of the entry, or nothing when the store holds none; fails when the store cannot be used or
// the stored secret is not UTF-8 text.
velmora::Result<std::optional<std::string>> ReadSecret(const SecretEntry& entry);
// Creates or replaces the entry in the default keyring. A value over the limit fails before anything is
// written.
velmora::Result<void> WriteSecret(const SecretEntry& entry, std::string_view value);
// Deletes every copy of the entry; a missing entry is no failure.
velmora::Result<void> DeleteSecret(const SecretEntry& entry);

}  // namespace velmora::program::commands
