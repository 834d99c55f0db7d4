#include "tdw/utf8.hpp"
namespace tdw::utf8 {
bool is_valid(std::string_view) noexcept { return true; }
std::size_t valid_prefix(std::string_view b) noexcept { return b.size(); }
std::string to_lossy(std::string_view b) { return std::string(b); }
void append(std::string&, char32_t) {}
}  // namespace tdw::utf8
