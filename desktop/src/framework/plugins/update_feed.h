// The update feed: a JSON object with `version` (a semantic version), `notes`, `pub_date` and
// `platforms`, keyed by system and processor ("linux-x86_64"), each entry with the package's `url` and
// `signature` (the base64 text of its minisign signature file). Reading it decides whether a newer
// version is offered and for which package.
// Pure: no I/O. Thread: any.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/plugins/minisign.h"
#include "framework/result.h"

namespace velmora::framework::plugins {

// The feed's platform key of this build: system and processor joined by a hyphen.
std::string_view UpdatePlatformKey();

// Whether `url` is an absolute https address (scheme letters in any case).
bool IsHttps(std::string_view url);

// A newer version the feed offers for this platform.
struct FeedUpdate {
  std::string version;
  std::string notes;     // empty when the feed has none
  std::string pub_date;  // empty when the feed has none
  std::string url;       // https
  MinisignSignature signature;
  std::string raw_json;  // the whole feed, as received
};

// Compares two semantic versions (precedence, build metadata ignored): <0, 0 or >0; none when either is
// not a semantic version.
std::optional<int> CompareVersions(std::string_view a, std::string_view b);

// Reads a feed's body: the update it offers over `current` for `platform`, or none when its version is
// not newer. A body that is not a feed fails with a text starting "error decoding response body"; a feed
// without a usable package for the platform fails with a text naming what is wrong.
velmora::Result<std::optional<FeedUpdate>> ReadFeed(std::string_view body, std::string_view current,
                                                    std::string_view platform);

}  // namespace velmora::framework::plugins
