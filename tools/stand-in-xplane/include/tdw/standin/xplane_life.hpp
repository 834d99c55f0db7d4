// The simulator's life around a stand-in X-Plane, as a pilot's evening goes: the CL650 loaded,
// airborne, on the ground at a speed, parked, X-Plane closed, another aircraft, X-Plane frozen.
// Each step sets the stand-in's datarefs and appends the plug-in's flight sample to the tracks
// folder of a temporary X-Plane folder, stamped with the caller's clock, so that a session sees
// what it would see in X-Plane. The same steps run from a small script file:
//
//   # seconds from the start, then the step
//   0    cl650
//   60   airborne 250
//   3600 on_ground 120
//   3660 parked
//   3700 closed
//
// Steps: cl650, airborne [kt], on_ground KT, parked, closed, other ICAO, silent, plugin VERSION,
// no_plugin, wash, clean_cabin.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tdw/standin/xplane.hpp"

namespace tdw::standin {

struct LifeStep {
  double at_s = 0;  // seconds from the start of the script
  std::string step;
  std::string arg;
  friend bool operator==(const LifeStep&, const LifeStep&) = default;
};

// The steps of a script, in file order; throws std::invalid_argument naming the bad line.
[[nodiscard]] std::vector<LifeStep> parse_life(const std::string& text);

class XPlaneLife {
 public:
  // `xplane_folder` is the temporary X-Plane folder (made when missing); `now` answers the wall
  // time in whole seconds since 1970 that stamps samples and events.
  XPlaneLife(StandInXPlane& xplane, std::filesystem::path xplane_folder,
             std::function<std::int64_t()> now);

  // <X-Plane>/Output/CL650/airframes, <X-Plane>/Output/Tandemwing/events and .../tracks.
  [[nodiscard]] std::filesystem::path airframes_folder() const;
  [[nodiscard]] std::filesystem::path spool_folder() const;
  [[nodiscard]] std::filesystem::path tracks_folder() const;

  void cl650();  // X-Plane running, the CL650 loaded, parked at its stand
  void airborne(double kt = 250);
  void on_ground(double kt);  // rolling (or stopped) on the ground, brake released
  void parked();              // on the ground, stopped, parking brake set
  void closed();              // X-Plane closed: nothing answers on its port
  void other_aircraft(const std::string& icao);
  void silent();  // X-Plane frozen: connections are taken, never answered

  // One flight sample in the tracks folder, and one event of the plug-in's spool.
  void sample(bool on_ground, double gs_kt);
  void spool_event(const std::string& type, const nlohmann::json& data = nullptr);

  // <X-Plane>/Output/CL650/user.cfg with the CL650's netlink settings.
  void write_user_cfg(const std::string& secret, const std::optional<std::string>& user_name,
                      bool enabled);

  // Runs one step of a script; throws std::invalid_argument for an unknown step.
  void apply(const LifeStep& step);

 private:
  void running();
  StandInXPlane& xplane_;
  std::filesystem::path folder_;
  std::function<std::int64_t()> now_;
  double sim_t_ = 0;
};

}  // namespace tdw::standin
