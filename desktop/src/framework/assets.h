// The interface pages embedded in the program: brotli-compressed files keyed by their path with a leading
// "/". Lookup follows the fallback of a single-page interface, so a reload on a route shows the pages.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace velmora::framework {

struct EmbeddedAsset {
  std::string_view key;
  const unsigned char* data;
  size_t size;
};

using AssetTable = std::span<const EmbeddedAsset>;

// The table compiled into this executable (generated at build time).
AssetTable EmbeddedAssets();

// The asset answering a request path ("/settings", "", "/main.js"): the exact key, else the key with
// ".html", else with "/index.html", else the entry page "/index.html". Empty when none of those exists.
std::optional<EmbeddedAsset> FindAsset(AssetTable table, std::string_view path);

// The standard media type of a key's extension; "application/octet-stream" for an unknown one.
std::string_view MediaTypeFor(std::string_view key);

// Whether a media type is a page, which is served with the content security policy.
bool IsPage(std::string_view media_type);

// The asset's original bytes; fails when the stored bytes are not a whole brotli stream.
velmora::Result<std::string> Decompress(const EmbeddedAsset& asset);

}  // namespace velmora::framework
