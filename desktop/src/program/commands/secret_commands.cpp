/*
 * Builds the entry from the key first, so a key that fails the checks never reaches the store,
 * then turns the store's answer into JSON or passes its error on.
 */
#include "program/commands/secret_commands.h"

#include "program/commands/secret_store.h"

namespace velmora::program::commands {

velmora::Result<boost::json::value> GetSecret(std::string_view key) {
  auto entry = MakeSecretEntry(key);
  if (!entry) return entry.error();
  auto secret = ReadSecret(*entry);
  if (!secret) return secret.error();
  // A missing entry answers JSON null, while a stored empty text answers "".
  if (!*secret) return nullptr;
  return boost::json::value(**secret);
}

velmora::Result<boost::json::value> SetSecret(std::string_view key, const std::optional<std::string>& value) {
  auto entry = MakeSecretEntry(key);
  if (!entry) return entry.error();
  auto done = value ? WriteSecret(*entry, *value) : DeleteSecret(*entry);
  if (!done) return done.error();
  return nullptr;
}

}  // namespace velmora::program::commands
