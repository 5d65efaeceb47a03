/*
 * Turns the text of a minisign key or signature into fixed-size fields, then checks data against
 * them. Both parsers split the text into lines, decode the base64 ones and accept a decoded line
 * only at its exact length, so the fixed-offset copies that follow stay in bounds. Verification
 * takes the two parsed structures and runs in order: the key id, the signature of the data, then
 * the global signature that covers the trusted comment. Each step returns its own error and ends
 * the check.
 */
#include "framework/plugins/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace velmora::framework::plugins {

namespace {

using velmora::MakeError;

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Base64 of the algorithm's two bytes: "Ed" and "ED" with the key id that follows.
constexpr size_t kKeyBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
// The signature line decodes to 2 algorithm bytes, 8 of key id and 64 of signature, 74 in all; the
// key line has the same layout with a 32-byte key, 42 in all.
constexpr size_t kSignatureBytes = 2 + 8 + crypto_sign_BYTES;

// The lines of a file, without their line ends; a last empty line (after the final line feed) dropped.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool InitSodium() {
  // A static local runs sodium_init once, even when several threads arrive together, and keeps its
  // result. A return of 1 means already initialised, so only negative values count as failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

velmora::Result<std::string> DecodeBase64(std::string_view text) {
  // Room for every whole group of four characters plus a spare group: 56 characters reserve 45
  // bytes and a key line fills 42 of them. The string is cut to the decoded size afterwards.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t size = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        "\r\n", &size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return MakeError("invalid base64");
  }
  out.resize(size);
  return out;
}

std::string KeyIdText(const std::array<uint8_t, 8>& key_id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Walks the id backwards because it is stored least significant byte first: bytes 01 02 03 04 05
  // 06 07 08 read "0807060504030201".
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    text.push_back(kHex[*it >> 4]);
    text.push_back(kHex[*it & 0xF]);
  }
  return text;
}

velmora::Result<MinisignKey> ParseMinisignKey(std::string_view text) {
  auto lines = Lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // rfind with position 0 tests only the start of the line. A lone line is taken as the key
  // itself; with two, the first must be the comment.
  if (lines.empty() || lines.size() > 2 || (lines.size() == 2 && lines[0].rfind(kUntrusted, 0) != 0)) {
    return MakeError("invalid public key: expected an optional comment line and a key line");
  }
  auto raw = DecodeBase64(lines.back());
  if (!raw || raw->size() != kKeyBytes || raw->compare(0, 2, "Ed") != 0) {
    return MakeError("invalid public key: the key line is not a minisign Ed25519 key");
  }
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
  return key;
}

velmora::Result<MinisignSignature> ParseMinisignSignature(std::string_view text) {
  auto lines = Lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4 || lines[0].rfind(kUntrusted, 0) != 0 || lines[2].rfind(kTrusted, 0) != 0) {
    return MakeError("invalid signature: expected four lines with an untrusted and a trusted comment");
  }
  auto raw = DecodeBase64(lines[1]);
  // Unlike a key, which is always marked "Ed", a signature may carry either mark; the second
  // letter alone then tells the two apart.
  if (!raw || raw->size() != kSignatureBytes ||
      (raw->compare(0, 2, "Ed") != 0 && raw->compare(0, 2, "ED") != 0)) {
    return MakeError("invalid signature: the signature line is not a minisign Ed25519 signature");
  }
  auto global = DecodeBase64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) {
    return MakeError("invalid signature: the global signature is not an Ed25519 signature");
  }
  MinisignSignature signature;
  signature.prehashed = (*raw)[1] == 'D';
  std::memcpy(signature.key_id.data(), raw->data() + 2, signature.key_id.size());
  std::memcpy(signature.signature.data(), raw->data() + 10, signature.signature.size());
  // The prefix is left out because the global signature covers only the text after it.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(signature.global_signature.data(), global->data(), signature.global_signature.size());
  return signature;
}

velmora::Result<void> VerifyMinisign(const MinisignKey& key, const MinisignSignature& signature,
                                     std::string_view data) {
  if (!InitSodium()) return MakeError("the signature library cannot start");
  // Compared first, so a signature by another key is reported with both ids and not as damaged
  // data.
  if (signature.key_id != key.key_id) {
    return MakeError("the signature is by key " + KeyIdText(signature.key_id) + ", not by the trusted key " +
                     KeyIdText(key.key_id));
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  unsigned long long size = data.size();
  // 64 bytes, the longest BLAKE2b output and the length minisign signs; a shorter digest would not
  // verify.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  if (signature.prehashed) {
    crypto_generichash(digest.data(), digest.size(), bytes, size, nullptr, 0);
    bytes = digest.data();
    size = digest.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), bytes, size, key.key.data()) != 0) {
    return MakeError("signature verification failed: the data does not match its signature");
  }
  // Rebuilds the signed message: the 64 raw signature bytes followed directly by the comment, so a
  // 20-byte comment gives 84 bytes.
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                  key.key.data()) != 0) {
    return MakeError("signature verification failed: the trusted comment does not match its signature");
  }
  return {};
}

}  // namespace velmora::framework::plugins
