// What the session's files share: the JSON of the "session" and "transfer" messages they send.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "session.hpp"
#include "tdw/json.hpp"

namespace tdw::session {

// {"kind": kind, "hs_uuid": ..., then the fields written by `rest`}
template <class F>
std::string message(std::string_view kind, std::string_view hs_uuid, F&& rest) {
  json::Writer w;
  w.begin_object();
  w.key("kind");
  w.write_string(kind);
  w.key("hs_uuid");
  w.write_string(hs_uuid);
  rest(w);
  w.end_object();
  return w.take();
}

std::string started_message(std::string_view kind, std::string_view hs_uuid, std::string_view reg);
void write_outcome(json::Writer& w, const ReturnOutcome& o);
std::string transfer_message(std::string_view hs_uuid, std::string_view what,
                             std::string_view direction, std::uint64_t done, std::uint64_t total);

}  // namespace tdw::session
