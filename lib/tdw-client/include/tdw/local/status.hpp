// The status rows of this PC: one row per airframe of this PC's airframe database, then one per
// airframe that the member owns or is a member of on the platform but that is not on this PC;
// and the leases that the platform shows as no longer the member's, dropped from the local state.
// Everything works on the values passed in; only the check of changed files reads the disk.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/api/airframes.hpp"
#include "tdw/flow/identity.hpp"
#include "tdw/json.hpp"
#include "tdw/metadata.hpp"
#include "tdw/registry.hpp"
#include "tdw/state/local_state.hpp"

namespace tdw::local {

enum class Classification {
  personal,        // on this PC only: neither the platform lists nor the local state know it
  shared_by_me,    // in the list of scope mine
  shared_with_me,  // in the list of scope member
  unknown,         // only in the public list, or in no list but known to the local state
  offline,         // as unknown, while the platform could not be read
};

// "personal", "shared_by_me", "shared_with_me", "unknown", "offline".
[[nodiscard]] std::string_view classification_text(Classification c) noexcept;

struct StatusRow {
  std::string uuid;
  std::string reg;
  std::int64_t msn = 0;
  std::string livery;
  std::uint32_t index = 0;  // the block's number; 0 off this PC
  Classification classification = Classification::personal;
  bool is_parked = false;
  std::optional<std::string> cl650_version;
  std::uint64_t flights = 0;
  std::optional<api::AirframeSummary> platform;
  std::optional<state::AirframeState> local;
  std::optional<std::string> error;
  bool on_machine = false;
  bool changed_since_install = false;
};

// The object with the keys in the order uuid, reg, msn, livery, index, classification,
// is_parked, cl650_version, flights, platform, local, error, on_machine, changed_since_install;
// absent values as null.
void json_write(json::Writer& writer, const StatusRow& row);

// The rows of the blocks in their order, then those of the mine and member lists not among them.
[[nodiscard]] std::vector<StatusRow> collect_rows(
    const std::filesystem::path& airframes, const std::vector<registry::RegistryBlock>& blocks,
    const flow::ScopeLists& lists, const state::LocalState& local);

// The rows when the platform could not be read: "unknown" rows become "offline" with `error`.
[[nodiscard]] std::vector<StatusRow> status_rows(const std::filesystem::path& airframes,
                                                 const std::vector<registry::RegistryBlock>& blocks,
                                                 const state::LocalState& local,
                                                 std::string_view error);

// With a signed-in member: drops each lease that a platform list shows without a lease or with
// another holder, and answers those airframes' uuids in key order. The caller logs and stores.
[[nodiscard]] std::vector<std::string> state_airframes(state::LocalState& local,
                                                       const flow::ScopeLists& lists);

// The row of one block (number `index` of the airframe database), from its folder's metadata or
// the metadata reader's error text.
[[nodiscard]] StatusRow block_row(
    const std::filesystem::path& airframes, const registry::RegistryBlock& block,
    std::uint32_t index, const std::expected<metadata::AirframeMetadata, std::string>& read,
    const flow::ScopeLists& lists, const state::LocalState& local);

// The row of an airframe that is not on this PC; `list` 1 for mine, 2 for member.
[[nodiscard]] StatusRow platform_only_row(const api::AirframeSummary& row, int list,
                                          const state::LocalState& local);

[[nodiscard]] Classification classify(const registry::RegistryBlock& block,
                                      const flow::ScopeLists& lists,
                                      const state::LocalState& local);

// Whether an entry of <airframes>/<uuid> (its subfolders included) was modified more than 2 s
// after `installed_at`; false when that does not parse.
[[nodiscard]] bool changed_since_install(const std::filesystem::path& airframes,
                                         std::string_view uuid, std::string_view installed_at);

}  // namespace tdw::local
