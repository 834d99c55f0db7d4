// What the packing and the uploads of a return share.
#pragma once

#include <cerrno>

#include "tdw/error.hpp"
#include "tdw/flow/env.hpp"
#include "tdw/flow/errors.hpp"
#include "tdw/flow/events.hpp"
#include "tdw/flow/return.hpp"

namespace tdw::flow::detail {

inline void report(const Env& env, CheckinEvent::Variant event) {
  env.reporter.session_event(SessionEvent{SessionEvent::Checkin{CheckinEvent{std::move(event)}}});
}

// `prepare_return`; with `held_as`, the entry is marked as held with that reason from its first
// entry.json on (a flight that is kept, never sent).
[[nodiscard]] FlowResult<PendingReturn> pack_return(
    const Env& env, const registry::RegistryBlock& airframe, const std::filesystem::path& home,
    const std::filesystem::path& airframes, std::string_view platform_id,
    const state::LeaseState& lease, const ReturnInput& input,
    std::optional<std::string_view> held_as);

// An input/output failure of the outbox as the flow's Outbox error.
inline FlowError outbox_error(const Error& error, int code = EIO) {
  return FlowError::Outbox{state::IoError::custom(code, error.message())};
}

}  // namespace tdw::flow::detail
