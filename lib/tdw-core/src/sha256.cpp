#include "tdw/sha256.hpp"
namespace tdw::sha256 {
struct Hasher::State {};
Hasher::Hasher() : state_(std::make_unique<State>()) {}
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
void Hasher::update(std::string_view) {}
void Hasher::update(std::span<const std::uint8_t>) {}
void Hasher::update(const void*, std::size_t) {}
Digest Hasher::finish() { return {}; }
std::string Hasher::finish_hex() { return {}; }
std::string to_hex(std::span<const std::uint8_t>) { return {}; }
std::string hex(std::string_view) { return {}; }
Result<std::string> hex_of_file(const std::filesystem::path&) { return fail("unimplemented"); }
}  // namespace tdw::sha256
