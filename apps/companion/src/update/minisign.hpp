// Signatures of the program's update archives: Ed25519 in the minisign file formats, checked with
// libsodium. A public key is given as the base64 of its key file (an "untrusted comment:" line and
// the key line); a signature as the base64 of its signature file (untrusted comment, signature
// line, "trusted comment:" line and the global signature over the signature and that comment).
// Both the pre-hashed form ("ED": the signature is over the BLAKE2b-512 of the file) and the legacy
// form ("Ed": over the file itself) are accepted; the key ids must match.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tdw/error.hpp"

namespace tdw::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The key of the configured base64 text (152 characters for a standard key file).
[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view base64_text);
// The signature of the pointer's base64 text.
[[nodiscard]] Result<Signature> parse_signature(std::string_view base64_text);

// Checks `bytes` against the base64 signature text with the key: the signature's form, its key
// id, the signature over the bytes and the global signature over the trusted comment. Answers the
// trusted comment, which only the key's owner can have written.
[[nodiscard]] Result<std::string> verify(std::string_view bytes, std::string_view signature_base64,
                                         const PublicKey& key);

// The same for the whole content of an open file, read from its start whatever its offset: the
// pre-hashed form reads it piece by piece, the legacy form maps it.
[[nodiscard]] Result<std::string> verify_file(int fd, std::string_view signature_base64,
                                              const PublicKey& key);

// The key id as minisign shows it: 16 upper-case hexadecimal digits, last byte first.
[[nodiscard]] std::string key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace tdw::update
