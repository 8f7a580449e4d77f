/*
 * Produces random tokens and codes, SHA-256 digests, Argon2id password hashes and sealed text,
 * with libsodium doing the cryptography. Hashing and checking a password share one semaphore and
 * one run counter, both handled by HashSlot. SecretBox gets its key once, in the constructor, from
 * a file it reads or creates; seal and open then just use that key, and open undoes exactly the
 * layout seal writes.
 */
#include "crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <semaphore>
#include <stdexcept>
#include <vector>

#include <sodium.h>

namespace velmora {

bool crypto_init() { return sodium_init() >= 0; }

static std::string to_base64(const unsigned char* data, std::size_t n, int variant) {
  // The encoded length counts the closing NUL, so the string is cut back to its text: 32 bytes
  // without padding take 44 here and end as 43.
  std::string out(sodium_base64_encoded_len(n, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, variant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string random_token() {
  unsigned char buf[32];
  randombytes_buf(buf, sizeof buf);
  return to_base64(buf, sizeof buf, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string random_code6() {
  char buf[8];
  // randombytes_uniform has no modulo bias; the padding turns 42 into "000042", which with its NUL
  // fits the eight bytes.
  std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(randombytes_uniform(1000000)));
  return buf;
}

std::string sha256_hex(std::string_view s) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string sha256_base64(std::string_view s) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return b64;
}

namespace {
// Each hash takes 64 MiB; a burst of sign-ins must not take the machine's memory with it.
std::counting_semaphore<4>& hash_slots() {
  // Built on first use and shared by all threads; four slots cap hashing at about 256 MiB, and a
  // fifth caller waits.
  static std::counting_semaphore<4> slots(4);
  return slots;
}
std::atomic<std::uint64_t> hash_runs{0};
// Holds a slot for its lifetime, so the slot also comes back when hash_password throws. The
// counter is a plain tally that orders no other data, hence relaxed.
struct HashSlot {
  HashSlot() {
    hash_slots().acquire();
    hash_runs.fetch_add(1, std::memory_order_relaxed);
  }
  ~HashSlot() { hash_slots().release(); }
};
}  // namespace

// Made once by hash_password("velmora-timing-guard"); kept as text so that no start pays for it.
const char* const kDummyPasswordHash =
    "$argon2id$v=19$m=65536,t=2,p=1$fpnG2PDu1Rwg23IQZgLYWA$Dn5WOEPeI4VTzy75uRBqLJryvBf/ieSN8IGlQERoa4M";

std::uint64_t password_hash_runs() { return hash_runs.load(std::memory_order_relaxed); }

std::string hash_password(std::string_view password) {
  HashSlot slot;
  char out[crypto_pwhash_STRBYTES];
  // The result carries its own salt and limits, so verify_password needs nothing but this string.
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("out of memory while hashing a password");
  }
  return out;
}

bool verify_password(const std::string& hash, std::string_view password) {
  // Refused before a slot is taken, so such a hash costs no run and is not counted. The size limit
  // includes the NUL.
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  HashSlot slot;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

SecretBox::SecretBox(const std::filesystem::path& key_file) {
  // Ties the literal 32 in the header, which does not include sodium.h, to the library's key size.
  static_assert(sizeof key_ == crypto_secretbox_KEYBYTES);
  int fd = ::open(key_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // O_EXCL: two processes starting together must not each write a different key.
    fd = ::open(key_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      crypto_secretbox_keygen(key_);
      // A short write counts as failure, and fsync comes before anything can be sealed with the
      // new key.
      bool ok = ::write(fd, key_, sizeof key_) == static_cast<ssize_t>(sizeof key_) && ::fsync(fd) == 0;
      ::close(fd);
      if (!ok) throw std::runtime_error("cannot write the secret key file " + key_file.string());
      return;
    }
    // Reached when another process made the file first, or when it could not be created; the
    // latter throws.
    fd = ::open(key_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open the secret key file " + key_file.string());
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  ssize_t n = ::read(fd, key_, sizeof key_);
  ::close(fd);
  // A damaged file throws instead of getting a new key, which could not open what was sealed
  // before.
  if (n != static_cast<ssize_t>(sizeof key_)) {
    throw std::runtime_error("the secret key file is damaged: " + key_file.string());
  }
}

std::string SecretBox::seal(std::string_view plain) const {
  // Layout is nonce (24 bytes), then MAC (16) and cipher text: 5 bytes of text make 45, or 60
  // base64 characters.
  std::vector<unsigned char> buf(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  unsigned char* nonce = buf.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, key_);
  return to_base64(buf.data(), buf.size(), sodium_base64_VARIANT_ORIGINAL);
}

std::optional<std::string> SecretBox::open(std::string_view sealed) const {
  std::vector<unsigned char> buf(sealed.size());
  std::size_t n = 0;
  // Decoded bytes never outnumber the base64 characters, so the buffer suffices. The minimum of 40
  // keeps the subtraction below from wrapping; exactly 40 is a sealed empty string.
  if (sodium_base642bin(buf.data(), buf.size(), sealed.data(), sealed.size(), nullptr, &n, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      n < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return std::nullopt;
  }
  std::string plain(n - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 buf.data() + crypto_secretbox_NONCEBYTES, n - crypto_secretbox_NONCEBYTES, buf.data(),
                                 key_) != 0) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace velmora
