// Temporary: compiling placeholders until the reader and writer land.
#include "tdw/json.hpp"

namespace tdw::json {
// Gives each declared reader, writer and value operation a body with a fixed result, so code that
// calls them compiles and links. Reader calls and the helpers built on them return an error whose
// text is "unimplemented", writer calls append nothing, and value queries answer as for null.
// value.cpp and writer.cpp define many of the same non-inline functions, so one binary can link
// either those definitions or these, not both.
std::string Error::message() const { return text_; }
Result<Kind> Reader::peek() { return std::unexpected(error("unimplemented")); }
Result<void> Reader::read_null() { return std::unexpected(error("unimplemented")); }
Result<bool> Reader::read_bool() { return std::unexpected(error("unimplemented")); }
Result<Number> Reader::read_number() { return std::unexpected(error("unimplemented")); }
Result<std::string> Reader::read_string() { return std::unexpected(error("unimplemented")); }
Result<void> Reader::begin_array() { return std::unexpected(error("unimplemented")); }
// Fails with an error instead of returning false, so a caller looping over elements does not
// mistake the result for an empty array.
Result<bool> Reader::next_element() { return std::unexpected(error("unimplemented")); }
Result<void> Reader::begin_object() { return std::unexpected(error("unimplemented")); }
Result<std::optional<std::string>> Reader::next_key() { return std::unexpected(error("unimplemented")); }
Result<void> Reader::skip_value() { return std::unexpected(error("unimplemented")); }
Result<Value> Reader::read_value() { return std::unexpected(error("unimplemented")); }
Result<std::string> Reader::read_unexpected() { return std::unexpected(error("unimplemented")); }
Error Reader::invalid_type(std::string_view) { return error("unimplemented"); }
Result<void> Reader::finish() { return std::unexpected(error("unimplemented")); }
// Pairs the text with the reader's position at the time of the call, so call it before reading any
// further.
Error Reader::error(std::string text) const { return Error(std::move(text), position()); }
// Passes the offset through; the other two fields are 1 and 0 for any offset.
Position Reader::position_of(std::size_t offset) const noexcept { return Position{offset, 1, 0}; }
// The same text that the formatter in writer.cpp gives for values that are not finite.
std::string format_f64(double) { return "null"; }
std::string format_f32(float) { return "null"; }
void Writer::write_null() {}
void Writer::write_bool(bool) {}
void Writer::write_i64(std::int64_t) {}
void Writer::write_u64(std::uint64_t) {}
void Writer::write_f64(double) {}
void Writer::write_f32(float) {}
void Writer::write_string(std::string_view) {}
void Writer::write_value(const Value&) {}
void Writer::begin_array() {}
void Writer::end_array() {}
void Writer::begin_object() {}
void Writer::end_object() {}
void Writer::key(std::string_view) {}
// Agrees with the accessors below: a null value has no bool, no number and no members.
Kind Value::kind() const noexcept { return Kind::null; }
std::optional<bool> Value::as_bool() const noexcept { return {}; }
std::optional<std::int64_t> Value::as_i64() const noexcept { return {}; }
std::optional<std::uint64_t> Value::as_u64() const noexcept { return {}; }
std::optional<double> Value::as_f64() const noexcept { return {}; }
const Value* Value::find(std::string_view) const noexcept { return nullptr; }
std::string invalid_length_text(std::size_t, std::string_view, std::size_t) { return {}; }
std::string unknown_variant_text(std::string_view, const std::string_view*, std::size_t) { return {}; }
namespace detail {
// Leaves the reader where it was: only its error() is called, and the bounds are ignored.
Result<std::int64_t> read_signed(Reader& r, std::int64_t, std::int64_t, std::string_view) { return std::unexpected(r.error("unimplemented")); }
Result<std::uint64_t> read_unsigned(Reader& r, std::uint64_t, std::string_view) { return std::unexpected(r.error("unimplemented")); }
Result<double> read_double(Reader& r, std::string_view) { return std::unexpected(r.error("unimplemented")); }
Result<std::size_t> read_variant(Reader& r, std::string_view, const std::string_view*, std::size_t) { return std::unexpected(r.error("unimplemented")); }
}  // namespace detail
// No reader exists here to supply a position, so the error carries a value-initialized one.
Result<Value> parse(std::string_view) { return std::unexpected(Error("unimplemented", {})); }
}  // namespace tdw::json
