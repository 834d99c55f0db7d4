// The client of X-Plane's local web API: datarefs and commands looked up by name (ids cached,
// with one fresh lookup after a 404 from a stale id), values read and written, commands run.
// Every operation is synchronous and bounded by a deadline; see http.hpp for the transport.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tdw/clock.hpp"
#include "tdw/json.hpp"
#include "tdw/simwatch/http.hpp"

namespace tdw::simwatch {

class XPlaneWebApi {
 public:
  // A client of the web API at `addr` whose operations each get `budget`. The clock measures
  // deadlines; it must outlive the client.
  XPlaneWebApi(SocketAddr addr, std::chrono::nanoseconds budget,
               const Clock& clock = SystemClock::instance());
  XPlaneWebApi(const XPlaneWebApi& other);
  XPlaneWebApi& operator=(const XPlaneWebApi&) = delete;

  // Now plus the budget.
  [[nodiscard]] webapi::Deadline deadline() const;

  [[nodiscard]] const SocketAddr& addr() const noexcept { return addr_; }
  [[nodiscard]] std::chrono::nanoseconds budget() const noexcept { return budget_; }
  [[nodiscard]] const Clock& clock() const noexcept { return *clock_; }

  // The id cache; each call holds the lock for one map operation only.
  [[nodiscard]] std::optional<std::uint64_t> cached_id(std::string_view key) const;
  void remember_id(std::string_view key, std::optional<std::uint64_t> id) const;

 private:
  SocketAddr addr_;
  mutable std::mutex ids_mutex_;
  mutable std::map<std::string, std::uint64_t, std::less<>> ids_;
  std::chrono::nanoseconds budget_;
  const Clock* clock_;
};

namespace webapi {

using json::Value;

[[nodiscard]] WebResult<HttpAnswer> http_exchange(const XPlaneWebApi& api, std::string_view method,
                                                  std::string_view path,
                                                  const std::optional<std::string>& body,
                                                  Deadline deadline);

[[nodiscard]] std::string url_encode(std::string_view text);

[[nodiscard]] WebResult<std::optional<std::uint64_t>> lookup_dataref(const XPlaneWebApi& api,
                                                                     std::string_view name,
                                                                     Deadline deadline);
[[nodiscard]] WebResult<std::optional<std::uint64_t>> lookup_command(const XPlaneWebApi& api,
                                                                     std::string_view name);
[[nodiscard]] WebResult<Value> get_dataref_value(const XPlaneWebApi& api, std::uint64_t id,
                                                 Deadline deadline);
[[nodiscard]] WebResult<void> patch_dataref_value(const XPlaneWebApi& api, std::uint64_t id,
                                                  const Value& value, Deadline deadline);

// The named dataref's value, or none when X-Plane has no dataref of that name.
[[nodiscard]] WebResult<std::optional<Value>> read_dataref_by_name(const XPlaneWebApi& api,
                                                                   std::string_view name,
                                                                   Deadline deadline);
[[nodiscard]] WebResult<std::optional<Value>> read_dataref(const XPlaneWebApi& api,
                                                           std::string_view name);
// True when written, false when X-Plane has no dataref of that name; within a fresh budget.
[[nodiscard]] WebResult<bool> write_dataref(const XPlaneWebApi& api, std::string_view name,
                                            const Value& value);
// Runs the command for `duration` seconds; false when X-Plane has no command of that name.
[[nodiscard]] WebResult<bool> activate_command(const XPlaneWebApi& api, std::string_view name,
                                               double duration);

// Byte-array datarefs: base64 of the bytes, texts cut at the first NUL.
[[nodiscard]] std::optional<std::string> decode_text_value(const Value& value);
// Exactly `size` bytes: the text cut at a character boundary, padded with NUL bytes.
[[nodiscard]] Value encode_text_value(std::string_view text, std::size_t size);

}  // namespace webapi
}  // namespace tdw::simwatch
