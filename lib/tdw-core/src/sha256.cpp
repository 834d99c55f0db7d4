#include "tdw/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tdw::sha256 {

namespace {

// SHA-256 as fetched from the default provider once for the whole process: a digest context
// started with the legacy EVP_sha256() looks the algorithm up again, under a lock that every
// thread shares, each time it is started.
const EVP_MD* sha256_md() {
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return md;
}

}  // namespace

struct Hasher::State {
  EVP_MD_CTX* ctx = nullptr;
  bool started = false;  // started on the first update or finish after a finish
  State() : ctx(EVP_MD_CTX_new()) {
    // Allocation of a digest context or initialising SHA-256 only fails when memory is gone.
    if (ctx == nullptr) std::abort();
    start();
  }
  ~State() { EVP_MD_CTX_free(ctx); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  void start() {
    if (EVP_DigestInit_ex(ctx, sha256_md(), nullptr) != 1) std::abort();
    started = true;
  }
};

Hasher::Hasher() : state_(std::make_unique<State>()) {}
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(const void* data, std::size_t size) {
  if (!state_) state_ = std::make_unique<State>();  // a moved-from hasher starts over
  if (size == 0) return;
  if (!state_->started) state_->start();
  if (EVP_DigestUpdate(state_->ctx, data, size) != 1) std::abort();
}

void Hasher::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
void Hasher::update(std::span<const std::uint8_t> bytes) { update(bytes.data(), bytes.size()); }

Digest Hasher::finish() {
  if (!state_) state_ = std::make_unique<State>();
  if (!state_->started) state_->start();
  Digest d{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(state_->ctx, d.data(), &len) != 1 || len != d.size()) std::abort();
  state_->started = false;  // the next use starts over
  return d;
}

std::string Hasher::finish_hex() {
  Digest d = finish();
  return to_hex(d);
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

std::string hex(std::string_view bytes) {
  Hasher h;
  h.update(bytes);
  return h.finish_hex();
}

Result<std::string> hex_of_file(const std::filesystem::path& path) {
  const std::string what = "cannot read " + path.string();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno, what));
  Hasher h;
  std::array<char, 65536> buf{};
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error(err, what));
    }
    if (n == 0) break;
    h.update(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return h.finish_hex();
}

}  // namespace tdw::sha256
