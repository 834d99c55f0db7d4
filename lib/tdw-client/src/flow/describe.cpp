/*
 * Holds the text forms of paths, durations and reals, and the JSON form of a duration, that the
 * two sinks use.
 */
#include "flow/describe.hpp"

#include "tdw/flow/errors.hpp"
#include "tdw/utf8.hpp"
#include "tdw/util.hpp"

namespace tdw::flow::describe {

std::string quoted_text(std::string_view text) { return util::quoted(text); }

std::string path_text(const std::filesystem::path& path) { return utf8::to_lossy(path.native()); }

std::string duration_text(std::chrono::nanoseconds duration) {
  return shortest_decimal(static_cast<double>(duration.count()) / 1e9) + "s";
}

void TextSink::operator()(std::string_view name, double value) {
  put(name, shortest_decimal(value));
}

void JsonSink::operator()(std::string_view name, std::chrono::nanoseconds value) {
  if (!key(name)) return;
  // Floor keeps the nanos from 0 to 999999999 even below zero: -0.5 s becomes secs -1 and nanos
  // 500000000.
  auto secs = std::chrono::floor<std::chrono::seconds>(value);
  w_->begin_object();
  w_->key("secs");
  w_->write_i64(secs.count());
  w_->key("nanos");
  w_->write_i64((value - secs).count());
  w_->end_object();
}

}  // namespace tdw::flow::describe
