// What this PC knows about the user and the airframes: the local state file `state.json` in the
// companion home. Where the file lies, its lock and when it is written belong to the local store;
// these are the records and their JSON form.
//
// `AirframeState` is also written compactly (json::write_compact) as the `local` of a status row.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tdw/condition/summary.hpp"
#include "tdw/condition/user_ref.hpp"
#include "tdw/json.hpp"

namespace tdw::state {

// The lease this PC holds on an airframe.
struct LeaseState {
  std::string id;
  std::int64_t token = 0;  // sent with every request made under the lease
  std::string acquired_at;
  std::string expires_at;
  std::string max_until;
  std::optional<std::string> base_version_id;  // written as null when none

  friend bool operator==(const LeaseState&, const LeaseState&) = default;
};

// The version this PC installed into the airframes folder.
struct InstalledState {
  std::string version_id;
  std::int64_t seq = 0;
  std::string sha256;  // of the version's package
  std::int64_t bytes = 0;
  std::string installed_at;
  // SHA-256 of every installed file, keyed by its path relative to the airframe folder.
  std::map<std::string, std::string> hashes;

  friend bool operator==(const InstalledState&, const InstalledState&) = default;
};

// One airframe known on this PC. A fresh record has `platform_id` and `reg` and nothing else.
struct AirframeState {
  std::string platform_id;
  std::string reg;
  std::optional<std::string> platform_name;              // written as null when none
  std::optional<std::int64_t> flown_seq;                 // written as null when none
  std::optional<LeaseState> lease;                       // written as null when none
  std::optional<std::int64_t> last_checkin_seq;          // written as null when none
  std::optional<InstalledState> installed;               // left out when none
  std::optional<condition::ConditionSummary> condition;  // left out when none

  friend bool operator==(const AirframeState&, const AirframeState&) = default;
};

struct LocalState {
  std::optional<std::string> api_url;              // written as null when none
  std::optional<condition::UserRef> user;          // written as null when none
  std::map<std::string, AirframeState> airframes;  // keyed by hs_uuid, written in byte order

  friend bool operator==(const LocalState&, const LocalState&) = default;
};

constexpr auto json_record(json::tag_t<LeaseState>) {
  using json::field;
  using L = LeaseState;
  return json::record<L>("LeaseState", field("id", &L::id), field("token", &L::token),
                         field("acquired_at", &L::acquired_at), field("expires_at", &L::expires_at),
                         field("max_until", &L::max_until),
                         field("base_version_id", &L::base_version_id).defaulted());
}

constexpr auto json_record(json::tag_t<InstalledState>) {
  using json::field;
  using I = InstalledState;
  return json::record<I>("InstalledState", field("version_id", &I::version_id),
                         field("seq", &I::seq), field("sha256", &I::sha256),
                         field("bytes", &I::bytes), field("installed_at", &I::installed_at),
                         field("hashes", &I::hashes).defaulted());
}

constexpr auto json_record(json::tag_t<AirframeState>) {
  using json::field;
  using A = AirframeState;
  return json::record<A>(
      "AirframeState", field("platform_id", &A::platform_id), field("reg", &A::reg),
      field("platform_name", &A::platform_name).defaulted(),
      field("flown_seq", &A::flown_seq).defaulted(), field("lease", &A::lease).defaulted(),
      field("last_checkin_seq", &A::last_checkin_seq).defaulted(),
      field("installed", &A::installed).defaulted().omit_when_none(),
      field("condition", &A::condition).defaulted().omit_when_none());
}

constexpr auto json_record(json::tag_t<LocalState>) {
  using json::field;
  using S = LocalState;
  return json::record<S>("LocalState", field("api_url", &S::api_url).defaulted(),
                         field("user", &S::user).defaulted(),
                         field("airframes", &S::airframes).defaulted());
}

// The text of `state.json`: pretty, two-space indent, no line feed after the closing brace.
[[nodiscard]] std::string serialize_local_state(const LocalState& state);

// Reads the bytes of `state.json`; white space may surround the record. An empty text fails
// ("EOF while parsing a value"): only a missing file stands for the empty state.
[[nodiscard]] json::Result<LocalState> deserialize_local_state(std::string_view bytes);

}  // namespace tdw::state
