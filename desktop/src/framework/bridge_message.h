// Reading one message of the page's command bridge: the JSON text {"cmd": name, "args": {...}} that the
// bridge script posts. Pure code, no GTK or WebKit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/args.h"
#include "framework/result.h"

namespace velmora::framework {

struct BridgeMessage {
  std::string cmd;
  CallArgs args;
};

// How deeply one argument's value may nest (an array or object counts one level).
inline constexpr std::size_t kMaxArgDepth = 1000;

// Reads a posted message. A member of "args" whose value cannot be taken faithfully (nested deeper than
// kMaxArgDepth, or a text holding a lone UTF-16 surrogate) does not spoil the message: it becomes a
// fault of its key (see CallArgs). Fails with "invalid bridge message" for text that is not such a
// message, and with the bad-arguments text when "args" is not an object.
velmora::Result<BridgeMessage> ParseBridgeMessage(std::string_view text);

}  // namespace velmora::framework
