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

#include <cstdint>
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
  nlohmann::json value;        // the value as sent (bytes as base64 text)
  std::optional<std::string> text;  // for byte datarefs: the bytes up to the first NUL
  double duration = 0;         // activations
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

  // Sets a value (numbers, arrays; for byte datarefs use set_text). Throws for an unknown name.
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
  // X-Plane restarted: every dataref and command gets a new id, old ids answer 404.
  void restart();
  // Makes every dataref named "CL650/failures/<path>/state" or ".../trig_dt" exist on first
  // lookup (the CL650 has hundreds); on by default.
  void set_auto_failures(bool on);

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
