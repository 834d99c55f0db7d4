#include "tdw/base64.hpp"
namespace tdw::base64 {
std::string encode(std::string_view) { return {}; }
Result<std::string> decode(std::string_view) { return fail("unimplemented"); }
std::string encode_url(std::string_view) { return {}; }
Result<std::string> decode_url(std::string_view) { return fail("unimplemented"); }
}  // namespace tdw::base64
