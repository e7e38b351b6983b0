/*
 * Makes, loads and uses an Ed25519 signing key through libsodium. new_signing_key writes the
 * base64 secret key to a 0600 file and the public key to a 0644 `.pub` file beside it.
 * load_signing_key reads the secret back as raw bytes and checks that its public half matches.
 * sign_bytes turns those raw bytes into a base64 detached signature, or "" on failure.
 * is_signature_text checks only a signature string's length and alphabet.
 */
#include "http/signing.hpp"

#include <sodium.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vs {

namespace {

std::string to_base64(const unsigned char *p, size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
  // The encoded length includes a terminating NUL, and strlen trims the string to the encoded
  // characters.
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Creates `path` with `mode` and writes `line` and a new line into it; never replaces a file.
std::string write_new(const std::string &path, const std::string &line, mode_t mode) {
  // O_EXCL makes the open fail when the file already exists, so an existing key file is left
  // untouched.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0)
    return errno == EEXIST ? path + " exists already; a key is never overwritten"
                           : "cannot create " + path + ": " + std::strerror(errno);
  std::string data = line + "\n";
  bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && ::fsync(fd) == 0;
  // close runs even after a failed write, and both results decide `ok`.
  ok = ::close(fd) == 0 && ok;
  return ok ? "" : "cannot write " + path;
}

} // namespace

std::string new_signing_key(const std::string &file, std::string &pub) {
  if (sodium_init() < 0)
    return "libsodium cannot start";
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  std::string secret = to_base64(sk, sizeof sk);
  sodium_memzero(sk, sizeof sk);
  pub = to_base64(pk, sizeof pk);
  std::string err = write_new(file, secret, 0600);
  sodium_memzero(secret.data(), secret.size());
  if (!err.empty())
    return err;
  // The secret file is written first, so if the `.pub` write fails, the secret file remains.
  return write_new(file + ".pub", pub, 0644);
}

std::string load_signing_key(const std::string &file, std::string &secret) {
  if (sodium_init() < 0)
    return "libsodium cannot start";
  std::ifstream f(file, std::ios::binary);
  if (!f)
    return "cannot read " + file;
  std::string text;
  std::getline(f, text);
  // Trailing CR and spaces are dropped, so a line ending in CRLF still decodes.
  while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  size_t len = 0;
  // `len` must equal the full secret-key size, so a truncated text is refused.
  if (sodium_base642bin(sk, sizeof sk, text.c_str(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != sizeof sk)
    return file + " is not a signing key written by --new-signing-key";
  // The secret key holds its public half: check that the two belong together.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_ed25519_sk_to_pk(pk, sk);
  // libsodium's 64-byte secret key ends with the 32-byte public key, which is compared with the
  // one derived here.
  if (std::memcmp(pk, sk + 32, sizeof pk) != 0)
    return file + " is not a signing key written by --new-signing-key";
  secret.assign(reinterpret_cast<const char *>(sk), sizeof sk);
  sodium_memzero(sk, sizeof sk);
  return "";
}

std::string sign_bytes(const std::string &bytes, const std::string &secret) {
  // A secret that is not raw key bytes, such as an empty string when no key was loaded, yields "".
  if (secret.size() != crypto_sign_SECRETKEYBYTES)
    return "";
  const auto *sk = reinterpret_cast<const unsigned char *>(secret.data());
  const auto *msg = reinterpret_cast<const unsigned char *>(bytes.data());
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, msg, bytes.size(), sk);
  // Checked against the public half before it is published.
  if (crypto_sign_verify_detached(sig, msg, bytes.size(), sk + 32) != 0)
    return "";
  return to_base64(sig, sizeof sig);
}

bool is_signature_text(const std::string &text) {
  // ENCODED_LEN counts the NUL, so a 64-byte signature must be 88 characters.
  if (text.size() != sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL) - 1)
    return false;
  for (char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
      return false;
  return true;
}

} // namespace vs
