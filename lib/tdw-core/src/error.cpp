/*
 * Turns errno values into message text and into errors that carry it, as the message itself or as
 * the cause behind `what`.
 */
#include "tdw/error.hpp"

#include <string.h>

#include <charconv>

namespace tdw {

std::string os_error_text(int err) {
  // strerrordesc_np never consults the locale, unlike strerror.
  const char* desc = strerrordesc_np(err);
  std::string text = desc ? desc : "Unknown error";
  // An int needs at most 11 characters, so to_chars cannot run out of room.
  char num[16];
  auto [end, ec] = std::to_chars(num, num + sizeof num, err);
  (void)ec;
  text += " (os error ";
  text.append(num, end);
  text += ')';
  return text;
}

Error os_error(int err, std::string_view what) {
  if (what.empty()) return Error(os_error_text(err));
  return Error::because(what, os_error_text(err));
}

}  // namespace tdw
