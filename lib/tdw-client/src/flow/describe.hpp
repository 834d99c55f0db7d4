// The two ways the flows' records are shown: the log's text form ("Name { field: value, ... }")
// and the JSON members of the pages' form. Both take the fields as (name, value) calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tdw/json.hpp"

namespace tdw::flow::describe {

// A text between double quotes, escaped as the log shows texts.
[[nodiscard]] std::string quoted_text(std::string_view text);
[[nodiscard]] std::string path_text(const std::filesystem::path& path);
// "2s", "1.5s"
[[nodiscard]] std::string duration_text(std::chrono::nanoseconds duration);

class TextSink {
 public:
  explicit TextSink(std::string_view type) : out_(type) {}

  void operator()(std::string_view name, const std::string& value) {
    put(name, quoted_text(value));
  }
  void operator()(std::string_view name, const std::filesystem::path& value) {
    put(name, quoted_text(path_text(value)));
  }
  void operator()(std::string_view name, const std::optional<std::string>& value) {
    put(name, value ? "Some(" + quoted_text(*value) + ")" : std::string("None"));
  }
  void operator()(std::string_view name, const std::optional<std::filesystem::path>& value) {
    put(name, value ? "Some(" + quoted_text(path_text(*value)) + ")" : std::string("None"));
  }
  void operator()(std::string_view name, bool value) { put(name, value ? "true" : "false"); }
  void operator()(std::string_view name, std::int64_t value) { put(name, std::to_string(value)); }
  void operator()(std::string_view name, std::uint64_t value) { put(name, std::to_string(value)); }
  void operator()(std::string_view name, std::int32_t value) { put(name, std::to_string(value)); }
  void operator()(std::string_view name, std::uint32_t value) { put(name, std::to_string(value)); }
  void operator()(std::string_view name, double value);
  void operator()(std::string_view name, std::chrono::nanoseconds value) {
    put(name, duration_text(value));
  }
  // A value the log never shows (the lease token): left out.
  template <class T>
  void secret(std::string_view, const T&) {}
  // A field already in its text form.
  void raw(std::string_view name, std::string text) { put(name, std::move(text)); }

  [[nodiscard]] std::string finish() {
    if (any_) out_ += " }";
    return std::move(out_);
  }

 private:
  void put(std::string_view name, const std::string& value) {
    out_ += any_ ? ", " : " { ";
    any_ = true;
    out_ += name;
    out_ += ": ";
    out_ += value;
  }
  std::string out_;
  bool any_ = false;
};

// Writes each field as a member; with a null writer it only counts them.
class JsonSink {
 public:
  explicit JsonSink(json::Writer* writer) : w_(writer) {}

  void operator()(std::string_view name, const std::string& value) {
    if (key(name)) w_->write_string(value);
  }
  void operator()(std::string_view name, const std::filesystem::path& value) {
    if (key(name)) w_->write_string(path_text(value));
  }
  void operator()(std::string_view name, const std::optional<std::string>& value) {
    if (!key(name)) return;
    if (value) {
      w_->write_string(*value);
    } else {
      w_->write_null();
    }
  }
  void operator()(std::string_view name, bool value) {
    if (key(name)) w_->write_bool(value);
  }
  void operator()(std::string_view name, std::int64_t value) {
    if (key(name)) w_->write_i64(value);
  }
  void operator()(std::string_view name, std::uint64_t value) {
    if (key(name)) w_->write_u64(value);
  }
  void operator()(std::string_view name, std::int32_t value) {
    if (key(name)) w_->write_i64(value);
  }
  void operator()(std::string_view name, std::uint32_t value) {
    if (key(name)) w_->write_u64(value);
  }
  void operator()(std::string_view name, double value) {
    if (key(name)) w_->write_f64(value);
  }
  // {"secs": whole seconds, "nanos": the rest}
  void operator()(std::string_view name, std::chrono::nanoseconds value);
  template <class T>
  void secret(std::string_view name, const T& value) {
    (*this)(name, value);
  }

  [[nodiscard]] std::size_t count() const noexcept { return count_; }

 private:
  bool key(std::string_view name) {
    ++count_;
    if (!w_) return false;
    w_->key(name);
    return true;
  }
  json::Writer* w_;
  std::size_t count_ = 0;
};

}  // namespace tdw::flow::describe
