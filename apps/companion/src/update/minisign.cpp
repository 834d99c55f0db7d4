/*
 * Checks minisign signatures with libsodium, over bytes in memory or over an open file. Both ways
 * parse the signature text, match its key id, check the signature over the data in its pre-hashed
 * or legacy form, and then check the global signature over the trusted comment. The comment is
 * answered only when both signatures hold, so a caller may act on what it says. Text that cannot
 * be parsed ends in an error that names the broken part.
 */
#include "update/minisign.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tdw/base64.hpp"

namespace tdw::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The static runs sodium_init once, and concurrent first callers wait for it. It returns 1 when
// the library was already initialised, so the test is for a negative result, not for zero.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of a key or signature file: "\n" ends a line, a "\r" before it is dropped, a last
// line without "\n" counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    // A final "\n" adds no empty line: "a\r\nb\n" gives "a" and "b", and so does "a\r\nb", which
    // leaves the loop here.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Copies N bytes without looking at the length of `from`, so the caller must have checked it; the
// size tests on the decoded lines do that.
template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, std::string_view from) {
  std::memcpy(out.data(), from.data(), N);
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  std::string out;
  // An id stored as 01 02 03 04 05 06 07 08 reads 0807060504030201, its value as a little-endian
  // number.
  for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view base64_text) {
  constexpr std::string_view kWhat = "the update key of this build is not a minisign public key";
  auto file = base64::decode(base64_text);
  if (!file) return fail(Error::because(kWhat, "its text is not base64"));
  const auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) {
    return fail(Error::because(kWhat, "it does not begin with an untrusted comment line"));
  }
  auto key = base64::decode(lines[1]);
  // The 42 bytes are 2 for the algorithm mark, 8 for the key id and 32 for the key, which gives
  // the offsets 2 and 10 below.
  if (!key || key->size() != 42) return fail(Error::because(kWhat, "its key line is malformed"));
  if (!key->starts_with("Ed")) return fail(Error::because(kWhat, "it is not an Ed25519 key"));
  PublicKey out;
  copy_to(out.key_id, std::string_view(*key).substr(2, 8));
  copy_to(out.key, std::string_view(*key).substr(10, 32));
  return out;
}

Result<Signature> parse_signature(std::string_view base64_text) {
  constexpr std::string_view kWhat = "the update's signature cannot be read";
  auto file = base64::decode(base64_text);
  if (!file) return fail(Error::because(kWhat, "its text is not base64"));
  const auto lines = lines_of(*file);
  if (lines.empty() || !lines[0].starts_with(kUntrusted)) {
    return fail(Error::because(kWhat, "it does not begin with an untrusted comment line"));
  }
  if (lines.size() < 2) return fail(Error::because(kWhat, "the signature line is missing"));
  auto sig = base64::decode(lines[1]);
  // Here the mark and the key id are followed by a 64-byte signature: 2 + 8 + 64 = 74.
  if (!sig || sig->size() != 74)
    return fail(Error::because(kWhat, "the signature line is malformed"));
  Signature out;
  // The two marks differ only in the case of the second letter, so this comparison has to stay
  // case-sensitive.
  if (sig->starts_with("ED")) {
    out.prehashed = true;
  } else if (sig->starts_with("Ed")) {
    out.prehashed = false;
  } else {
    return fail(Error::because(kWhat, "the signature is not an Ed25519 one"));
  }
  copy_to(out.key_id, std::string_view(*sig).substr(2, 8));
  copy_to(out.signature, std::string_view(*sig).substr(10, 64));
  if (lines.size() < 3 || !lines[2].starts_with(kTrusted)) {
    return fail(Error::because(kWhat, "the trusted comment is missing"));
  }
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  if (lines.size() < 4) return fail(Error::because(kWhat, "the global signature is missing"));
  auto global = base64::decode(lines[3]);
  if (!global || global->size() != 64) {
    return fail(Error::because(kWhat, "the global signature is malformed"));
  }
  copy_to(out.global_signature, *global);
  return out;
}

namespace {

// The parsed signature, once libsodium is ready and when it names this key's id.
Result<Signature> signature_for(std::string_view signature_base64, const PublicKey& key) {
  if (!sodium_ready()) return fail("the signature check cannot start: libsodium failed to start");
  auto sig = parse_signature(signature_base64);
  if (!sig) return fail(sig.error());
  // A signature by another key would fail the check later anyway; comparing the ids first gives a
  // message that names both keys.
  if (sig->key_id != key.key_id) {
    return fail(fmt::format(
        "the update is signed with another key ({}) than this program's update key ({})",
        key_id_text(sig->key_id), key_id_text(key.key_id)));
  }
  return sig;
}

// The outcome of the check over the archive, then the global signature over the trusted comment.
Result<std::string> trusted_comment(const Signature& sig, const PublicKey& key, bool archive_ok) {
  if (!archive_ok) return fail("the update archive does not match its signature");
  // The signed message is the 64 raw signature bytes followed by the comment without its "trusted
  // comment: " prefix, so a comment of 30 characters makes 94 bytes. Having the signature in it
  // ties the comment to this archive: one taken from another release's signature file does not
  // pass.
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()),
                             sig.signature.size());
  signed_comment += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0) {
    return fail("the trusted comment of the update's signature does not match its signature");
  }
  return sig.trusted_comment;
}

bool signed_over(const Signature& sig, const unsigned char* data, std::size_t size,
                 const PublicKey& key) {
  return crypto_sign_verify_detached(sig.signature.data(), data, size, key.key.data()) == 0;
}

Error read_error(int err) {
  return Error::because("the update archive cannot be read", os_error_text(err));
}

}  // namespace

Result<std::string> verify(std::string_view bytes, std::string_view signature_base64,
                           const PublicKey& key) {
  auto sig = signature_for(signature_base64, key);
  if (!sig) return fail(sig.error());
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (sig->prehashed) {
    // The digest must have the full 64 bytes. BLAKE2b mixes the output length into the hash, so a
    // shorter digest would be a different one, not a prefix, and would not match.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, data, bytes.size(), nullptr, 0);
    return trusted_comment(*sig, key, signed_over(*sig, digest, sizeof digest, key));
  }
  return trusted_comment(*sig, key, signed_over(*sig, data, bytes.size(), key));
}

Result<std::string> verify_file(int fd, std::string_view signature_base64, const PublicKey& key) {
  auto sig = signature_for(signature_base64, key);
  if (!sig) return fail(sig.error());
  if (sig->prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buf(1 << 16);
    // Reading with pread at an offset of its own neither uses nor moves the descriptor's position.
    // A file just written through the same descriptor, with its position at the end, is therefore
    // still hashed from the first byte.
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(read_error(errno));
      if (n == 0) break;
      crypto_generichash_update(&state, buf.data(), static_cast<std::size_t>(n));
      at += n;
    }
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    return trusted_comment(*sig, key, signed_over(*sig, digest, sizeof digest, key));
  }
  // The legacy form signs the file itself, which Ed25519 cannot take piece by piece.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(read_error(errno));
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file is checked as an empty message without a
  // mapping.
  if (size == 0) return trusted_comment(*sig, key, signed_over(*sig, nullptr, 0, key));
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return fail(read_error(errno));
  // The outcome is kept in a variable because the data is gone once the file is unmapped.
  const bool ok = signed_over(*sig, static_cast<const unsigned char*>(map), size, key);
  ::munmap(map, size);
  return trusted_comment(*sig, key, ok);
}

}  // namespace tdw::update
