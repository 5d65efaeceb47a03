// Bodies of the two credential-store commands. Each answers the command's JSON result or one text.
// Thread: the caller's (the event loop, as the dispatcher runs them); each blocks for one store access.
#pragma once

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace velmora::program::commands {

// `secret_get`: the text stored under `key`, or null when the store holds no entry for it.
velmora::Result<boost::json::value> GetSecret(std::string_view key);

// `secret_set`: with a value the entry is created or replaced; without one it is deleted, and a missing
// entry is no failure. Answers null.
velmora::Result<boost::json::value> SetSecret(std::string_view key, const std::optional<std::string>& value);

}  // namespace velmora::program::commands
