// The one error of the booking flows. Each variant carries exactly the values of its sentence;
// `message()` (and `fmt_error`) is the plain sentence the user reads. The platform client's error,
// the installer's error and the state file's error are wrapped whole and shown with their own
// text; so is an input/output error of the outbox.
//
//   if (auto* held = error.get<FlowError::HeldByOther>()) show(held->holder);
//   if (auto* api = error.api()) classify(*api);
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tdw/api/client.hpp"
#include "tdw/error.hpp"
#include "tdw/install/install.hpp"
#include "tdw/livery/livery.hpp"
#include "tdw/metadata.hpp"
#include "tdw/package/package.hpp"
#include "tdw/state/store.hpp"

namespace tdw::flow {

// One counter that went backwards since the last stored version.
struct CounterChange {
  std::string name;  // apu_hobbs_s, isi_run_time_s, abus_uptime_s
  double before = 0;
  double after = 0;
  friend bool operator==(const CounterChange&, const CounterChange&) = default;
};

class FlowError {
 public:
  struct Api {
    api::ApiClientError error;
  };
  struct ReadAirframe {
    std::string reg;
    std::string hs_uuid;
    metadata::MetadataError error;
  };
  struct NotShared {
    std::string airframe;
  };
  struct HeldByOther {
    std::string airframe;
    std::string holder;
    std::string until;
  };
  struct NotBooked {
    std::string airframe;
  };
  struct NoLongerYours {
    std::string airframe;
    std::string reason;
  };
  struct NotParked {
    std::string airframe;
    bool on_ground = false;
    bool parked = false;
  };
  struct LimitWhileRunning {
    std::string airframe;
  };
  struct LimitNeverRan {
    std::string airframe;
  };
  struct SimStillRunning {
    std::string airframe;
  };
  struct InstallWaitsForSim {
    std::string airframe;
    std::uint64_t seq = 0;
  };
  struct SimLost {
    std::string airframe;
    std::uint64_t minutes = 0;
  };
  struct UnknownAirframe {
    std::string query;
  };
  struct AmbiguousRegistration {
    std::string reg;
    std::vector<std::string> uuids;
  };
  struct NoVersion {
    std::string airframe;
  };
  struct NeverReturned {
    std::string airframe;
  };
  struct NobodyFlying {
    std::string airframe;
  };
  struct PluginTooOld {
    std::string needed;
    std::optional<std::string> found;
  };
  struct PluginVersionUnknown {
    std::string error;
  };
  struct NoLiveryFolder {
    std::string name;
    std::filesystem::path folder;
  };
  struct LiveryWaitsForSim {
    std::string name;
  };
  struct Livery {
    std::string name;
    livery::LiveryError error;
  };
  struct InMaintenance {
    std::string airframe;
    std::string job;
    std::uint64_t seconds = 0;
  };
  struct PluginStateUnreadable {
    std::string airframe;
  };
  struct Install {
    install::InstallError error;
  };
  struct CountersWentBack {
    std::string airframe;
    std::vector<CounterChange> changes;
  };
  struct ReturnRefused {
    std::string reg;
    std::string code;
    std::string message;
  };
  struct ReturnKept {
    std::string airframe;
    std::filesystem::path folder;
    std::string error;
  };
  struct StateHeld {
    std::string airframe;
    std::string reason;
    std::filesystem::path folder;
  };
  struct UploadHeld {
    std::string airframe;
    std::string reason;
    std::string conflict_id;
    std::filesystem::path folder;
  };
  struct Outbox {
    state::IoError error;
  };
  struct Pack {
    std::string airframe;
    package::PackageError error;
  };
  struct Stopped {
    std::string airframe;
  };
  struct State {
    state::StateError error;
  };
  struct UnreturnedFlight {
    std::string airframe;
    std::string why;
  };

  // The 35 variants, in their fixed order.
  using Variant =
      std::variant<Api, ReadAirframe, NotShared, HeldByOther, NotBooked, NoLongerYours, NotParked,
                   LimitWhileRunning, LimitNeverRan, SimStillRunning, InstallWaitsForSim, SimLost,
                   UnknownAirframe, AmbiguousRegistration, NoVersion, NeverReturned, NobodyFlying,
                   PluginTooOld, PluginVersionUnknown, NoLiveryFolder, LiveryWaitsForSim, Livery,
                   InMaintenance, PluginStateUnreadable, Install, CountersWentBack, ReturnRefused,
                   ReturnKept, StateHeld, UploadHeld, Outbox, Pack, Stopped, State,
                   UnreturnedFlight>;

  template <class V>
  static constexpr bool is_variant = []<std::size_t... I>(std::index_sequence<I...>) {
    return (std::is_same_v<V, std::variant_alternative_t<I, Variant>> || ...);
  }
  (std::make_index_sequence<std::variant_size_v<Variant>>());

  // From one of the variants, as it stands.
  template <class V>
  requires(is_variant<std::remove_cvref_t<V>>) FlowError(V&& v)  // NOLINT
      : v_(std::forward<V>(v)) {}

  // The conversions of the wrapped errors.
  FlowError(api::ApiClientError error) : v_(Api{std::move(error)}) {}        // NOLINT
  FlowError(install::InstallError error) : v_(Install{std::move(error)}) {}  // NOLINT
  FlowError(state::StateError error) : v_(State{std::move(error)}) {}        // NOLINT
  FlowError(state::IoError error) : v_(Outbox{std::move(error)}) {}          // NOLINT

  // The sentence for the user.
  [[nodiscard]] std::string message() const;
  [[nodiscard]] tdw::Error to_error() const { return tdw::Error(message()); }

  // The variant's name, "HeldByOther".
  [[nodiscard]] std::string_view name() const noexcept;

  [[nodiscard]] const Variant& variant() const noexcept { return v_; }
  template <class V>
  [[nodiscard]] const V* get() const noexcept {
    return std::get_if<V>(&v_);
  }
  template <class V>
  [[nodiscard]] bool is() const noexcept {
    return std::holds_alternative<V>(v_);
  }
  // The platform client's error of an Api variant, else null.
  [[nodiscard]] const api::ApiClientError* api() const noexcept {
    const auto* a = get<Api>();
    return a ? &a->error : nullptr;
  }

 private:
  Variant v_;
};

// The display of a FlowError: its sentence.
[[nodiscard]] std::string fmt_error(const FlowError& error);

template <class T = void>
using FlowResult = std::expected<T, FlowError>;

// A number in the shortest decimal form that reads back to the same value, without an exponent
// and without a trailing ".0" (1000, 12.5, 0.001).
[[nodiscard]] std::string shortest_decimal(double value);

}  // namespace tdw::flow
