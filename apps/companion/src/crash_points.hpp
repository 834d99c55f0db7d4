// Crash points of a build with tests: TDW_TEST_KILL_AT=<step>[:<n>] makes the program kill itself
// with SIGKILL at the n-th occurrence (from 1, default 1) of one step of the return, so that a test
// can cut the real program off anywhere in a return and start it again. The steps:
//   track, recorder_copy, package, entry, move_to_conflicts, remove   before that outbox file step
//   upload_record  before the upload record is written, right after the commit's answer
//   removed        right after a finished return's folder was removed, before state.json is stored
//   uploading, uploaded, retrying, committing                         at that check-in event
//   upload_progress   in the middle of the package's transfer to the store
//   returned       after the fly session's flow ended well, before the session's end is told
// Before it dies the program logs "test build: killed at {step}:{n}". A release build (tests off)
// has none of this: every call below does nothing there.
#pragma once

#include <string_view>

#include "logs.hpp"
#include "tdw/api/storage.hpp"

namespace tdw::crash_points {

// Reads TDW_TEST_KILL_AT once and arms the outbox's file hook; `log` must outlive the program.
void install(logs::LogFile& log);

// One occurrence of a step that is not an outbox file step.
void reached(std::string_view step);

// The package upload's progress reporter, with the "upload_progress" point in front of it.
[[nodiscard]] api::TransferProgress around_upload(api::TransferProgress inner);

}  // namespace tdw::crash_points
