// What a check-out did: the install part, the livery part, and the whole answer. The pages read
// them as JSON objects whose `action` member names the variant, followed by its fields.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tdw/api/leases.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/json.hpp"

namespace tdw::flow {

struct InstallOutcome {
  // Downloaded, verified, backed up and installed.
  struct Installed {
    api::VersionSummary version;
    std::filesystem::path folder;
    bool replaced = false;
    std::uint64_t files = 0;
    std::uint32_t registry_index = 0;
    bool last_used = false;
    std::filesystem::path backup;
    std::optional<std::filesystem::path> leftover;  // left out when none
  };
  // The picked version has no package: the files on this PC stay, and the airframe was marked
  // as the one the aircraft selects first when `last_used` says so.
  struct MetadataOnly {
    api::VersionSummary version;
    bool last_used = false;
  };
  // Booked without installing (the command's road).
  struct LeaseOnly {};
  // The version is already in place and intact: nothing was downloaded.
  struct AlreadyInstalled {
    api::VersionSummary version;
    std::filesystem::path folder;
    bool last_used = false;
  };
  using Variant = std::variant<Installed, MetadataOnly, LeaseOnly, AlreadyInstalled>;
  Variant v;

  // "installed", "metadata_only", "lease_only", "already_installed".
  [[nodiscard]] std::string_view action() const noexcept;
  // The log's text form, "AlreadyInstalled { version: VersionSummary { id: \"v-7\", seq: 7, ... },
  // folder: \"/x\", last_used: false }" (the version as its whole record).
  [[nodiscard]] std::string text() const;
  // The check-out's log line form: the same, but AlreadyInstalled shows its version and folder
  // alone, "AlreadyInstalled { version: VersionSummary { ... }, folder: \"/x\" }".
  [[nodiscard]] std::string booked_text() const;
  template <class V>
  [[nodiscard]] const V* get() const noexcept {
    return std::get_if<V>(&v);
  }
};

struct LiveryOutcome {
  // The airframe names no livery, or this PC has no CL650 aircraft folder.
  struct None {};
  // Something of that name is already in the liveries folder; it stays.
  struct Present {
    std::string name;
  };
  // The settings skip liveries.
  struct LeftOut {
    std::string name;
  };
  struct Installed {
    std::string name;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
  };
  // X-Plane runs the CL650: the livery waits.
  struct Blocked {
    std::string name;
  };
  struct Failed {
    std::optional<std::string> name;  // JSON null when none
    std::string error;
  };
  using Variant = std::variant<None, Present, LeftOut, Installed, Blocked, Failed>;
  Variant v;

  // "none", "present", "left_out", "installed", "blocked", "failed".
  [[nodiscard]] std::string_view action() const noexcept;
  [[nodiscard]] std::string text() const;
  template <class V>
  [[nodiscard]] const V* get() const noexcept {
    return std::get_if<V>(&v);
  }
};

struct CheckoutOutcome {
  api::LeaseSummary lease;
  InstallOutcome install;
  LiveryOutcome livery;
};

// {"action": ..., fields...}; paths as text (bytes that are not UTF-8 replaced).
void json_write(json::Writer& writer, const InstallOutcome& outcome);
void json_write(json::Writer& writer, const LiveryOutcome& outcome);
// {"lease": ..., "install": ..., "livery": ...}
void json_write(json::Writer& writer, const CheckoutOutcome& outcome);

}  // namespace tdw::flow
