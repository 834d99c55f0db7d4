/*
 * Serves a small copy of X-Plane's web API from tables of datarefs and commands held in memory. A
 * client looks a name up to get its id, then reads, writes or activates by that id; accepted
 * writes and activations are logged as actions, and a few CL650 commands also change datarefs. The
 * public methods change the same tables from the test's side, under the same mutex as the HTTP
 * handlers. Modes, forced statuses, stalls and delays make requests fail or wait. Powering off
 * stops the server but keeps the tables, and powering on serves them again on the same port under
 * new ids.
 */
#include "tdw/standin/xplane.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace tdw::standin {

namespace {

using nlohmann::json;

// The position of a character is its 6-bit value; encoder and decoder both rely on this order.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gathers 6 bits per character and emits a byte whenever 8 are there. "QUI=" has the values 16, 20
// and 8: after two characters the buffer is 1044 with 12 bits, and 1044 >> 4 is 65, "A"; the third
// gives "B", and the 2 bits left over are dropped. Text whose length is not a multiple of 4 is
// refused, while empty text decodes to no bytes.
std::optional<std::string> base64_decode(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') {
      // Padding may stand only in the last two places: with 4 characters, an "=" at index 0 or 1
      // is refused.
      if (i + 2 < text.size()) return std::nullopt;
      ++pad;
      continue;
    }
    // Once padding has begun no other character may follow, so "QU=I" is refused.
    if (pad != 0) return std::nullopt;
    const char* p = std::strchr(kAlphabet, c);
    // strchr also finds the terminating NUL of the alphabet, so a NUL in the text has to be
    // refused by itself.
    if (p == nullptr || c == '\0') return std::nullopt;
    // Bits already emitted are not cleared: they move up and out of the unsigned buffer, and the
    // mask with 0xFF below hides what is left of them.
    buffer = (buffer << 6) | static_cast<unsigned>(p - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

const char* type_name(DatarefKind kind) {
  switch (kind) {
    case DatarefKind::Int:
      return "int";
    case DatarefKind::Float:
      return "float";
    case DatarefKind::Double:
      return "double";
    case DatarefKind::IntArray:
      return "int_array";
    case DatarefKind::FloatArray:
      return "float_array";
    case DatarefKind::Bytes:
      return "data";
  }
  return "data";
}

// One entry of the dataref table. Bytes use the bytes field and the other kinds use value; size
// counts array elements or bytes. The id is what clients address and changes on a restart, while
// the name is the key of the map.
struct Dataref {
  DatarefKind kind = DatarefKind::Int;
  std::size_t size = 1;
  json value;         // numbers and arrays
  std::string bytes;  // byte arrays
  std::uint64_t id = 0;
  bool cl650 = false;  // belongs to the CL650 (gone with another aircraft loaded)
  // When set, reads and writes by id are answered with this status and an empty object, and a
  // write is not stored.
  std::optional<int> forced_status;
};

struct Command {
  std::uint64_t id = 0;
  bool cl650 = false;
};

bool is_cl650_name(const std::string& name) {
  return name.starts_with("CL650/") || name.starts_with("abus/CL650/");
}

// "CL650/failures/<path>/state" or "CL650/failures/<path>/trig_dt" with a path of its own.
bool is_failure_name(const std::string& name) {
  const std::string prefix = "CL650/failures/";
  if (!name.starts_with(prefix)) return false;
  for (const std::string suffix : {"/state", "/trig_dt"}) {
    // The strict comparison asks for at least one character between prefix and suffix.
    // "CL650/failures/state" would otherwise pass, as its one slash serves both: it has 20
    // characters, and more than 15 + 6 are needed.
    if (name.ends_with(suffix) && name.size() > prefix.size() + suffix.size()) return true;
  }
  return false;
}

// Without a NUL, find answers npos and the whole string comes back.
std::string upto_nul(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

}  // namespace

// The reverse of base64_decode, padded to a multiple of 4. "AB" gives 16 and 20 ("QU") with 4 bits
// left over; these are shifted up by 2 to make 8, "I", and one "=" completes "QUI=".
std::string standin_base64(const std::string& bytes) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 63]);
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

// The state behind the public class. The mutex guards the tables, the mode, the hooks and the
// logs. The lookup, define and store helpers take no lock themselves: the caller holds it, since
// the mutex is not recursive and locking twice would hang.
struct StandInXPlane::Impl {
  mutable std::mutex mutex;
  // Wakes requests held by silence or by a stall. Whoever changes the mode, the stalls or stopping
  // has to notify it, or they sleep on until their time runs out.
  std::condition_variable changed;
  std::map<std::string, Dataref> datarefs;
  std::map<std::string, Command> commands;
  // Datarefs and commands draw from this one counter, so an id is not shared between the two
  // tables.
  std::uint64_t next_id = 1000;
  std::string icao = "CL60";
  Mode mode = Mode::Normal;
  bool auto_failures = true;
  bool stopping = false;
  std::vector<XPlaneAction> actions;
  std::vector<std::string> requests;
  std::map<std::string, std::function<void()>> stalls;  // by dataref name
  std::function<void()> delay;                          // run by every request
  // The CL650's ground services: the oil service tank and what each pump moves out of it, the
  // litres delivered per side, and services told not to take.
  double pump_litres = 0.2;
  // Index 0 counts what replenish_down moved, index 1 what replenish_up moved.
  std::array<double, 2> delivered{0, 0};
  std::set<std::string> ineffective;

  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  bool powered = false;

  bool start(int wanted);
  // One of the CL650's failure datarefs: the state an integer, the trigger delay a real.
  void define_failure(const std::string& name) {
    if (name.ends_with("/trig_dt")) {
      define(name, DatarefKind::Float, 1, 0.0);
    } else {
      define(name, DatarefKind::Int, 1, 0);
    }
  }
  void stop();
  // While powered off, a bound socket that does not listen keeps the port: connections are
  // refused as by a closed X-Plane, and no other server of a parallel test can take the port.
  void hold_port();
  void free_port();
  int held_port = -1;

  bool cl650_loaded() const { return icao == "CL60"; }
  // CL650 entries stay in the tables while another aircraft is loaded; this check only hides them
  // from clients.
  bool visible(bool cl650) const { return !cl650 || cl650_loaded(); }

  // The client's view: a hidden dataref counts as missing. The public get and set look in the map
  // directly and so still reach it.
  Dataref* find_dataref(const std::string& name) {
    auto it = datarefs.find(name);
    if (it == datarefs.end() || !visible(it->second.cl650)) return nullptr;
    return &it->second;
  }
  // Searches the whole table, as the map is keyed by name. The pointers refer into the map, so
  // they hold only while the lock keeps the entry from being erased.
  std::pair<const std::string*, Dataref*> dataref_by_id(std::uint64_t id) {
    for (auto& [name, d] : datarefs) {
      if (d.id == id && visible(d.cl650)) return {&name, &d};
    }
    return {nullptr, nullptr};
  }

  // Defining a name again replaces the whole entry: it gets a new id and loses its forced status.
  // For bytes, an initial value that is not a string gives all NULs, and a text is cut or padded
  // to size.
  void define(const std::string& name, DatarefKind kind, std::size_t size, json initial) {
    Dataref d;
    d.kind = kind;
    d.size = size;
    d.id = next_id++;
    d.cl650 = is_cl650_name(name);
    if (kind == DatarefKind::Bytes) {
      d.bytes = initial.is_string() ? initial.get<std::string>() : std::string();
      d.bytes.resize(size, '\0');
    } else {
      d.value = std::move(initial);
    }
    datarefs[name] = std::move(d);
  }

  void define_command(const std::string& name) {
    commands[name] = Command{next_id++, is_cl650_name(name)};
  }

  json value_of(const Dataref& d) const {
    // The full size is encoded, padding NULs included, so the client has to cut the text at the
    // first NUL itself.
    if (d.kind == DatarefKind::Bytes) return standin_base64(d.bytes);
    return d.value;
  }

  // Checks and stores a written value; false when it does not fit the dataref's kind.
  bool store(Dataref& d, const json& v) {
    switch (d.kind) {
      case DatarefKind::Int:
        if (!v.is_number()) return false;
        // A fraction written to an integer dataref is cut towards zero: 2.9 is stored as 2.
        d.value = v.is_number_float() ? json(static_cast<std::int64_t>(v.get<double>())) : v;
        return true;
      case DatarefKind::Float:
      case DatarefKind::Double:
        if (!v.is_number()) return false;
        d.value = v;
        return true;
      case DatarefKind::IntArray:
      case DatarefKind::FloatArray:
        // An array shorter than the dataref is allowed and replaces only the first elements: [90,
        // 91] written to the eight N2 values leaves the last six as they were.
        if (!v.is_array() || v.size() > d.size) return false;
        // Every element is checked before the first is stored, so a refused array changes nothing.
        for (const auto& x : v) {
          if (!x.is_number()) return false;
        }
        for (std::size_t i = 0; i < v.size(); ++i) d.value[i] = v[i];
        return true;
      case DatarefKind::Bytes: {
        if (!v.is_string()) return false;
        auto bytes = base64_decode(v.get<std::string>());
        // Too many bytes are refused rather than cut; fewer are padded with NULs, so nothing of a
        // longer old text remains.
        if (!bytes || bytes->size() > d.size) return false;
        d.bytes = *bytes;
        d.bytes.resize(d.size, '\0');
        return true;
      }
    }
    return false;
  }

  // A missing dataref or one without a number reads as 0, which the oil service below takes as a
  // closed door or a switch that is off.
  double number(const std::string& name) const {
    auto it = datarefs.find(name);
    if (it == datarefs.end() || !it->second.value.is_number()) return 0;
    return it->second.value.get<double>();
  }
  // A missing name is passed over, so a service command still runs after a test has removed one of
  // its datarefs.
  void put(const std::string& name, json value) {
    auto it = datarefs.find(name);
    if (it != datarefs.end()) it->second.value = std::move(value);
  }

  // What the CL650 does when one of its ground-service commands runs.
  void run_cl650_command(const std::string& name) {
    // The activation is already logged and is still answered with 200; only its effect is left
    // out, so a client has to read the datarefs to notice.
    if (ineffective.contains(name)) return;
    if (name == "CL650/adg/restow_gnd") {
      put("CL650/adg/door", 0.0);
    } else if (name == "CL650/oxysvc/refill_gnd") {
      put("CL650/oxygen/gauge_press", 1850.0);
    } else if (name == "CL650/firex/btl_svc_gnd") {
      for (const char* wire : {"BTL_1_LO_PRESS", "BTL_2_LO_PRESS", "APU_BTL_LO_PRESS"}) {
        put(std::string("abus/CL650/modules/ENG_FIRE/0/wires/") + wire, 0.0);
      }
    } else if (name == "CL650/oilsvc/replenish_down" || name == "CL650/oilsvc/replenish_up") {
      // The pump runs only with the service door open and the service switched on.
      if (number("CL650/oilsvc/door") != 1 || number("CL650/oilsvc/master") != 1) return;
      const std::string tank = "abus/CL650/modules/OILSVC/0/wires/TANK_OIL_V";
      // The dataref holds litres divided by 1000: the initial 0.01 is 10 litres.
      double litres = number(tank) * 1000;
      // One activation moves at most pump_litres and no more than the tank holds. With 10 litres
      // and 0.2 per pump, 9.8 stay and 0.0098 is stored; with 0.1 left only 0.1 moves; an empty or
      // negative tank moves nothing.
      double moved = std::min(pump_litres, std::max(litres, 0.0));
      put(tank, (litres - moved) / 1000);
      delivered[name.ends_with("_down") ? 0 : 1] += moved;
    }
  }

  // Runs in the constructor before the server starts, so it needs no lock. The initial values are
  // an aircraft parked with its brake set and its ground services still to be done.
  void load_table() {
    using K = DatarefKind;
    // X-Plane's own.
    define("sim/aircraft/view/acf_ICAO", K::Bytes, 40, "CL60");
    define("sim/flightmodel/failures/onground_any", K::Int, 1, 1);
    define("sim/cockpit2/engine/indicators/N2_percent", K::FloatArray, 8,
           json::array({0, 0, 0, 0, 0, 0, 0, 0}));
    define("sim/cockpit2/controls/parking_brake_ratio", K::Float, 1, 1.0);
    define("sim/weather/aircraft/temperature_ambient_deg_c", K::Float, 1, 15.0);
    define("sim/weather/aircraft/precipitation_on_aircraft_ratio", K::Float, 1, 0.0);
    // The CL650's.
    define("CL650/doors/main/door", K::Float, 1, 0.0);
    define("CL650/shared_ckpt/is_active", K::Int, 1, 0);
    define("CL650/shared_ckpt/is_guest", K::Int, 1, 0);
    define("CL650/shared_ckpt/my_role", K::Int, 1, 0);
    define("CL650/shared_ckpt/my_pilot_seat", K::Int, 1, 0);
    define("CL650/shared_ckpt/my_zone", K::Int, 1, 0);
    define("CL650/oilsvc/door", K::Int, 1, 0);
    define("CL650/oilsvc/master", K::Int, 1, 0);
    define("abus/CL650/modules/OILSVC/0/wires/TANK_OIL_V", K::Float, 1, 0.01);
    define("CL650/adg/door", K::Float, 1, 1.0);               // deployed: needs a restow
    define("CL650/oxygen/gauge_press", K::Float, 1, 1200.0);  // low: needs a refill
    define("abus/CL650/modules/ENG_FIRE/0/wires/BTL_1_LO_PRESS", K::Float, 1, 1.0);
    define("abus/CL650/modules/ENG_FIRE/0/wires/BTL_2_LO_PRESS", K::Float, 1, 1.0);
    define("abus/CL650/modules/ENG_FIRE/0/wires/APU_BTL_LO_PRESS", K::Float, 1, 1.0);
    define_command("CL650/adg/restow_gnd");
    define_command("CL650/oxysvc/refill_gnd");
    define_command("CL650/firex/btl_svc_gnd");
    define_command("CL650/oilsvc/replenish_down");
    define_command("CL650/oilsvc/replenish_up");
    load_plugin_table();
  }

  // Kept apart from load_table because load_plugin calls it again after an unload. Each name
  // begins with "tandemwing/", the prefix by which unload_plugin removes them, so a new plug-in
  // dataref has to keep to it.
  void load_plugin_table() {
    using K = DatarefKind;
    define("tandemwing/plugin/version", K::Bytes, 32, "");
    define("tandemwing/compat/note", K::Bytes, 64, "");
    define("tandemwing/compat/state", K::Int, 1, 0);
    define("tandemwing/airframe/name", K::Bytes, 64, "");
    define("tandemwing/airframe/version", K::Int, 1, 0);
    define("tandemwing/airframe/uuid", K::Bytes, 32, "");
    define("tandemwing/maintenance/note", K::Bytes, 64, "");
    define("tandemwing/maintenance/seconds_left", K::Int, 1, 0);
    define("tandemwing/slot/seconds_left", K::Int, 1, 0);
    define("tandemwing/lease/holder", K::Bytes, 64, "");
    define("tandemwing/lease/expires_in_s", K::Int, 1, 0);
    define("tandemwing/lease/state", K::Int, 1, 0);
    define("tandemwing/condition/details", K::Int, 1, 0);
    for (const char* name :
         {"windshield", "windshield_shown", "exterior", "cabin", "cockpit", "windshield_dust",
          "windshield_spots", "windshield_streaks", "windshield_fixed"}) {
      define(std::string("tandemwing/dirt/") + name, K::Float, 1, 0.0);
    }
    for (const char* name :
         {"level_windshield", "level_exterior", "level_cabin", "level_cockpit"}) {
      define(std::string("tandemwing/dirt/") + name, K::Int, 1, 0);
    }
    // A read sends all 16384 bytes, which makes 21848 characters of base64 however short the text
    // is.
    define("tandemwing/dirt/cockpit_controls", K::Bytes, 16384, "");
  }

  // Waits while the server is told to stay silent; false when it stops meanwhile.
  void hold_while_silent(std::unique_lock<std::mutex>& lock) {
    // Waiting gives up the lock, so set_mode and stop can get in to end the silence. After 30
    // seconds the wait ends by itself and the request goes on to be answered.
    changed.wait_for(lock, std::chrono::seconds(30),
                     [&] { return mode != Mode::Silent || stopping; });
  }

  // Common opening of every handler: log, delay, silence, 500.
  bool begin(const httplib::Request& req, httplib::Response& res,
             std::unique_lock<std::mutex>& lock) {
    // The log line is rebuilt from the parsed request, for example "GET
    // /api/v2/datarefs?filter[name]=CL650/adg/door". It is written before any delay or silence, so
    // a request that is still held is already in the log.
    std::string line = req.method + " " + req.path;
    if (!req.params.empty()) {
      line += "?";
      bool first = true;
      for (const auto& [k, v] : req.params) {
        if (!first) line += "&";
        first = false;
        line += k + "=" + v;
      }
    }
    requests.push_back(line);
    if (delay) delay();
    if (mode == Mode::Silent) hold_while_silent(lock);
    if (stopping) return false;
    // Looked at after the silence, so a request held by Silent and released into Status500 gets
    // the 500.
    if (mode == Mode::Status500) {
      res.status = 500;
      res.set_content(R"({"error_code":"internal","error_message":"stand-in told to fail"})",
                      "application/json");
      return false;
    }
    return true;
  }

  // A stalled dataref: the test's hook runs, the head of an answer goes out and the body waits
  // until the stall is lifted or the server stops, when the connection is dropped.
  bool stalled(const std::string& name, httplib::Response& res) {
    auto it = stalls.find(name);
    if (it == stalls.end()) return false;
    // The hook runs under the lock, with the same limits as the delay hook.
    it->second();
    res.status = 200;
    // The provider runs after the handler has returned and released its lock, so it takes the lock
    // anew. It has its own copy of the name, as the map entry may be gone by then.
    res.set_chunked_content_provider(
        "application/json", [this, name](std::size_t, httplib::DataSink&) {
          std::unique_lock lock(mutex);
          changed.wait_for(lock, std::chrono::seconds(30),
                           [&] { return stopping || !stalls.contains(name); });
          // Giving up here sends no body, whether the stall was lifted, the server stops or 30
          // seconds have passed; the client has to ask again.
          return false;
        });
    return true;
  }

  static void answer(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  }

  static void not_found(httplib::Response& res, const std::string& what) {
    answer(res, 404, {{"error_code", what + "_not_found"}, {"error_message", what + " not found"}});
  }

  // Registers the handlers on the current server, so it runs once for each start. A handler keeps
  // the lock until it returns, apart from the wait in silence, so requests are worked through one
  // at a time.
  void routes() {
    server->Get("/api/v2/datarefs", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex);
      if (!begin(req, res, lock)) return;
      const std::string name = req.get_param_value("filter[name]");
      // A failure dataref comes into being when a client first asks for its name, so tests need
      // not define them one by one. This happens only with the CL650 loaded, unlike in set.
      if (find_dataref(name) == nullptr && auto_failures && is_failure_name(name) &&
          cl650_loaded()) {
        define_failure(name);
      }
      json data = json::array();
      // An unknown or hidden name is answered with 200 and an empty list, not with 404.
      if (const Dataref* d = find_dataref(name)) {
        data.push_back({{"id", d->id},
                        {"name", name},
                        {"value_type", type_name(d->kind)},
                        {"is_writable", true}});
      }
      answer(res, 200, {{"data", data}});
    });
    server->Get(R"(/api/v2/datarefs/(\d+)/value)",
                [this](const httplib::Request& req, httplib::Response& res) {
                  std::unique_lock lock(mutex);
                  if (!begin(req, res, lock)) return;
                  auto [name, d] = dataref_by_id(std::stoull(req.matches[1].str()));
                  // An id from before a restart ends here too, as does that of a CL650 dataref
                  // once another aircraft is loaded.
                  if (d == nullptr) return not_found(res, "dataref");
                  if (d->forced_status) return answer(res, *d->forced_status, json::object());
                  if (stalled(*name, res)) return;
                  answer(res, 200, {{"data", value_of(*d)}});
                });
    server->Patch(R"(/api/v2/datarefs/(\d+)/value)",
                  [this](const httplib::Request& req, httplib::Response& res) {
                    std::unique_lock lock(mutex);
                    if (!begin(req, res, lock)) return;
                    auto [name, d] = dataref_by_id(std::stoull(req.matches[1].str()));
                    if (d == nullptr) return not_found(res, "dataref");
                    if (d->forced_status) return answer(res, *d->forced_status, json::object());
                    // A stalled write stops before the body is read: nothing is stored and no
                    // action is logged.
                    if (stalled(*name, res)) return;
                    // Parsing with exceptions off turns broken JSON into a discarded value, which
                    // is not an object and so gets the 400 below.
                    json body = json::parse(req.body, nullptr, false);
                    if (!body.is_object() || !body.contains("data") || !store(*d, body["data"])) {
                      return answer(res, 400,
                                    {{"error_code", "invalid_value"},
                                     {"error_message", "the value does not fit"}});
                    }
                    XPlaneAction action;
                    action.kind = XPlaneAction::Kind::Write;
                    action.name = *name;
                    // The log keeps the value as the client sent it, not as stored: 2.9 written to
                    // an integer dataref is logged as 2.9. For bytes, text adds the decoded form
                    // up to the first NUL.
                    action.value = body["data"];
                    if (d->kind == DatarefKind::Bytes) action.text = upto_nul(d->bytes);
                    actions.push_back(std::move(action));
                    answer(res, 200, json::object());
                  });
    server->Get("/api/v2/commands", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex);
      if (!begin(req, res, lock)) return;
      const std::string name = req.get_param_value("filter[name]");
      json data = json::array();
      auto it = commands.find(name);
      if (it != commands.end() && visible(it->second.cl650)) {
        data.push_back({{"id", it->second.id}, {"name", name}, {"description", name}});
      }
      answer(res, 200, {{"data", data}});
    });
    server->Post(R"(/api/v2/command/(\d+)/activate)", [this](const httplib::Request& req,
                                                             httplib::Response& res) {
      std::unique_lock lock(mutex);
      if (!begin(req, res, lock)) return;
      const std::uint64_t id = std::stoull(req.matches[1].str());
      const std::string* found = nullptr;
      for (const auto& [name, c] : commands) {
        if (c.id == id && visible(c.cl650)) found = &name;
      }
      if (found == nullptr) return not_found(res, "command");
      json body = json::parse(req.body, nullptr, false);
      // The duration is required and logged, but nothing here waits for it: the effect comes at
      // once.
      if (!body.is_object() || !body.contains("duration") || !body["duration"].is_number()) {
        return answer(
            res, 400,
            {{"error_code", "invalid_duration"}, {"error_message", "duration must be a number"}});
      }
      XPlaneAction action;
      action.kind = XPlaneAction::Kind::Activate;
      action.name = *found;
      action.duration = body["duration"].get<double>();
      action.value = body["duration"];
      actions.push_back(std::move(action));
      // visible(true) asks whether the CL650 is loaded. A command without an effect of its own in
      // run_cl650_command is only logged.
      if (visible(true)) run_cl650_command(*found);
      answer(res, 200, json::object());
    });
  }
};

// Starts serving on `wanted` (0: any free port); false when it cannot listen.
bool StandInXPlane::Impl::start(int wanted) {
  // Each start builds a new server, as stop destroys the old one; the handlers therefore have to
  // be registered again.
  server = std::make_unique<httplib::Server>();
  routes();
  // One request per connection, so an idle client does not keep a worker busy.
  server->set_keep_alive_max_count(1);
  // Answers go out at once: a head and a body written apart would otherwise wait for the
  // client's delayed acknowledgement.
  server->set_tcp_nodelay(true);
  // The port found here is kept in the member, which lets power_on ask for the same one later.
  if (wanted == 0) {
    port = server->bind_to_any_port("127.0.0.1");
  } else {
    port = server->bind_to_port("127.0.0.1", wanted) ? wanted : -1;
  }
  if (port <= 0) return false;
  // The thread uses this raw pointer, so the server has to outlive it: stop joins the thread
  // before it resets the server.
  httplib::Server* s = server.get();
  thread = std::thread([s] { s->listen_after_bind(); });
  // Powered on means answering, as X-Plane's API does once it runs. The socket listens already,
  // but the server starts its workers only after its loop has begun: on a busy machine a first
  // request made at once could wait behind their start for longer than a client's budget. A
  // path without a handler answers 404 and is not logged.
  httplib::Client self("127.0.0.1", port);
  self.set_connection_timeout(30);
  self.set_read_timeout(30);
  bool answered = false;
  // Any HTTP answer counts, the 404 included; only a failed connection or a timeout leads to
  // another try, up to three in all.
  for (int i = 0; i < 3 && !answered; ++i) answered = static_cast<bool>(self.Get("/"));
  if (!answered) {
    server->stop();
    // The thread has to be joined before giving up, as destroying a std::thread that is still
    // joinable ends the program.
    thread.join();
    return false;
  }
  powered = true;
  return true;
}

void StandInXPlane::Impl::hold_port() {
  free_port();
  // Close-on-exec keeps a child process from inheriting the socket and holding the port after it
  // is freed here.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);  // the port is still in use (connections waiting out their close): nothing held
    return;
  }
  held_port = fd;
}

// Does nothing when no socket is held; resetting to -1 keeps the same descriptor from being closed
// twice.
void StandInXPlane::Impl::free_port() {
  if (held_port >= 0) ::close(held_port);
  held_port = -1;
}

void StandInXPlane::Impl::stop() {
  {
    std::lock_guard lock(mutex);
    // Set under the lock and before the notify, so that held handlers see it when they wake. They
    // have to leave before the join below, which would otherwise wait for them for up to 30
    // seconds.
    stopping = true;
  }
  changed.notify_all();
  if (server) server->stop();
  if (thread.joinable()) thread.join();
  server.reset();
  std::lock_guard lock(mutex);
  // Cleared for the next start: begin turns requests away while it is set.
  stopping = false;
  powered = false;
}

StandInXPlane::StandInXPlane(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  // The tables are filled first, because requests can arrive as soon as start has bound the port.
  impl_->load_table();
  if (!impl_->start(port)) {
    throw std::runtime_error("the stand-in X-Plane cannot listen on 127.0.0.1");
  }
}

// Works from either state: powered on there is a server to stop, powered off only the held port to
// close.
StandInXPlane::~StandInXPlane() {
  impl_->stop();
  impl_->free_port();
}

// The tables, the logs and the mode outlive this. A second call does nothing, so the held port is
// left in place.
void StandInXPlane::power_off() {
  if (!impl_->powered) return;
  impl_->stop();
  impl_->hold_port();
}

void StandInXPlane::power_on() {
  if (impl_->powered) return;
  // New ids, as after a real start of X-Plane: a client that kept its old ones gets 404 and has to
  // look the names up again.
  restart();
  // The held socket has to go before start, or it would itself block the bind to this port.
  impl_->free_port();
  if (!impl_->start(impl_->port)) {
    throw std::runtime_error("the stand-in X-Plane cannot listen on its port again");
  }
}

bool StandInXPlane::powered() const { return impl_->powered; }

void StandInXPlane::set_oil_tank(double litres) {
  std::lock_guard lock(impl_->mutex);
  impl_->put("abus/CL650/modules/OILSVC/0/wires/TANK_OIL_V", litres / 1000);
}

void StandInXPlane::set_litres_per_pump(double litres) {
  std::lock_guard lock(impl_->mutex);
  impl_->pump_litres = litres;
}

std::array<double, 2> StandInXPlane::oil_delivered() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->delivered;
}

// The name is not checked against the commands, so a wrong one goes unnoticed. With takes false
// the command is still accepted and logged.
void StandInXPlane::set_command_takes(const std::string& name, bool takes) {
  std::lock_guard lock(impl_->mutex);
  if (takes) {
    impl_->ineffective.erase(name);
  } else {
    impl_->ineffective.insert(name);
  }
}

void StandInXPlane::unload_plugin() {
  std::lock_guard lock(impl_->mutex);
  // Erasing rather than hiding means the values are lost; load_plugin brings the datarefs back
  // with their initial ones.
  std::erase_if(impl_->datarefs,
                [](const auto& item) { return item.first.starts_with("tandemwing/"); });
}

void StandInXPlane::load_plugin(const std::string& version) {
  std::lock_guard lock(impl_->mutex);
  // One dataref stands for the whole set. While it is there the table is kept, so loading another
  // version changes the version text and leaves the other values alone.
  if (!impl_->datarefs.contains("tandemwing/lease/state")) impl_->load_plugin_table();
  auto& d = impl_->datarefs["tandemwing/plugin/version"];
  d.bytes = version;
  d.bytes.resize(d.size, '\0');
}

std::uint16_t StandInXPlane::port() const { return static_cast<std::uint16_t>(impl_->port); }

std::string StandInXPlane::address() const { return "127.0.0.1:" + std::to_string(impl_->port); }

void StandInXPlane::define_dataref(const std::string& name, DatarefKind kind, std::size_t size,
                                   nlohmann::json initial) {
  std::lock_guard lock(impl_->mutex);
  impl_->define(name, kind, size, std::move(initial));
}

void StandInXPlane::remove_dataref(const std::string& name) {
  std::lock_guard lock(impl_->mutex);
  impl_->datarefs.erase(name);
}

void StandInXPlane::define_command(const std::string& name) {
  std::lock_guard lock(impl_->mutex);
  impl_->define_command(name);
}

void StandInXPlane::remove_command(const std::string& name) {
  std::lock_guard lock(impl_->mutex);
  impl_->commands.erase(name);
}

// Answers as a client would see it: false for a CL650 dataref while another aircraft is loaded,
// though get would still return its value.
bool StandInXPlane::has_dataref(const std::string& name) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->find_dataref(name) != nullptr;
}

// Sets a value from the test's side: no action is logged, and the value is not checked against the
// dataref's kind or size as a client's write is.
void StandInXPlane::set(const std::string& name, nlohmann::json value) {
  std::lock_guard lock(impl_->mutex);
  // The loaded aircraft does not matter here, so a failure can be set before the CL650 is loaded.
  if (!impl_->datarefs.contains(name) && impl_->auto_failures && is_failure_name(name)) {
    impl_->define_failure(name);
  }
  auto it = impl_->datarefs.find(name);
  if (it == impl_->datarefs.end()) throw std::invalid_argument("no dataref " + name);
  if (it->second.kind == DatarefKind::Bytes) {
    throw std::invalid_argument(name + " holds bytes: use set_text");
  }
  it->second.value = std::move(value);
}

void StandInXPlane::set_text(const std::string& name, const std::string& bytes) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->datarefs.find(name);
  if (it == impl_->datarefs.end() || it->second.kind != DatarefKind::Bytes) {
    throw std::invalid_argument("no byte dataref " + name);
  }
  it->second.bytes = bytes;
  // Short text is padded with NULs up to size, while longer text is kept whole.
  if (it->second.bytes.size() < it->second.size) it->second.bytes.resize(it->second.size, '\0');
}

// Returns what the web API would send, so bytes come back as base64; get_text gives them as plain
// text.
nlohmann::json StandInXPlane::get(const std::string& name) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->datarefs.find(name);
  if (it == impl_->datarefs.end()) throw std::invalid_argument("no dataref " + name);
  return impl_->value_of(it->second);
}

std::string StandInXPlane::get_text(const std::string& name) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->datarefs.find(name);
  if (it == impl_->datarefs.end()) throw std::invalid_argument("no dataref " + name);
  return upto_nul(it->second.bytes);
}

void StandInXPlane::load_aircraft(const std::string& icao) {
  std::lock_guard lock(impl_->mutex);
  // Any code but "CL60" hides the CL650's datarefs and commands from clients. With "B738" their
  // lookups come back empty; loading "CL60" again shows them with the values and ids they had.
  impl_->icao = icao;
  auto& d = impl_->datarefs["sim/aircraft/view/acf_ICAO"];
  d.bytes = icao;
  d.bytes.resize(d.size, '\0');
}

void StandInXPlane::set_on_ground(bool on_ground) {
  std::lock_guard lock(impl_->mutex);
  impl_->datarefs["sim/flightmodel/failures/onground_any"].value = on_ground ? 1 : 0;
}

void StandInXPlane::set_mode(Mode mode) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->mode = mode;
  }
  // Notified after the lock is released, so a request held by Silent can take the mutex at once
  // and look at the new mode.
  impl_->changed.notify_all();
}

void StandInXPlane::set_dataref_status(const std::string& name, std::optional<int> status) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->datarefs.find(name);
  if (it == impl_->datarefs.end()) throw std::invalid_argument("no dataref " + name);
  // An empty optional returns the dataref to normal answers.
  it->second.forced_status = status;
}

void StandInXPlane::set_dataref_stall(const std::string& name, std::function<void()> on_request) {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->datarefs.contains(name)) throw std::invalid_argument("no dataref " + name);
    // An empty function lifts the stall, and the notify below then ends the answers waiting on it.
    // Setting a new hook on a stalled name keeps them waiting.
    if (on_request) {
      impl_->stalls[name] = std::move(on_request);
    } else {
      impl_->stalls.erase(name);
    }
  }
  impl_->changed.notify_all();
}

void StandInXPlane::set_request_delay(std::function<void()> on_request) {
  std::lock_guard lock(impl_->mutex);
  // Applies to requests that reach a handler from now on; an empty function turns the delay off.
  impl_->delay = std::move(on_request);
}

void StandInXPlane::restart() {
  std::lock_guard lock(impl_->mutex);
  // The counter only grows, so no old id is handed out again; the jump also sets the new ones
  // clearly apart. If it stood at 1060, the first dataref would now get 101060. Values, mode and
  // logs stay as they are.
  impl_->next_id += 100000;
  for (auto& [name, d] : impl_->datarefs) d.id = impl_->next_id++;
  for (auto& [name, c] : impl_->commands) c.id = impl_->next_id++;
}

void StandInXPlane::set_auto_failures(bool on) {
  std::lock_guard lock(impl_->mutex);
  // Switching off stops new failure datarefs from appearing on demand; those already defined stay.
  impl_->auto_failures = on;
}

std::vector<XPlaneAction> StandInXPlane::actions() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy made under the lock, so the caller can go through it while requests keep adding
  // to the log.
  return impl_->actions;
}

std::vector<std::string> StandInXPlane::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void StandInXPlane::clear_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->actions.clear();
  impl_->requests.clear();
}

}  // namespace tdw::standin
