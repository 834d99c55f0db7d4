#include "tdw/standin/xplane_life.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tdw::standin {

namespace {

// Creates the folder again before each append, so one deleted between two steps is made anew. A
// file that cannot be opened leaves the stream failed, so the check at the end covers the open
// too.
void append_line(const std::filesystem::path& file, const nlohmann::json& line) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << line.dump() << '\n';
  if (!out) throw std::runtime_error("cannot append to " + file.string());
}

}  // namespace

std::vector<LifeStep> parse_life(const std::string& text) {
  std::vector<LifeStep> steps;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // A comment may follow a step on its own line. A line left blank is skipped but still counted,
    // so an error names the line as an editor shows it.
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    LifeStep step;
    std::string at;
    if (!(words >> at)) continue;
    std::size_t used = 0;
    try {
      step.at_s = std::stod(at, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // The number must use up its whole word: "60" passes with 2 of 2 characters, "60s" fails with
    // 2 of 3. An exception from stod has set used to 0, which fails the same test.
    if (used != at.size() || !(words >> step.step)) {
      throw std::invalid_argument("line " + std::to_string(number) +
                                  ": expected the seconds and a step");
    }
    // Without an argument this read fails and arg stays empty, which lets apply fall back to a
    // default.
    words >> step.arg;
    steps.push_back(std::move(step));
  }
  return steps;
}

XPlaneLife::XPlaneLife(StandInXPlane& xplane, std::filesystem::path xplane_folder,
                       std::function<std::int64_t()> now)
    : xplane_(xplane), folder_(std::move(xplane_folder)), now_(std::move(now)) {
  std::filesystem::create_directories(airframes_folder());
  std::filesystem::create_directories(spool_folder());
  std::filesystem::create_directories(tracks_folder());
}

std::filesystem::path XPlaneLife::airframes_folder() const {
  return folder_ / "Output" / "CL650" / "airframes";
}
std::filesystem::path XPlaneLife::spool_folder() const {
  return folder_ / "Output" / "Tandemwing" / "events";
}
std::filesystem::path XPlaneLife::tracks_folder() const {
  return folder_ / "Output" / "Tandemwing" / "tracks";
}

void XPlaneLife::running() {
  // Power comes first and the mode second: power_on leaves the mode as it was, so Silent would
  // otherwise outlive a close and a new start.
  xplane_.power_on();
  xplane_.set_mode(StandInXPlane::Mode::Normal);
}

void XPlaneLife::cl650() {
  running();
  xplane_.load_aircraft("CL60");
  parked();
}

void XPlaneLife::airborne(double kt) {
  running();
  xplane_.set_on_ground(false);
  xplane_.set("sim/cockpit2/controls/parking_brake_ratio", 0.0);
  xplane_.set("sim/cockpit2/engine/indicators/N2_percent",
              nlohmann::json::array({85, 85, 0, 0, 0, 0, 0, 0}));
  sample(false, kt);
}

// Leaves the N2 values alone: after airborne they stay at 85, after parked at 0.
void XPlaneLife::on_ground(double kt) {
  running();
  xplane_.set_on_ground(true);
  xplane_.set("sim/cockpit2/controls/parking_brake_ratio", 0.0);
  sample(true, kt);
}

void XPlaneLife::parked() {
  running();
  xplane_.set_on_ground(true);
  xplane_.set("sim/cockpit2/controls/parking_brake_ratio", 1.0);
  xplane_.set("sim/cockpit2/engine/indicators/N2_percent",
              nlohmann::json::array({0, 0, 0, 0, 0, 0, 0, 0}));
  sample(true, 0);
}

void XPlaneLife::closed() { xplane_.power_off(); }

// Appends no sample, so the tracks still end at the step before.
void XPlaneLife::other_aircraft(const std::string& icao) {
  running();
  xplane_.load_aircraft(icao);
}

void XPlaneLife::silent() { xplane_.set_mode(StandInXPlane::Mode::Silent); }

void XPlaneLife::sample(bool on_ground, double gs_kt) {
  sim_t_ += 1;
  append_line(tracks_folder() / "samples.jsonl", {{"t", now_()},
                                                  {"sim_t", sim_t_},
                                                  {"type", "sample"},
                                                  {"data",
                                                   {{"lat", 47.45},
                                                    {"lon", 8.56},
                                                    {"alt_ft", on_ground ? 1400 : 31000},
                                                    {"gs_kt", gs_kt},
                                                    {"hdg_deg", 280},
                                                    {"on_ground", on_ground}}}});
}

void XPlaneLife::spool_event(const std::string& type, const nlohmann::json& data) {
  sim_t_ += 1;
  append_line(spool_folder() / "events.jsonl",
              {{"t", now_()}, {"sim_t", sim_t_}, {"type", type}, {"data", data}});
}

void XPlaneLife::write_user_cfg(const std::string& secret,
                                const std::optional<std::string>& user_name, bool enabled) {
  const auto file = folder_ / "Output" / "CL650" / "user.cfg";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::trunc | std::ios::binary);
  out << "netlink/secret = " << secret << "\n";
  if (user_name) out << "netlink/user_name = " << *user_name << "\n";
  out << "netlink/enabled = " << (enabled ? "1" : "0") << "\n";
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void XPlaneLife::apply(const LifeStep& s) {
  // A missing argument gives the fallback; one that is not a number makes stod throw
  // std::invalid_argument, the same type an unknown step throws.
  auto number = [&](double fallback) { return s.arg.empty() ? fallback : std::stod(s.arg); };
  if (s.step == "cl650") {
    cl650();
  } else if (s.step == "airborne") {
    airborne(number(250));
  } else if (s.step == "on_ground") {
    on_ground(number(0));
  } else if (s.step == "parked") {
    parked();
  } else if (s.step == "closed") {
    closed();
  } else if (s.step == "other") {
    other_aircraft(s.arg.empty() ? "B738" : s.arg);
  } else if (s.step == "silent") {
    silent();
  } else if (s.step == "plugin") {
    xplane_.load_plugin(s.arg);
  } else if (s.step == "no_plugin") {
    xplane_.unload_plugin();
  } else if (s.step == "wash" || s.step == "clean_cabin") {
    spool_event(s.step);
  } else {
    throw std::invalid_argument("unknown step " + s.step);
  }
}

}  // namespace tdw::standin
