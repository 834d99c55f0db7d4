// The stand-in X-Plane: an HTTP server on 127.0.0.1 that answers X-Plane 12's web API as the
// program uses it:
//   GET   /api/v2/datarefs?filter[name]=NAME   -> {"data":[{"id","name","value_type",...}]}
//   GET   /api/v2/datarefs/ID/value            -> {"data": value}
//   PATCH /api/v2/datarefs/ID/value {"data":v} -> 200 (type-checked; bytes as base64)
//   GET   /api/v2/commands?filter[name]=NAME   -> {"data":[{"id","name","description"}]}
//   POST  /api/v2/command/ID/activate {"duration":d} -> 200
// It starts with the table of every dataref and command the program reads, writes or runs, with
// X-Plane's and the CL650's kinds, and the CL650 loaded on the ground. Tests script it: set
// values, load another aircraft, stop answering, answer 500, restart with new ids.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tdw::standin {

enum class DatarefKind { Int, Float, Double, IntArray, FloatArray, Bytes };

// One write or command activation, in the order they arrived.
struct XPlaneAction {
  enum class Kind { Write, Activate };
  Kind kind = Kind::Write;
  std::string name;
  nlohmann::json value;             // the value as sent (bytes as base64 text)
  std::optional<std::string> text;  // for byte datarefs: the bytes up to the first NUL
  double duration = 0;              // activations
};

class StandInXPlane {
 public:
  enum class Mode {
    Normal,
    Silent,     // accept connections but never answer (until the mode changes)
    Status500,  // answer every request with 500
  };

  // Listens on 127.0.0.1 at `port` (0: an ephemeral port). Throws std::runtime_error when it
  // cannot listen.
  explicit StandInXPlane(std::uint16_t port = 0);
  ~StandInXPlane();
  StandInXPlane(const StandInXPlane&) = delete;
  StandInXPlane& operator=(const StandInXPlane&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // "127.0.0.1:PORT"
  [[nodiscard]] std::string address() const;

  // Datarefs and commands.
  void define_dataref(const std::string& name, DatarefKind kind, std::size_t size,
                      nlohmann::json initial);
  void remove_dataref(const std::string& name);
  void define_command(const std::string& name);
  void remove_command(const std::string& name);
  [[nodiscard]] bool has_dataref(const std::string& name) const;

  // Sets a value (numbers, arrays; for byte datarefs use set_text). Throws for an unknown name
  // (a failure dataref is made on first use, as on lookup).
  void set(const std::string& name, nlohmann::json value);
  // Sets the bytes of a byte-array dataref.
  void set_text(const std::string& name, const std::string& bytes);
  [[nodiscard]] nlohmann::json get(const std::string& name) const;
  // The bytes of a byte-array dataref up to the first NUL.
  [[nodiscard]] std::string get_text(const std::string& name) const;

  // Loads an aircraft by its ICAO type: with any other type than "CL60" the CL650's own datarefs
  // and commands disappear, as they do in X-Plane.
  void load_aircraft(const std::string& icao);
  void set_on_ground(bool on_ground);

  void set_mode(Mode mode);
  // Makes value reads and writes of one dataref answer `status` (none: normal again); its
  // lookup still answers.
  void set_dataref_status(const std::string& name, std::optional<int> status);
  // Makes value reads and writes of one dataref stall (an empty function: normal again): the
  // request runs `on_request` under the stand-in's lock (a test moves its fake clock past the
  // client's budget there; it must not call the stand-in), gets the head of an answer and never
  // the rest, so that the client's deadline passes without a real wait. A stalled write is not
  // applied. Its lookup still answers.
  void set_dataref_stall(const std::string& name, std::function<void()> on_request);
  // A busy X-Plane: every request (lookups, values and commands alike) first runs `on_request`
  // under the stand-in's lock (a test moves its fake clock there by the time one answer takes;
  // it must not call the stand-in) and is then answered as ever. An empty function: no delay.
  void set_request_delay(std::function<void()> on_request);
  // X-Plane restarted: every dataref and command gets a new id, old ids answer 404.
  void restart();
  // Makes every dataref named "CL650/failures/<path>/state" or ".../trig_dt" exist on first
  // lookup (the CL650 has hundreds); on by default.
  void set_auto_failures(bool on);

  // X-Plane closed: nothing listens on the port any more (connections are refused). Powered on
  // again it listens on the same port, with new ids (as restart()); the values stay.
  void power_off();
  void power_on();
  [[nodiscard]] bool powered() const;

  // The CL650's ground services. The oil service tank holds `litres`; each run of
  // "CL650/oilsvc/replenish_down" (side 0) or ".../replenish_up" (side 1) with the service door
  // and master at 1 moves `litres_per_pump` (0.2 by default, never more than the tank holds)
  // into that side's engine. "CL650/adg/restow_gnd" stows the ADG ("CL650/adg/door" 0),
  // "CL650/oxysvc/refill_gnd" fills the oxygen (1850 psi), "CL650/firex/btl_svc_gnd" clears the
  // three bottle pressure wires. The aircraft starts with all four services due.
  void set_oil_tank(double litres);
  void set_litres_per_pump(double litres);
  [[nodiscard]] std::array<double, 2> oil_delivered() const;
  // A command that X-Plane accepts but that does nothing on the aircraft (false), or works again.
  void set_command_takes(const std::string& name, bool takes);

  // The plug-in: unloaded, its "tandemwing/" datarefs are gone; loaded, they are back (with their
  // values when they were never gone) and "tandemwing/plugin/version" holds `version`.
  void unload_plugin();
  void load_plugin(const std::string& version);

  [[nodiscard]] std::vector<XPlaneAction> actions() const;
  // The request lines received ("GET /api/v2/..."), in order.
  [[nodiscard]] std::vector<std::string> requests() const;
  void clear_log();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Standard base64 with padding, for scripts that build byte values themselves.
[[nodiscard]] std::string standin_base64(const std::string& bytes);

}  // namespace tdw::standin
