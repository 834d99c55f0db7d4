// The simulator probe: does X-Plane run, with which aircraft, and is the CL650 on the ground.
// The default probe asks the web API and falls back to the process list; TDW_SIM_PROBE replaces
// it with fixed or scripted answers or the process list alone, and TDW_PLUGIN_WEBAPI sends all
// dataref traffic to a second address.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/error.hpp"
#include "tdw/simwatch/webapi.hpp"

namespace tdw::simwatch {

// The answer of one poll.
class SimState {
 public:
  enum class Kind { Closed, RunningUnknown, OtherAircraft, Cl650 };

  [[nodiscard]] static SimState closed() { return SimState(Kind::Closed); }
  [[nodiscard]] static SimState running_unknown() { return SimState(Kind::RunningUnknown); }
  [[nodiscard]] static SimState other_aircraft(std::string icao) {
    SimState s(Kind::OtherAircraft);
    s.icao_ = std::move(icao);
    return s;
  }
  [[nodiscard]] static SimState cl650(std::optional<bool> on_ground) {
    SimState s(Kind::Cl650);
    s.on_ground_ = on_ground;
    return s;
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The ICAO type of OtherAircraft (empty otherwise).
  [[nodiscard]] const std::string& icao() const noexcept { return icao_; }
  // Whether the CL650 is on the ground, when X-Plane said (Cl650 only).
  [[nodiscard]] std::optional<bool> on_ground() const noexcept { return on_ground_; }
  // RunningUnknown or Cl650.
  [[nodiscard]] bool running() const noexcept {
    return kind_ == Kind::RunningUnknown || kind_ == Kind::Cl650;
  }

  // "Closed", "RunningUnknown", "OtherAircraft { icao: \"B738\" }", "Cl650 { on_ground: None }".
  [[nodiscard]] std::string text() const;

  friend bool operator==(const SimState&, const SimState&) = default;

 private:
  explicit SimState(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string icao_;
  std::optional<bool> on_ground_;
};

// The names of the running processes of this PC, read afresh at each call.
class ProcessList {
 public:
  virtual ~ProcessList() = default;
  [[nodiscard]] virtual std::vector<std::string> names() = 0;
};

// The process list of /proc (each process's command name).
class ProcProcessList final : public ProcessList {
 public:
  [[nodiscard]] std::vector<std::string> names() override;
};

class SimProbe {
 public:
  virtual ~SimProbe() = default;
  [[nodiscard]] virtual bool is_running() = 0;
  [[nodiscard]] virtual SimState poll() = 0;
  [[nodiscard]] virtual std::string describe() const = 0;
  // The client for datarefs and commands, or nullptr when the probe has none.
  [[nodiscard]] virtual const XPlaneWebApi* webapi() const = 0;
};

namespace webapi {

// The two datarefs of a poll.
struct SimAnswer {
  std::optional<std::string> icao;
  std::optional<bool> on_ground;
  friend bool operator==(const SimAnswer&, const SimAnswer&) = default;
};

// Reads the loaded aircraft's ICAO type and whether it is on the ground, within one deadline.
[[nodiscard]] WebResult<SimAnswer> read_sim_datarefs(const XPlaneWebApi& api);
[[nodiscard]] SimState classify_aircraft(const std::optional<SimAnswer>& answer,
                                         bool process_running);
[[nodiscard]] bool is_xplane_process(std::string_view name);
// The running X-Plane processes' names, sorted, without repeats.
[[nodiscard]] std::vector<std::string> xplane_processes(ProcessList& list);

}  // namespace webapi

// The default probe: the web API first, the process list when it does not answer.
class WebApiProbe final : public SimProbe {
 public:
  WebApiProbe(SocketAddr addr, std::unique_ptr<ProcessList> processes,
              const Clock& clock = SystemClock::instance());
  [[nodiscard]] bool is_running() override;
  [[nodiscard]] SimState poll() override;
  [[nodiscard]] std::string describe() const override;
  [[nodiscard]] const XPlaneWebApi* webapi() const override { return &api_; }
  [[nodiscard]] const std::optional<std::string>& bad_answer() const { return bad_answer_; }

 private:
  std::unique_ptr<ProcessList> processes_;
  std::optional<std::string> bad_answer_;
  std::optional<SimState> last_state_;
  XPlaneWebApi api_;
};

class ProcessProbe final : public SimProbe {
 public:
  explicit ProcessProbe(std::unique_ptr<ProcessList> processes);
  [[nodiscard]] bool is_running() override;
  [[nodiscard]] SimState poll() override;
  [[nodiscard]] std::string describe() const override { return "process list"; }
  [[nodiscard]] const XPlaneWebApi* webapi() const override { return nullptr; }

 private:
  std::unique_ptr<ProcessList> processes_;
};

class FixedProbe final : public SimProbe {
 public:
  enum class Form { Closed, Running, RunningThenClosed, ClosedThenRunning };
  explicit FixedProbe(Form form);
  [[nodiscard]] bool is_running() override;
  [[nodiscard]] SimState poll() override;
  [[nodiscard]] std::string describe() const override;
  [[nodiscard]] const XPlaneWebApi* webapi() const override { return nullptr; }

 private:
  bool next();  // counts one call and answers whether it counts as running
  Form form_;
  std::uint32_t limit_ = 0;
  std::uint32_t polls_ = 0;
};

// Any probe, with the plug-in link's client for datarefs and commands.
class PluginLinkProbe final : public SimProbe {
 public:
  PluginLinkProbe(std::unique_ptr<SimProbe> inner, SocketAddr link,
                  const Clock& clock = SystemClock::instance());
  [[nodiscard]] bool is_running() override { return inner_->is_running(); }
  [[nodiscard]] SimState poll() override { return inner_->poll(); }
  [[nodiscard]] std::string describe() const override;
  [[nodiscard]] const XPlaneWebApi* webapi() const override { return &link_; }

 private:
  std::unique_ptr<SimProbe> inner_;
  XPlaneWebApi link_;
};

namespace webapi {

inline constexpr std::chrono::milliseconds kProbeBudget{500};

// The probe chosen by the values of TDW_SIM_PROBE, TDW_XPLANE_WEBAPI and TDW_PLUGIN_WEBAPI. Its
// web API budgets are measured on `clock` (the program's own), which must outlive the probe.
[[nodiscard]] Result<std::unique_ptr<SimProbe>> build_probe(
    const std::optional<std::string>& probe, const std::optional<std::string>& xplane_webapi,
    const std::optional<std::string>& plugin_webapi, const Clock& clock = SystemClock::instance());
// build_probe of the environment (a variable that is not valid UTF-8 counts as unset).
[[nodiscard]] Result<std::unique_ptr<SimProbe>> probe_from_env(
    const Clock& clock = SystemClock::instance());

}  // namespace webapi
}  // namespace tdw::simwatch
