#pragma once

// What the return's tests share: the stand-in platform's seed of two members and one airframe, a
// parked CL650 airframe folder on disk, a lease recorded as a check-out records it, and a
// reporter that keeps the return's events.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/api/client.hpp"
#include "tdw/error.hpp"
#include "tdw/flow/env.hpp"
#include "tdw/flow/events.hpp"
#include "tdw/registry.hpp"
#include "tdw/standin/platform.hpp"
#include "tdw/state/local_state.hpp"

namespace tdw::test {

inline constexpr std::string_view return_uuid = "0123456789abcdef01234567";
inline constexpr std::string_view return_reg = "C-GTWA";
inline constexpr std::string_view return_platform_id = "af-ret";

// Members "m-a" (bearer "tok-a", the owner) and "m-b" (bearer "tok-b", a member) and the airframe
// `return_platform_id` of `return_uuid`.
[[nodiscard]] standin::Json return_seed();

struct AirframeSpec {
  std::uint64_t filler_bytes = 4096;  // spread over files that deflate poorly and well
  std::uint32_t seed = 1;             // what the filler holds
  double apu_hobbs = 3600;
  bool parked = true;
};

// Writes a parked airframe folder <airframes>/<return_uuid> with its state file, APU and ISI
// counters and filler files, registers its block in <airframes>/airframe.db, and answers the block.
[[nodiscard]] registry::RegistryBlock write_airframe(const std::filesystem::path& airframes,
                                                     const AirframeSpec& spec = {});

// Books the airframe with the client and records the lease in `state` as a check-out does.
[[nodiscard]] Result<void> lease_into(const api::ApiClient& client, state::LocalState& state,
                                      const registry::RegistryBlock& block);

// Keeps every check-in event, in order, and the record names for a quick comparison.
class CheckinRecorder final : public flow::Reporter {
 public:
  void session_event(const flow::SessionEvent& event) override;
  std::vector<flow::CheckinEvent> events;
  [[nodiscard]] std::vector<std::string> names() const;
  template <class V>
  [[nodiscard]] std::vector<V> all() const {
    std::vector<V> out;
    for (const auto& e : events)
      if (const auto* v = e.get<V>()) out.push_back(*v);
    return out;
  }
};

}  // namespace tdw::test
