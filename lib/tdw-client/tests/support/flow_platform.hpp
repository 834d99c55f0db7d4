#pragma once

// What the flows' tests need around the stand-in platform: airframe folders of a given size, an
// owner returning an airframe (lease, package, upload, commit) and sharing a livery with the
// client's own calls, and a reporter that keeps what a flow reported.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tdw/api/client.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/error.hpp"
#include "tdw/flow/env.hpp"
#include "tdw/flow/events.hpp"
#include "tdw/registry.hpp"

namespace tdw::test {

// <airframes>/<uuid> with a state file and `files` files of `file_bytes` bytes (half text-like,
// half noise), and its registry block (latest state parked on the ground).
[[nodiscard]] registry::RegistryBlock write_airframe(const std::filesystem::path& airframes,
                                                     const std::string& uuid,
                                                     const std::string& reg, std::size_t files,
                                                     std::size_t file_bytes,
                                                     std::uint64_t seed = 1);

// Returns the airframe folder as the client's member: books it, packs it, uploads the package,
// commits it and gives the lease back. The stored version.
[[nodiscard]] Result<api::VersionSummary> return_airframe(const api::ApiClient& client,
                                                          std::string_view platform_id,
                                                          const std::filesystem::path& airframes,
                                                          const registry::RegistryBlock& block);

// Writes a livery folder <aircraft>/liveries/<name> and shares it as the airframe's livery.
[[nodiscard]] Result<void> share_livery(const api::ApiClient& client, std::string_view platform_id,
                                        const std::filesystem::path& work, const std::string& name);

// Keeps every event and every progress call, with the transfer they belong to.
class RecordingReporter final : public flow::Reporter {
 public:
  struct Progress {
    std::string hs_uuid;
    flow::TransferWhat what;
    flow::TransferDirection direction;
    std::uint64_t done;
    std::uint64_t total;
  };

  void session_event(const flow::SessionEvent& event) override;
  void watch_event(const flow::WatchEvent& event) override;
  [[nodiscard]] api::TransferProgress transfer(std::string_view hs_uuid, flow::TransferWhat what,
                                               flow::TransferDirection direction) override;

  [[nodiscard]] std::vector<Progress> progress() const;
  [[nodiscard]] std::vector<std::string> events() const;  // text forms, in order

 private:
  mutable std::mutex mutex_;
  std::vector<Progress> progress_;
  std::vector<std::string> events_;
};

}  // namespace tdw::test
