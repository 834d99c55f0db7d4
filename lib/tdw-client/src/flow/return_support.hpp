// What the packing and the uploads of a return share.
#pragma once

#include <cerrno>

#include "tdw/error.hpp"
#include "tdw/flow/env.hpp"
#include "tdw/flow/errors.hpp"
#include "tdw/flow/events.hpp"

namespace tdw::flow::detail {

inline void report(const Env& env, CheckinEvent::Variant event) {
  env.reporter.session_event(SessionEvent{SessionEvent::Checkin{CheckinEvent{std::move(event)}}});
}

// An input/output failure of the outbox as the flow's Outbox error.
inline FlowError outbox_error(const Error& error, int code = EIO) {
  return FlowError::Outbox{state::IoError::custom(code, error.message())};
}

}  // namespace tdw::flow::detail
