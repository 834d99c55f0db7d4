// The error value used across the program: a sentence for the user, with its cause appended after
// ": ". Operations return Result<T>; nothing here throws.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tdw {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // "sentence: cause"
  [[nodiscard]] static Error because(std::string_view sentence, std::string_view cause) {
    std::string m(sentence);
    m += ": ";
    m += cause;
    return Error(std::move(m));
  }

  // The same error with `outer` put in front: "outer: message".
  [[nodiscard]] Error within(std::string_view outer) const { return because(outer, message_); }

  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

template <class T = void>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
[[nodiscard]] inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

// The system's text for an errno value, in English whatever the locale (GTK switches the C locale
// to the user's), in the form "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(int err);

// os_error_text(errno) as an Error, "{what}: {os text}" when `what` is not empty.
[[nodiscard]] Error os_error(int err, std::string_view what = {});

}  // namespace tdw
