// Minisign signatures, checked with libsodium: a public key (its key line, with or without the comment
// line above it) and a signature file (untrusted comment, signature line, trusted comment, global
// signature). Both algorithms minisign writes are accepted: "Ed", a signature of the data itself, and
// "ED", a signature of the data's BLAKE2b-512 digest. A signature verifies only when it names the key's
// id, its signature of the data holds and its global signature holds over the signature and the
// trusted comment, so the comment cannot be swapped either.
// Pure: no I/O. Thread: any.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace velmora::framework::plugins {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the data's BLAKE2b-512 digest was signed
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// Reads a public key file's text (or its key line alone).
velmora::Result<MinisignKey> ParseMinisignKey(std::string_view text);

// Reads a signature file's text.
velmora::Result<MinisignSignature> ParseMinisignSignature(std::string_view text);

// Checks `signature` of `data` against `key`; the failure says which part did not hold.
velmora::Result<void> VerifyMinisign(const MinisignKey& key, const MinisignSignature& signature,
                                     std::string_view data);

// Decodes standard base64 (line breaks ignored); fails on anything else.
velmora::Result<std::string> DecodeBase64(std::string_view text);

// The key id in 16 upper-case hexadecimal digits, last byte first (minisign prints it without the
// leading zeros).
std::string KeyIdText(const std::array<uint8_t, 8>& key_id);

}  // namespace velmora::framework::plugins
