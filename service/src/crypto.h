// Secrets: random tokens, their hashes, password hashing and encryption at rest (libsodium).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/// Call once before any other function here; false when libsodium cannot start.
bool crypto_init();

/// 32 random bytes as URL-safe base64 without padding (43 characters).
std::string random_token();

/// A uniformly random six-digit code, leading zeros kept.
std::string random_code6();

/// SHA-256 of `s`, hex.
std::string sha256_hex(std::string_view s);
/// SHA-256 of `s`, standard base64 with padding (as a Content-Security-Policy hash names it).
std::string sha256_base64(std::string_view s);

/// Argon2id hash string for `password` (interactive limits).
std::string hash_password(std::string_view password);

/// Whether `password` matches `hash`; an empty or malformed hash never matches.
bool verify_password(const std::string& hash, std::string_view password);

/// An Argon2id hash of a throwaway text, made with the limits hash_password uses: checking a
/// password against it costs what checking against a real account's hash costs.
extern const char* const kDummyPasswordHash;

/// Argon2id runs (hashes and checks) so far in this process: what a test counts to see that a
/// refused sign-in cost no hashing, and that every name costs the same.
std::uint64_t password_hash_runs();

/// Authenticated encryption with a key kept in a 0600 file in the data folder.
class SecretBox {
 public:
  /// Loads the key from `key_file`, creating it (mode 0600) on first use. Throws on failure.
  explicit SecretBox(const std::filesystem::path& key_file);
  /// Nonce and cipher text, base64.
  std::string seal(std::string_view plain) const;
  /// nullopt when the text was not sealed with this key.
  std::optional<std::string> open(std::string_view sealed) const;

 private:
  unsigned char key_[32];
};

}  // namespace velmora
