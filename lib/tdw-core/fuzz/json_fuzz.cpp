// Reads arbitrary bytes as a free JSON value and as a sample record. Whatever reads must write
// (pretty and compact) as valid UTF-8 that reads back to the same value, and failures must carry
// a sane position.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/json.hpp"
#include "tdw/utf8.hpp"

namespace fuzz {

enum class Mode { off, on, auto_ };
// The enumerator has a trailing underscore because auto is a C++ keyword; its JSON text is plain
// "auto".
constexpr auto json_enum(tdw::json::tag_t<Mode>) {
  return tdw::json::enumeration<Mode>(
      "Mode", {{Mode::off, "off"}, {Mode::on, "on"}, {Mode::auto_, "auto"}});
}

struct Point {
  double x = 0;
  std::optional<double> y;
  std::int32_t tag = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
constexpr auto json_record(tdw::json::tag_t<Point>) {
  using tdw::json::field;
  return tdw::json::record<Point>("Point", field("x", &Point::x), field("y", &Point::y),
                                  field("tag", &Point::tag).defaulted());
}

// Mixes member kinds so that one input can reach many reading paths: a full-range unsigned
// integer, a narrow one, single-precision numbers, nested records, a map, an enumeration and a
// free value.
struct Doc {
  std::uint64_t id = 0;
  std::string name;
  std::optional<Point> at;
  std::vector<Point> points;
  std::map<std::string, std::int64_t> counts;
  Mode mode = Mode::off;
  std::uint8_t level = 0;
  std::vector<float> column;
  bool flag = false;
  std::optional<std::string> note;
  tdw::json::Value extra;
  friend bool operator==(const Doc&, const Doc&) = default;
};
constexpr auto json_record(tdw::json::tag_t<Doc>) {
  using tdw::json::field;
  return tdw::json::record<Doc>(
      "Doc", field("id", &Doc::id), field("name", &Doc::name), field("at", &Doc::at),
      field("points", &Doc::points).defaulted(), field("counts", &Doc::counts).defaulted(),
      field("mode", &Doc::mode).defaulted(), field("level", &Doc::level).defaulted(),
      field("column", &Doc::column).defaulted(), field("flag", &Doc::flag).defaulted(),
      field("note", &Doc::note).omit_when_none(), field("extra", &Doc::extra).defaulted());
}

// Aborts instead of using assert, so the checks also hold in builds with NDEBUG, and the fuzzer
// records the input as a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

// The offset may equal the size, since an error can lie at the end of the input: for an empty text
// only offset 0 passes. Lines count from 1.
void check_error(const tdw::json::Error& e, std::size_t size) {
  check(!e.text().empty());
  check(e.position().offset <= size);
  check(e.position().line >= 1);
  check(e.message().find(" at line ") != std::string::npos);
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = tdw::json::parse(text);
  if (value) {
    for (auto style : {tdw::json::Style::compact, tdw::json::Style::pretty}) {
      std::string out = tdw::json::write(*value, style);
      fuzz::check(tdw::utf8::is_valid(out));
      auto back = tdw::json::parse(out);
      fuzz::check(back.has_value());
      fuzz::check(*back == *value);
      // Stricter than the equality above: equal values must also give the same text, byte for
      // byte.
      fuzz::check(tdw::json::write(*back, style) == out);
    }
  } else {
    fuzz::check_error(value.error(), size);
  }

  // Reads the original bytes again, whether or not they parsed as a free value, so the typed
  // reader meets malformed text too.
  auto doc = tdw::json::read<fuzz::Doc>(text);
  if (doc) {
    // A single-precision value beyond its range is an infinity, written as null, which does not
    // read back; everything else must.
    bool finite = true;
    // For example, 1e39 is a valid JSON number but exceeds the largest float, about 3.4e38. One
    // such element lifts the round-trip checks for the whole record.
    for (float f : doc->column) finite = finite && std::isfinite(f);
    for (auto style : {tdw::json::Style::compact, tdw::json::Style::pretty}) {
      std::string out = tdw::json::write(*doc, style);
      fuzz::check(tdw::utf8::is_valid(out));
      // Holds even with an infinity in the column, because null is still valid JSON; only the
      // typed reading is excused.
      fuzz::check(tdw::json::parse(out).has_value());
      // Runs for non-finite columns as well, so the reader must at least survive the nulls.
      auto back = tdw::json::read<fuzz::Doc>(out);
      if (finite) {
        fuzz::check(back.has_value());
        fuzz::check(*back == *doc);
      }
    }
  } else {
    fuzz::check_error(doc.error(), size);
  }
  return 0;
}
