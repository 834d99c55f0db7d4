/*
 * Resolves dataref and command names to numeric ids over HTTP, then reads or writes dataref values
 * and activates commands by id. The ids live in a mutex-guarded map inside XPlaneWebApi, which
 * changes even through a const reference, so const calls share and update it. A request by name
 * asks the map first, falls back to a lookup request and then sends the real request through
 * http_exchange. A 404 on an id can mean that the cached id is stale, so it is dropped and the
 * name looked up once more. Results keep three outcomes apart: an error, a name that does not
 * exist, and success.
 */
#include "tdw/simwatch/webapi.hpp"

// GCC 12 reports std::expected<std::optional<json::Value>> moves as "maybe uninitialized" (a
// known false positive of its variant analysis once inlined).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cmath>

#include <fmt/format.h>

#include "simwatch/text.hpp"
#include "tdw/base64.hpp"
#include "tdw/utf8.hpp"

namespace tdw::simwatch {

XPlaneWebApi::XPlaneWebApi(SocketAddr addr, std::chrono::nanoseconds budget, const Clock& clock)
    : addr_(std::move(addr)), budget_(budget), clock_(&clock) {}

// A mutex cannot be copied, so the new object gets its own and the ids are copied in the body,
// under the lock of `other`. From then on the two caches change independently, while both point to
// the same clock, which must outlive them.
XPlaneWebApi::XPlaneWebApi(const XPlaneWebApi& other)
    : addr_(other.addr_), budget_(other.budget_), clock_(other.clock_) {
  std::lock_guard lock(other.ids_mutex_);
  ids_ = other.ids_;
}

// An absolute point on the steady clock rather than a duration, so that several requests in a row
// can share one budget.
webapi::Deadline XPlaneWebApi::deadline() const { return clock_->steady_now() + budget_; }

std::optional<std::uint64_t> XPlaneWebApi::cached_id(std::string_view key) const {
  std::lock_guard lock(ids_mutex_);
  auto it = ids_.find(key);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

// An empty `id` forgets the key. Missing names are not stored as such, so the next lookup of one
// asks the server again.
void XPlaneWebApi::remember_id(std::string_view key, std::optional<std::uint64_t> id) const {
  std::lock_guard lock(ids_mutex_);
  if (id) {
    ids_.insert_or_assign(std::string(key), *id);
  } else if (auto it = ids_.find(key); it != ids_.end()) {
    ids_.erase(it);
  }
}

namespace webapi {

WebResult<HttpAnswer> http_exchange(const XPlaneWebApi& api, std::string_view method,
                                    std::string_view path, const std::optional<std::string>& body,
                                    Deadline deadline) {
  return exchange(api.addr(), api.clock(), method, path, body, deadline);
}

// Works byte by byte, so a multi-byte character becomes several escapes: "a b" gives "a%20b" and
// "ä" (C3 A4) gives "%C3%A4". Slashes and square brackets stay as they are.
std::string url_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative and `c >> 4` would index before
    // the start of `hex`.
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '/' || c == '[' || c == ']' || c == '_' || c == '~';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

namespace {

WebResult<Value> parse_body(const std::string& body) {
  auto value = json::parse(body);
  if (!value) return std::unexpected(NotJson{value.error().message()});
  return std::move(*value);
}

// The id of the first element of "data" whose "name" is `name`.
std::optional<std::uint64_t> id_in(const Value& answer, std::string_view name) {
  const Value* data = answer.find("data");
  if (data == nullptr || !data->is_array()) return std::nullopt;
  for (const Value& item : *data->as_array()) {
    if (!item.is_object()) continue;
    const Value* n = item.find("name");
    if (n == nullptr || !n->is_string() || *n->as_string() != name) continue;
    const Value* id = item.find("id");
    // A matching element without an id ends the search; later elements of the same name are not
    // tried.
    if (id == nullptr) return std::nullopt;
    return id->as_u64();
  }
  return std::nullopt;
}

// One lookup request; `remember_missing` says whether a 404 clears the cache too.
WebResult<std::optional<std::uint64_t>> lookup(const XPlaneWebApi& api, std::string_view what,
                                               std::string_view name, std::string_view key,
                                               bool remember_missing, Deadline deadline) {
  // A cached id is returned without a request, so a stale one shows up only when the request that
  // uses it fails.
  if (auto id = api.cached_id(key)) return id;
  std::string path = fmt::format("/api/v2/{}?filter[name]={}", what, url_encode(name));
  auto answer = http_exchange(api, "GET", path, std::nullopt, deadline);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status == 200) {
    auto value = parse_body(answer->body);
    if (!value) return std::unexpected(std::move(value.error()));
    auto id = id_in(*value, name);
    // When the answer does not list the name, `id` is empty and this clears the key instead of
    // storing it.
    api.remember_id(key, id);
    return id;
  }
  if (answer->status == 404) {
    if (remember_missing) api.remember_id(key, std::nullopt);
    // Success with an empty optional means "no such name", which callers must keep apart from the
    // error returned below for other statuses.
    return std::optional<std::uint64_t>();
  }
  return std::unexpected(Status{path, answer->status});
}

// Datarefs are cached under their bare name. The prefix keeps a command and a dataref of the same
// name from overwriting each other's id in the one map.
std::string command_key(std::string_view name) { return fmt::format("command:{}", name); }

std::string value_path(std::uint64_t id) { return fmt::format("/api/v2/datarefs/{}/value", id); }

}  // namespace

WebResult<std::optional<std::uint64_t>> lookup_dataref(const XPlaneWebApi& api,
                                                       std::string_view name, Deadline deadline) {
  return lookup(api, "datarefs", name, name, true, deadline);
}

WebResult<std::optional<std::uint64_t>> lookup_command(const XPlaneWebApi& api,
                                                       std::string_view name) {
  return lookup(api, "commands", name, command_key(name), false, api.deadline());
}

// Any status but 200 becomes a Status error with its code kept, which is how by_name recognises a
// 404.
WebResult<Value> get_dataref_value(const XPlaneWebApi& api, std::uint64_t id, Deadline deadline) {
  std::string path = value_path(id);
  auto answer = http_exchange(api, "GET", path, std::nullopt, deadline);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status != 200) return std::unexpected(Status{path, answer->status});
  auto value = parse_body(answer->body);
  if (!value) return std::unexpected(std::move(value.error()));
  // A 200 answer that is not an object, or has no "data", counts as a successful read of a default
  // Value.
  if (!value->is_object()) return Value();
  const Value* data = value->find("data");
  return data == nullptr ? Value() : *data;
}

// Sends the value wrapped as {"data": value}; the body of a successful answer is not looked at.
WebResult<void> patch_dataref_value(const XPlaneWebApi& api, std::uint64_t id, const Value& value,
                                    Deadline deadline) {
  std::string path = value_path(id);
  json::Writer w(json::Style::compact);
  w.begin_object();
  w.key("data");
  w.write_value(value);
  w.end_object();
  auto answer = http_exchange(api, "PATCH", path, w.take(), deadline);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status != 200 && answer->status != 204) {
    return std::unexpected(Status{path, answer->status});
  }
  return {};
}

namespace {

// Look the name up, run `op` with the id, and once more after a 404 from a cached id.
template <class T, class Op>
WebResult<std::optional<T>> by_name(const XPlaneWebApi& api, std::string_view name,
                                    Deadline deadline, Op op) {
  // Must be read before the lookup, which stores the id and would make every name look cached.
  const bool was_cached = api.cached_id(name).has_value();
  WebResult<std::optional<T>> result;  // none
  auto id = lookup_dataref(api, name, deadline);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return result;
  auto first = op(**id);
  if (first) {
    result->emplace(std::move(*first));
    return result;
  }
  // Only an id that was cached beforehand earns a second try. A 404 on an id fetched just now is
  // reported as an error, as is any other failure.
  if (!(was_cached && first.error().is_status(404))) return std::unexpected(first.error());
  // Without this, the next lookup would hand back the same stale id from the cache.
  api.remember_id(name, std::nullopt);
  id = lookup_dataref(api, name, deadline);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return result;
  auto second = op(**id);
  if (!second) return std::unexpected(std::move(second.error()));
  // `result` already holds a success with an empty optional; emplace fills that inner optional.
  result->emplace(std::move(*second));
  return result;
}

}  // namespace

// The lookup, the read and a possible retry all run against the one deadline.
WebResult<std::optional<Value>> read_dataref_by_name(const XPlaneWebApi& api, std::string_view name,
                                                     Deadline deadline) {
  return by_name<Value>(api, name, deadline,
                        [&](std::uint64_t id) { return get_dataref_value(api, id, deadline); });
}

WebResult<std::optional<Value>> read_dataref(const XPlaneWebApi& api, std::string_view name) {
  return read_dataref_by_name(api, name, api.deadline());
}

// Returns false when the dataref does not exist. The `true` from the lambda only serves to fill
// the optional that by_name returns, so has_value() tells the two cases apart.
WebResult<bool> write_dataref(const XPlaneWebApi& api, std::string_view name, const Value& value) {
  const Deadline deadline = api.deadline();
  auto done = by_name<bool>(api, name, deadline, [&](std::uint64_t id) -> WebResult<bool> {
    auto r = patch_dataref_value(api, id, value, deadline);
    if (!r) return std::unexpected(std::move(r.error()));
    return true;
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return done->has_value();
}

// Does not go through by_name: a 404 leads to a second try even if the id was fetched just now,
// and each request takes a fresh deadline. With two lookups and two posts, a call can thus last up
// to four budgets.
WebResult<bool> activate_command(const XPlaneWebApi& api, std::string_view name, double duration) {
  auto id = lookup_command(api, name);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return false;
  json::Writer w(json::Style::compact);
  w.begin_object();
  w.key("duration");
  // JSON has no notation for NaN or infinity, so such a duration is sent as null.
  if (std::isfinite(duration)) {
    w.write_f64(duration);
  } else {
    w.write_null();
  }
  w.end_object();
  const std::string body = w.take();
  auto post = [&](std::uint64_t cmd) {
    return http_exchange(api, "POST", fmt::format("/api/v2/command/{}/activate", cmd), body,
                         api.deadline());
  };
  auto answer = post(**id);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status == 200 || answer->status == 204) return true;
  if (answer->status != 404) {
    return std::unexpected(
        Status{fmt::format("/api/v2/command/{}/activate", **id), answer->status});
  }
  // Forgotten first, so that lookup_command asks the server instead of returning the id that just
  // failed.
  api.remember_id(command_key(name), std::nullopt);
  id = lookup_command(api, name);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return false;
  answer = post(**id);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status == 200 || answer->status == 204) return true;
  return std::unexpected(Status{fmt::format("/api/v2/command/{}/activate", **id), answer->status});
}

// Undoes base64, keeps what precedes the first NUL, replaces ill-formed UTF-8 and trims white
// space. A value that is not a string, or not valid base64, gives nullopt.
std::optional<std::string> decode_text_value(const Value& value) {
  const std::string* text = value.as_string();
  if (text == nullptr) return std::nullopt;
  auto bytes = base64::decode(*text);
  if (!bytes) return std::nullopt;
  std::string_view kept(*bytes);
  // Without a NUL, find returns npos and substr keeps the whole text. Cutting before the UTF-8
  // repair keeps bytes behind the terminator out of the result.
  kept = kept.substr(0, kept.find('\0'));
  std::string lossy = utf8::to_lossy(kept);
  return std::string(text::trim_unicode(lossy));
}

// Encodes exactly `size` bytes: shorter text is padded with NULs, longer text is cut. Text that
// fills `size` has no NUL at its end.
Value encode_text_value(std::string_view text, std::size_t size) {
  std::size_t cut = std::min(text.size(), size);
  // Moves the cut back to the start of a character so that none is split. For "aä" (61 C3 A4) and
  // size 2, text[2] is the continuation byte A4, so the cut drops to 1 and the result is 61 00.
  // When the whole text fits, `cut` equals its size and text[cut] must not be read.
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  std::string bytes(text.substr(0, cut));
  bytes.resize(size, '\0');
  return Value(base64::encode(bytes));
}

}  // namespace webapi
}  // namespace tdw::simwatch
