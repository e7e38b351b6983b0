// Ed25519 signatures of published pages: a page copy swaps itself only for a page signed with a
// key built into it, so the service signs exactly the bytes it publishes.
#pragma once

#include <string>

namespace vs {

// Writes a new key pair: `file` holds the secret key (mode 0600, never overwritten), `file`.pub
// the public key. Both as one line of standard base64. Returns "" or what went wrong; `pub`
// receives the public key's base64 (what a page build takes as a trusted key).
std::string new_signing_key(const std::string &file, std::string &pub);

// Reads a secret key written by new_signing_key. Returns "" or what went wrong.
std::string load_signing_key(const std::string &file, std::string &secret);

// The detached signature of `bytes`, as standard base64; "" when the key is not a secret key.
std::string sign_bytes(const std::string &bytes, const std::string &secret);

// True when `text` looks like a base64 signature (88 characters of the standard alphabet).
bool is_signature_text(const std::string &text);

} // namespace vs
