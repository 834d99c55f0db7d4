// The livery an airframe names on the platform, put into the `liveries` folder of this PC's CL650
// aircraft folder: asked for, downloaded through a short-lived storage URL into a temporary zip
// file in `tmp` of the companion home, checked against the platform's hash and unpacked. A livery
// already present is never replaced, and none is unpacked while X-Plane runs the CL650.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tdw/api/client.hpp"
#include "tdw/api/storage.hpp"
#include "tdw/flow/errors.hpp"
#include "tdw/flow/outcomes.hpp"
#include "tdw/simwatch/probe.hpp"

namespace tdw::flow {

// Never fails: every end, errors included, is an outcome, so that a livery never spoils a
// check-out.
[[nodiscard]] LiveryOutcome install_livery(const api::ApiClient& client,
                                           std::string_view platform_id,
                                           const std::filesystem::path& home,
                                           const std::optional<std::filesystem::path>& aircraft,
                                           bool skip_liveries, simwatch::SimProbe& probe,
                                           const api::TransferProgress& progress = {});

// Downloads and unpacks the livery `name`: Present or Installed, or LiveryWaitsForSim, Livery or
// Api. The name and the temporary file's parts are checked as single path components first.
[[nodiscard]] FlowResult<LiveryOutcome> download_livery(
    const api::ApiClient& client, const api::TransferProgress& progress,
    std::string_view platform_id, const std::filesystem::path& home,
    const std::filesystem::path& aircraft, simwatch::SimProbe& probe, std::string_view name);

// The outcome of a download's answer: LiveryWaitsForSim is Blocked, a Livery error Failed with
// the livery error's own text, any other error Failed with its sentence.
[[nodiscard]] LiveryOutcome livery_outcome(const std::optional<std::string>& name,
                                           FlowResult<LiveryOutcome> answer);

// Appends the bytes as lower-case hexadecimal, two digits each.
void hex_digest(std::string& out, std::span<const std::uint8_t> digest);

// "livery-{platform id}-{first 16 bytes of the hash}-{process id}.zip" in <home>/tmp.
[[nodiscard]] std::filesystem::path livery_temp_file(const std::filesystem::path& home,
                                                     std::string_view platform_id,
                                                     std::string_view sha256);

}  // namespace tdw::flow
