/*
 * Finds an embedded page or resource for a request path, names its media type and unpacks its
 * bytes. A lookup turns the path into a rooted key and tries a few spellings of it before settling
 * for the entry page. The asset found may therefore have another key than the path asked for, so
 * the media type has to be taken from the found asset's key. The functions share no state, and
 * unpacking is done afresh on each call.
 */
#include "framework/assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace velmora::framework {

namespace {

// Compares keys byte for byte, so case matters, and the first of two equal keys wins. The result
// copies only the view and pointer, so the table's storage must outlive it.
std::optional<EmbeddedAsset> Exact(AssetTable table, std::string_view key) {
  for (const auto& asset : table) {
    if (asset.key == key) return asset;
  }
  return std::nullopt;
}

}  // namespace

std::optional<EmbeddedAsset> FindAsset(AssetTable table, std::string_view path) {
  std::string key(path);
  // This must come before the front() below, which needs a non-empty key.
  if (key.empty() || key == "/") key = "/index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');
  // A trailing slash names a folder, whose page is its index.
  std::string base = key;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The exact key goes first so that a real file wins over a page of the same name. For
  // "/settings/" the tries are "/settings/", "/settings.html" and "/settings/index.html".
  for (const std::string& candidate : {key, base + ".html", base + "/index.html"}) {
    if (auto found = Exact(table, candidate)) return found;
  }
  // Also reached for a missing script or image, which then yields the entry page and not an empty
  // result.
  return Exact(table, "/index.html");
}

std::string_view MediaTypeFor(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {".html", "text/html"},       {".htm", "text/html"},
      {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"},
      {".map", "application/json"}, {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},    {".ico", "image/vnd.microsoft.icon"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
      {".webp", "image/webp"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"},       {".ttf", "font/ttf"},
      {".txt", "text/plain"},       {".wasm", "application/wasm"},
  }};
  // A dot before the last slash belongs to a folder: "/a.b/readme" has its dot at 2 and its slash
  // at 4, so it has no extension.
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(key.substr(dot));
  // The table holds lower-case suffixes only, so "/photo.PNG" is looked up as ".png". Only ASCII
  // letters change, whatever the locale.
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const auto& [suffix, type] : kTypes) {
    if (suffix == ext) return type;
  }
  return "application/octet-stream";
}

bool IsPage(std::string_view media_type) { return media_type == "text/html"; }

velmora::Result<std::string> Decompress(const EmbeddedAsset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return velmora::MakeError("out of memory decompressing " + std::string(asset.key));
  std::string out;
  const uint8_t* next_in = asset.data;
  size_t avail_in = asset.size;
  // Starting with this value makes the loop run at least once.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::array<uint8_t, 65536> chunk{};
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t* next_out = chunk.data();
    size_t avail_out = chunk.size();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Only the part the decoder filled is kept: 150000 unpacked bytes arrive as 65536, 65536 and
    // 18928.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Input that ends too early leaves the loop as "needs more input", so it fails here just as
  // damaged data does.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return velmora::MakeError("corrupt embedded asset " + std::string(asset.key));
  }
  return out;
}

}  // namespace velmora::framework
