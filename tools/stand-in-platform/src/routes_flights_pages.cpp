// The flights the pages read: the logbook across the airframes and one flight with its recorded
// track, its analysis and the aircraft recorder's digest.
//
// The log is made up from the seeded airframes, the same on every run: 600 flights, newest first,
// spread over the airframes in id order. The newest is a ten-hour flight whose track holds 36,000
// samples in the program's 23 columns; most others carry a short track, some none.
#include "impl.hpp"
#include "route_checks.hpp"
#include "support.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace tdw::standin {

namespace {

using routes::is_admin;

// The number of the newest flight as well as the count: base_flight and make_log compare against
// it to give that flight its fixed route, owner and long track. It must not be a multiple of 23,
// because make_log would then treat the newest flight as history and leave it without a track.
constexpr int log_size = 600;
// Above the 10'000 mark that make_track and systems_of test to pick the high cruise figures. The
// other tracked flights hold 240 to 1,139 samples, well below it.
constexpr int long_samples = 36'000;
constexpr std::int64_t log_start = 1'753'920'000;  // 2025-07-31T00:00:00Z: before the oldest flight

// Positions are in degrees, north and east positive.
struct Field {
  const char* icao;
  const char* name;
  double lat, lon;
};

// The order matters: base_flight draws routes as indexes into this table and names entries 0 and 9
// for the newest flight. Inserting or moving an entry changes the routes of the log, and with them
// the times and totals.
constexpr Field fields[] = {
    {"EDDF", "Frankfurt", 50.0333, 8.5706},
    {"LSZH", "Zurich", 47.4647, 8.5492},
    {"EGLL", "London Heathrow", 51.4700, -0.4543},
    {"LFPG", "Paris Charles de Gaulle", 49.0097, 2.5479},
    {"KTEB", "Teterboro", 40.8501, -74.0608},
    {"CYUL", "Montreal", 45.4706, -73.7408},
    {"LEMD", "Madrid", 40.4719, -3.5626},
    {"EHAM", "Amsterdam", 52.3086, 4.7639},
    {"LOWW", "Vienna", 48.1103, 16.5697},
    {"KBOS", "Boston", 42.3656, -71.0096},
};
constexpr int field_count = static_cast<int>(std::size(fields));

// A small deterministic mix of an index, for the figures that vary from flight to flight.
std::uint32_t mix(std::uint32_t x) {
  // Unsigned arithmetic wraps, so the result is the same on any platform with 32-bit ints. Callers
  // multiply the flight number by a different small factor for each figure, which keeps the draws
  // of one flight from following each other.
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Gives a fraction from 0 to 0.9999 in steps of 0.0001, so 1 itself never comes out.
double unit(std::uint32_t seed) { return static_cast<double>(mix(seed) % 10'000) / 10'000.0; }

double distance_nm(const Field& a, const Field& b) {
  return support::great_circle_nm(a.lat, a.lon, b.lat, b.lon);
}

// The initial course of the great circle from a to b. atan2 answers from -180 to 180, so a full
// turn is added before fmod: -90 becomes 270, and 90 goes through 450 back to 90.
double bearing_deg(const Field& a, const Field& b) {
  constexpr double rad = std::numbers::pi / 180.0;
  const double y = std::sin((b.lon - a.lon) * rad) * std::cos(b.lat * rad);
  const double x = std::cos(a.lat * rad) * std::sin(b.lat * rad) -
                   std::sin(a.lat * rad) * std::cos(b.lat * rad) * std::cos((b.lon - a.lon) * rad);
  return std::fmod(std::atan2(y, x) / rad + 360.0, 360.0);
}

// One flight of the made-up log.
struct LogFlight {
  int number = 0;  // 1 is the oldest, log_size the newest
  std::string id;
  std::string airframe_id;
  std::optional<std::string> pilot;  // member id; none for a flight from the airframe's history
  std::optional<std::string> guest;  // a member who sat in the right seat
  // Indexes into fields, never equal to each other.
  int from = 0, to = 0;
  // Unix seconds, the moment the take-off roll begins in the track.
  std::int64_t takeoff = 0;
  int enroute_min = 0;
  int samples = 0;  // 0 without a track
  double fuel_takeoff_lb = 0, fuel_used_lb = 0;
  std::optional<std::string> landing;  // "hard", "firm", "normal"
  // Meaningful only while landing is set; flight_record writes null for both figures otherwise.
  double landing_g = 0, landing_vs = 0;
  // Only the count. analysis_of decides which kinds of exceedance it stands for, so the two must
  // agree on the numbers 1 to 3.
  int exceedances = 0;
};

// The airframes the log is spread over, in id order.
std::vector<std::string> log_airframes(const Platform::Impl& p) {
  std::vector<std::string> airframes;
  for (const auto& [id, _] : p.st["airframes"].items()) airframes.push_back(id);
  // base_flight picks an airframe by its position in this list, so the sorting fixes who gets
  // which flight. Adding or removing an airframe redistributes the log.
  std::sort(airframes.begin(), airframes.end());
  return airframes;
}

// Flight `n` of the log without its people and figures: the airframe, the route and the times.
LogFlight base_flight(int n, const std::vector<std::string>& airframes) {
  // Needs at least one airframe, since the list's size is a divisor below. make_log and
  // logged_totals both test for an empty list first.
  const auto k = static_cast<std::uint32_t>(n);
  LogFlight f;
  f.number = n;
  f.id = "fl-" + std::to_string(n);
  f.airframe_id = airframes[static_cast<std::size_t>(n) % airframes.size()];
  // The modulo alone would put the newest flight on an airframe that depends on how many there
  // are: with seven, 600 % 7 is 5. Here it goes to the first id whatever the count.
  if (n == log_size) f.airframe_id = airframes.front();
  f.from = static_cast<int>(mix(k * 3) % field_count);
  // Steps 1 to 9 places on from the departure and wraps, so a flight never lands where it started.
  // From index 7 with a draw of 4: 7 + 1 + 4 = 12, which wraps to 2.
  f.to = static_cast<int>((f.from + 1 + mix(k * 5) % (field_count - 1)) % field_count);
  // Flights lie 20 hours apart, shifted by 0 to 35 steps of five minutes. The largest shift, 2 h
  // 55 min, is shorter than the spacing, so the order by number is also the order by take-off,
  // which make_log relies on for "newest first".
  f.takeoff = log_start + static_cast<std::int64_t>(n) * 20 * 3600 + (mix(k) % 36) * 300;
  // Cruise time at 430 knots plus 25 minutes and a draw of 0 to 19. A route of 860 nm takes 120 +
  // 25 = 145 minutes, up to 164 with the draw.
  f.enroute_min = 25 + static_cast<int>(distance_nm(fields[f.from], fields[f.to]) / 430 * 60) +
                  static_cast<int>(mix(k * 7) % 20);
  // Comes after the general rule so that it overrides the drawn route and time. Logged totals see
  // the same values, because they too go through this function.
  if (n == log_size) {
    f.from = 0;  // Frankfurt to Boston, ten hours with the taxis
    f.to = 9;
    f.enroute_min = 580;
  }
  return f;
}

// The log of the airframes present, newest first; empty without airframes.
std::vector<LogFlight> make_log(const Platform::Impl& p) {
  const auto airframes = log_airframes(p);
  std::vector<LogFlight> log;
  if (airframes.empty()) return log;
  log.reserve(log_size);
  for (int n = log_size; n >= 1; --n) {
    const auto k = static_cast<std::uint32_t>(n);
    LogFlight f = base_flight(n, airframes);
    const auto& af = p.st["airframes"][f.airframe_id];
    std::vector<std::string> crew;
    for (const auto& [mid, _] : af["members"].items()) crew.push_back(mid);
    std::sort(crew.begin(), crew.end());
    // One flight in 23 has neither pilot nor guest nor track, which exercises the null fields in
    // the records.
    const bool history = n % 23 == 0;
    if (!history) f.pilot = crew[mix(k) % crew.size()];
    // Replaces the drawn member, so the long flight shows up under "mine" for the airframe's
    // owner.
    if (n == log_size) f.pilot = af["owner"].get<std::string>();
    // The loop does not stop at the first match, so the guest is the last member in id order who
    // is not the pilot. With a single member there is nobody to seat.
    if (!history && crew.size() > 1 && n % 7 == 0)
      for (const auto& m : crew)
        if (m != *f.pilot) f.guest = m;
    // The newest flight is named explicitly because 600 is a multiple of 5 and would otherwise
    // lose its track.
    const bool tracked = history ? false : n == log_size || n % 5 != 0;
    f.samples = !tracked        ? 0
                : n == log_size ? long_samples
                                : 240 + static_cast<int>(mix(k * 11) % 900);
    // Burn grows with the time in the air: 100 minutes give 1200 + 4200 = 5400 lb plus a draw of
    // up to 400.
    f.fuel_used_lb = std::round(1200.0 + f.enroute_min * 42.0 + unit(k * 13) * 400);
    // Loaded on top of the burn, so at least 2,500 lb remain at the end of a flight.
    f.fuel_takeoff_lb = std::round(f.fuel_used_lb + 2500 + unit(k * 17) * 3000);
    if (tracked) {
      // One roll in twenty is hard and three are firm. The landing is filled in only for tracked
      // flights, and analysis_of and flight_record take an unset landing as "no figures".
      const auto roll = mix(k * 19) % 20;
      f.landing = roll == 0 ? "hard" : roll < 4 ? "firm" : "normal";
      f.landing_g = *f.landing == "hard" ? 1.86 : *f.landing == "firm" ? 1.55 : 1.1 + unit(k) * 0.3;
      f.landing_vs = *f.landing == "hard" ? -640 : -120 - std::round(unit(k * 23) * 300);
      // About one tracked flight in nine gets 1 to 3 exceedances; the newest has exactly 2.
      f.exceedances =
          n == log_size ? 2 : static_cast<int>(mix(k * 29) % 9 == 0 ? 1 + mix(k) % 3 : 0);
    }
    log.push_back(std::move(f));
  }
  return log;
}

// Made on each request from the airframes as they stand: cheap, and always the same log.
std::vector<LogFlight> log_of(const Platform::Impl& p) { return make_log(p); }

// An empty string means "not a member", and callers test for that. The contains check keeps a
// lookup from adding a null entry for a stranger.
std::string role_in(const Json& af, const std::string& member) {
  return af["members"].contains(member) ? af["members"][member].get<std::string>() : std::string();
}


// A member reads the flights of the airframes they may see; a hidden airframe is unknown to others.
Json& readable_airframe(Platform::Impl& p, const Context& c) {
  auto& af = p.airframe(c.params[0]);
  // Refuses with 404 rather than 403, so the answer does not reveal that a hidden airframe exists.
  // Members and admins pass. The returned reference is to the stored airframe, and the handover
  // route writes through it.
  if (af["visibility"] == "hidden" && role_in(af, c.member).empty() && !is_admin(p, c.member))
    throw Refusal{404, "not_found", "no such airframe"};
  return af;
}

// The flights seeded with an airframe: its history from before the log, kept as the pages read
// them and without a recording.
Json seeded_flights(const Json& af) {
  // A missing or ill-typed level yields an empty array, so callers can loop without checks of
  // their own.
  if (!af.contains("pages") || !af["pages"].contains("flights") ||
      !af["pages"]["flights"].is_array())
    return Json::array();
  return af["pages"]["flights"];
}

std::string pilot_name(const Platform::Impl& p, const std::string& member) {
  // Falls back from the name to the handle, and from there to the member id itself.
  const auto ref = p.user_ref(member);
  const auto name = ref.value("name", std::string());
  return name.empty() ? ref.value("handle", member) : name;
}

Json seat(const Platform::Impl& p, const std::string& member, bool guest, int role, int seat_no,
          const std::string& viewer) {
  const auto ref = p.user_ref(member);
  return {{"handle", ref["handle"]},  {"name", ref["name"]}, {"display_name", ref["display_name"]},
          {"guest", guest},           {"role", role},        {"pilot_seat", seat_no},
          {"yours", member == viewer}};
}

// The shape shared by the airframe's list, the flight's page and, extended by logbook_record, the
// logbook. The viewer matters only for the "yours" mark on the seats, but that makes the record
// differ from member to member, so it must not be cached across them.
Json flight_record(const Platform::Impl& p, const LogFlight& f, const std::string& viewer) {
  const auto& from = fields[f.from];
  const auto& to = fields[f.to];
  Json crew = Json::array();
  if (f.pilot) {
    crew.push_back(seat(p, *f.pilot, false, 2, 0, viewer));
    if (f.guest) crew.push_back(seat(p, *f.guest, true, 1, 1, viewer));
    // A flight in three that has a pilot also carries a passenger who is no member, hence the null
    // handle. Pages can meet a crew entry without an account.
    if (f.number % 3 == 0)
      crew.push_back({{"handle", nullptr},
                      {"name", "Ines Passenger"},
                      {"display_name", nullptr},
                      {"guest", true},
                      {"role", 0},
                      {"pilot_seat", 2},
                      {"yours", false}});
  }
  // One decimal: 430.26 becomes 430.3.
  const double distance = std::round(distance_nm(from, to) * 10) / 10;
  Json out = {{"id", f.id},
              {"takeoff_icao", from.icao},
              {"landing_icao", to.icao},
              {"takeoff_utc", support::rfc3339(f.takeoff)},
              {"landing_utc", support::rfc3339(f.takeoff + f.enroute_min * 60)},
              {"enroute_min", f.enroute_min},
              {"air_distance_nm", distance},
              {"fuel_takeoff_lb", f.fuel_takeoff_lb},
              {"fuel_used_lb", f.fuel_used_lb},
              {"landing_severity", f.landing ? Json(*f.landing) : Json(nullptr)},
              {"landing_g", f.landing ? Json(std::round(f.landing_g * 100) / 100) : Json(nullptr)},
              {"landing_vs_fpm", f.landing ? Json(f.landing_vs) : Json(nullptr)},
              {"has_track", f.samples > 0},
              {"exceedances", f.exceedances},
              {"pilot", f.pilot ? Json(pilot_name(p, *f.pilot)) : Json(nullptr)},
              {"crew", crew}};
  return out;
}

Json logbook_record(const Platform::Impl& p, const LogFlight& f, const std::string& viewer) {
  auto out = flight_record(p, f, viewer);
  // The store is const here, so operator[] requires the key to exist. It does for flights made by
  // make_log, which takes its ids from this same object.
  const auto& af = p.st["airframes"][f.airframe_id];
  out["airframe_id"] = f.airframe_id;
  out["reg"] = af["identity"]["reg"];
  const auto name = af.value("name", std::string());
  out["airframe_name"] = name.empty() ? Json(nullptr) : Json(name);
  return out;
}

// ---- the track ----

struct Sample {
  // t is in Unix seconds and sim_t in seconds on a clock that starts at 3600; both stand still
  // together during the touchdown burst.
  std::int64_t t;
  double sim_t, lat, lon, alt, agl, ias, gs, mach, vs, hdg, pitch, roll, g, flap, gear, brake, n1_1,
      n1_2, itt_1, itt_2, fuel;
  bool ground;
};

// Where the touchdown falls: the sample after which ten samples share one second.
int touchdown_of(int n) { return n - std::max(60, n / 20); }

// The track of a flight: taxi out, take-off, climb, cruise, descent, touchdown with a burst of
// samples in one second, roll-out and taxi in. Sample i is one second after i - 1 but in the burst.
std::vector<Sample> make_track(const LogFlight& f) {
  // Called only for flights with samples. The phases follow one another by index: taxi out, roll,
  // air, then from td on the ground again. For 36,000 samples they begin at 0, 600, 640 and
  // 34,200.
  const int n = f.samples;
  const auto& from = fields[f.from];
  const auto& to = fields[f.to];
  const int taxi_out = std::max(30, n / 60);
  const int roll = std::max(10, n / 900);
  const int td = touchdown_of(n);
  const int burst = 10;
  const int air = td - taxi_out - roll;  // airborne samples
  // Short tracks cruise between 6,000 and just under 26,000 ft, drawn from the flight number.
  const double cruise_ft =
      n >= 10'000 ? 41'000 : 6'000 + unit(static_cast<std::uint32_t>(f.number)) * 20'000;
  // Sized for 2,000 ft per minute: 41,000 ft take 1,230 seconds. The cap at a third of the
  // airborne part, used for the descent as well, leaves room for a cruise on short tracks, which
  // climb faster than that rate as a result.
  const int climb = std::max(20, std::min(air / 3, static_cast<int>(cruise_ft / 2'000 * 60)));
  const int descent = std::max(20, std::min(air / 3, static_cast<int>(cruise_ft / 1'700 * 60)));
  const double total_nm = distance_nm(from, to);
  const double course = bearing_deg(from, to);
  // Pounds to kilograms; the record serves pounds while the track serves kilograms.
  const double fuel0 = f.fuel_takeoff_lb * 0.45359237;
  const double burn = f.fuel_used_lb * 0.45359237;
  // Puts the start of the take-off roll, sample taxi_out, at exactly f.takeoff.
  const auto t0 = f.takeoff - taxi_out;

  std::vector<Sample> out(static_cast<std::size_t>(n));
  double flown = 0;  // nm along the route while airborne
  double along_air = 0;
  for (int i = 0; i < n; ++i) {
    // Zeroed on purpose: the ground phases leave altitude, bank and others untouched and count on
    // them being 0.
    Sample s{};
    // With td at 34,200, samples 34,200 to 34,209 all fall in second 34,200, and sample 34,210
    // starts second 34,201. From there time runs nine seconds behind the index.
    const std::int64_t second = i <= td ? i : std::max<std::int64_t>(td, i - burst + 1);
    s.t = t0 + second;
    s.sim_t = 3600.0 + static_cast<double>(second);
    // Negative during taxi and roll, and it keeps counting after touchdown.
    const int a = i - taxi_out - roll;  // seconds since lift-off
    if (i < taxi_out) {
      s.ground = true;
      s.gs = i < 10 ? 0 : 12 + 6 * std::sin(i / 40.0);
      s.hdg = std::fmod(course + 90 * std::sin(i / 200.0) + 360, 360);
      s.n1_1 = s.n1_2 = 24 + (s.gs > 0 ? 6 : 0);
      s.flap = 20;
    } else if (i < taxi_out + roll) {
      const double r = static_cast<double>(i - taxi_out) / roll;
      s.ground = true;
      s.gs = 10 + 140 * r;
      s.hdg = course;
      s.n1_1 = s.n1_2 = 88.5;
      s.flap = 20;
    } else if (i < td) {
      s.ground = false;
      s.hdg = std::fmod(course + 4 * std::sin(a / 900.0) + 360, 360);
      if (a < climb) {
        s.alt = cruise_ft * a / climb;
        // The height gained per second times 60, so the vertical speed agrees with the altitude
        // line above it.
        s.vs = cruise_ft / climb * 60;
        s.gs = 160 + 290 * static_cast<double>(a) / climb;
        s.n1_1 = s.n1_2 = 92 - 6 * static_cast<double>(a) / climb;
        s.flap = a < 60 ? 20 : 0;
      } else if (a < air - descent) {
        s.alt = cruise_ft + 40 * std::sin(a / 300.0);
        // The slope of the altitude wave, turned into feet per minute. It stays within 8 either
        // way.
        s.vs = 40 * std::cos(a / 300.0) / 300 * 60;
        s.gs = 455 + 15 * std::sin(a / 1200.0);
        s.n1_1 = s.n1_2 = 84;
      } else {
        // Progress through the descent, from 0 to just under 1; altitude, speed, N1 and flaps all
        // hang on it.
        const double d = static_cast<double>(a - (air - descent)) / descent;
        s.alt = cruise_ft * (1 - d);
        s.vs = -cruise_ft / descent * 60;
        s.gs = 450 - 310 * d;
        s.n1_1 = s.n1_2 = 45 + 20 * d;
        s.flap = d > 0.9 ? 39 : d > 0.8 ? 20 : 0;
      }
      // A steep turn and a moment over the speed limit on the long flight's climb.
      s.roll = a > climb / 2 && a < climb / 2 + 40 ? 38 : 3 * std::sin(a / 120.0);
      s.g = 1.0 + 0.03 * std::sin(a / 17.0) + (std::abs(s.roll) > 30 ? 0.25 : 0);
    } else {
      // Progress from touchdown to the last sample. The speed falls from 135 knots to 0 at a
      // quarter of the way, then taxis at 14 knots until 0.95 and stops.
      const double r = static_cast<double>(i - td) / std::max(1, n - td);
      s.ground = true;
      s.gs = std::max(0.0, 135 * (1 - 4 * r)) + (r > 0.25 && r < 0.95 ? 14 : 0);
      s.hdg = std::fmod(course + (r > 0.3 ? 120 * std::sin(r * 6) : 0) + 360, 360);
      s.n1_1 = s.n1_2 = r < 0.1 ? 70 : 26;
      s.flap = r < 0.2 ? 39 : 0;
      // The peak sits on the third sample of the burst alone. Ten samples share that second, so a
      // reader who keeps one sample per second can miss it. analysis_of takes its landing time
      // from the same sample, td + 2.
      s.g = i - td < burst ? (i == td + 2 ? f.landing_g : 1.1) : 1.0;
      s.vs = i - td < 3 ? f.landing_vs : 0;
    }
    // Taxi out and the take-off roll set no g, so the zero from the initialiser stands for "not
    // set" here.
    if (s.g == 0) s.g = 1.0;
    // Indicated speed falls behind ground speed with height: 455 knots at 40,000 ft read 227.5.
    s.ias = s.ground ? s.gs : s.gs * (1 - s.alt / 80'000);
    s.mach = s.ias / 661.5 * (1 + s.alt / 60'000);
    // The ground offset fades from 300 ft at the bottom to nothing at 41,000 ft, and the clamp
    // keeps the lowest samples from going below 0.
    s.agl = std::max(0.0, s.alt - 300 * (1 - s.alt / 41'000));
    if (!s.ground) {
      // A sample is one second, so knots divided by 3600 give the miles covered in it. The share
      // of the route stops at 1, which keeps a long cruise from running past the destination.
      flown += s.gs / 3600;
      along_air = std::min(1.0, flown / std::max(1.0, total_nm));
    }
    // From touchdown on the aircraft is at the destination, whatever distance the samples added up
    // to. Short tracks cover only part of their route in the air.
    const double frac = s.ground && i >= td ? 1.0 : along_air;
    // Position runs in a straight line in latitude and longitude, not along the great circle. That
    // holds for the fields in the table, as no route between them crosses the 180° meridian. On
    // the ground a small wave adds movement.
    s.lat = from.lat + (to.lat - from.lat) * frac + (s.ground ? 0.002 * std::sin(i / 50.0) : 0);
    s.lon = from.lon + (to.lon - from.lon) * frac + (s.ground ? 0.002 * std::cos(i / 50.0) : 0);
    s.pitch = s.ground ? 0 : s.vs > 300 ? 8 : s.vs < -300 ? -2 : 2.5;
    s.gear = s.ground || s.alt < 1'500 ? 1 : 0;
    s.brake = 0;
    s.itt_1 = 380 + s.n1_1 * 4.2;
    // Engine 2 runs 180 hotter for a=101 to 159 on the long track only, so that its temperatures
    // differ visibly from engine 1.
    s.itt_2 = 378 + s.n1_2 * 4.2 + (a > 100 && a < 160 && n >= 10'000 ? 180 : 0);
    // Burns evenly over the sample index, taxi included.
    s.fuel = fuel0 - burn * static_cast<double>(i) / n;
    out[static_cast<std::size_t>(i)] = s;
  }
  // The take-off run and the touchdown stay on the fields themselves.
  for (int i = 0; i < taxi_out + roll && i < n; ++i) {
    out[static_cast<std::size_t>(i)].alt = 0;
  }
  return out;
}

// Writes with to_chars, which ignores the locale, so the decimal sign is a point as JSON demands.
// If the number does not fit the buffer, a 0 goes out and the array keeps its length.
void put_number(std::string& out, double v, int decimals) {
  char buffer[40];
  const double scale = std::pow(10.0, decimals);
  double rounded = std::round(v * scale) / scale;
  if (rounded == 0) rounded = 0;  // no "-0"
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed, decimals);
  if (ec != std::errc()) {
    out += '0';
    return;
  }
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  // Trailing zeros of the fraction go: 12.50 is written 12.5, 3.00 as 3.
  if (text.find('.') != std::string_view::npos) {
    while (text.back() == '0') text.remove_suffix(1);
    // The zeros stop at the point, which then goes too. With no decimals asked for there is no
    // point, and 100 keeps its zeros.
    if (text.back() == '.') text.remove_suffix(1);
  }
  out += text;
}

// The track as the platform serves it: one array per column, compact.
std::string track_json(const std::vector<Sample>& samples) {
  std::string out;
  // A guess of 8 characters per value over 23 columns, to avoid regrowing a text of several
  // megabytes. A wrong guess costs only time.
  out.reserve(samples.size() * 23 * 8);
  out += '{';
  bool first_column = true;
  // Appends one named array with a value per sample, in sample order, so index i means the same
  // moment in all columns. The name goes out unescaped and must be plain text.
  auto column = [&](const char* name, auto value, int decimals) {
    if (!first_column) out += ',';
    first_column = false;
    out += '"';
    out += name;
    out += "\":[";
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (i) out += ',';
      put_number(out, value(samples[i]), decimals);
    }
    out += ']';
  };
  // The decimals bound the size of the answer. Unix seconds pass through a double without loss.
  column(
      "t", [](const Sample& s) { return static_cast<double>(s.t); }, 0);
  column(
      "sim_t", [](const Sample& s) { return s.sim_t; }, 1);
  column(
      "lat", [](const Sample& s) { return s.lat; }, 5);
  column(
      "lon", [](const Sample& s) { return s.lon; }, 5);
  column(
      "alt_ft", [](const Sample& s) { return s.alt; }, 0);
  column(
      "agl_ft", [](const Sample& s) { return s.agl; }, 0);
  column(
      "ias_kt", [](const Sample& s) { return s.ias; }, 1);
  column(
      "gs_kt", [](const Sample& s) { return s.gs; }, 1);
  column(
      "mach", [](const Sample& s) { return s.mach; }, 3);
  column(
      "vs_fpm", [](const Sample& s) { return s.vs; }, 0);
  column(
      "hdg_deg", [](const Sample& s) { return s.hdg; }, 1);
  column(
      "pitch_deg", [](const Sample& s) { return s.pitch; }, 1);
  column(
      "roll_deg", [](const Sample& s) { return s.roll; }, 1);
  column(
      "g", [](const Sample& s) { return s.g; }, 2);
  column(
      "flap_deg", [](const Sample& s) { return s.flap; }, 0);
  column(
      "gear", [](const Sample& s) { return s.gear; }, 0);
  column(
      "speedbrake", [](const Sample& s) { return s.brake; }, 0);
  column(
      "n1_1", [](const Sample& s) { return s.n1_1; }, 1);
  column(
      "n1_2", [](const Sample& s) { return s.n1_2; }, 1);
  column(
      "itt_1", [](const Sample& s) { return s.itt_1; }, 0);
  column(
      "itt_2", [](const Sample& s) { return s.itt_2; }, 0);
  column(
      "fuel_kg", [](const Sample& s) { return s.fuel; }, 0);
  // Written by hand because the values are booleans, which put_number cannot write. The leading
  // comma relies on columns standing before it.
  out += ",\"on_ground\":[";
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i) out += ',';
    out += samples[i].ground ? "true" : "false";
  }
  out += "]}";
  return out;
}

// Needs at least one sample: the clamp in at() subtracts 1 from the size, and the landing reads td
// + 2. detail_json calls it only for tracked flights, whose roll-out holds at least 60 samples.
Json analysis_of(const LogFlight& f, const std::vector<Sample>& samples) {
  Json exceedances = Json::array();
  const auto at = [&](std::size_t i) { return samples[std::min(i, samples.size() - 1)].t; };
  const int td = touchdown_of(f.samples);
  if (f.exceedances > 0) {
    // Repeats the taxi and roll lengths of make_track, so a change there must be made here too.
    // For 36,000 samples it is 600 + 40 = 640.
    const auto lift =
        static_cast<std::size_t>(std::max(30, f.samples / 60) + std::max(10, f.samples / 900));
    // One exceedance gives the bank alone, two add the ITT warning before it, and three add an
    // overspeed at the middle of the track. The peaks and durations are fixed figures, not read
    // from the samples.
    if (f.exceedances > 1)
      exceedances.push_back({{"code", "itt"},
                             {"severity", "warning"},
                             {"at_t", at(lift + 120)},
                             {"peak", 918.4},
                             {"limit", 900},
                             {"seconds", 58},
                             {"message", "ITT above the climb limit on engine 2"}});
    exceedances.push_back({{"code", "bank"},
                           {"severity", "caution"},
                           {"at_t", at(lift + 200)},
                           {"peak", 38.2},
                           {"limit", 35},
                           {"seconds", 40},
                           {"message", "Bank beyond 35° in a turn"}});
    for (int extra = 2; extra < f.exceedances; ++extra)
      exceedances.push_back({{"code", "overspeed"},
                             {"severity", "warning"},
                             {"at_t", at(static_cast<std::size_t>(f.samples / 2))},
                             {"peak", 341.6},
                             {"limit", 340},
                             {"seconds", 6},
                             {"message", "Above VMO"}});
  }
  Json landing = nullptr;
  if (f.landing) {
    const auto& s = samples[static_cast<std::size_t>(td + 2)];
    landing = {
        {"severity", *f.landing}, {"t", s.t},        {"g_max", std::round(f.landing_g * 100) / 100},
        {"vs_fpm", f.landing_vs}, {"ias_kt", 128.4}, {"pitch_deg", 4.6},
        {"roll_deg", -1.2},       {"flap_deg", 39}};
  }
  return {{"exceedances", exceedances}, {"landing", landing}};
}

// Most figures are constants; only the row count, airborne time, top altitude and parts of the
// landing follow the flight. Without a track the rows are counted as one per second of the flight.
Json systems_of(const LogFlight& f) {
  const double airborne = f.enroute_min * 60.0;
  // In these braces a list of pairs that begin with a string becomes an object and other lists
  // become arrays. Keep that in mind when adding entries.
  return {{"rows", f.samples > 0 ? f.samples : f.enroute_min * 60},
          {"starts",
           Json::array(
               {{{"engine", 2}, {"starter_s", 38}, {"itt_before_c", 95}, {"itt_peak_c", 612}},
                {{"engine", 1}, {"starter_s", 41}, {"itt_before_c", 88}, {"itt_peak_c", 634}}})},
          {"takeoff",
           {{"n1_max", {88.6, 88.4}}, {"itt_max_c", {781, 776}}, {"ias_kt", 132}, {"flaps", 20}}},
          {"flight",
           {{"airborne_s", airborne},
            {"alt_max_ft", f.samples >= 10'000 ? 41'020 : 24'980},
            {"ias_max_kt", 318},
            {"itt_max_c", {801, 918}},
            {"oil_press_min_psi", {52, 54}},
            {"oil_temp_max_c", {112, 114}},
            {"vib_max_mils", {0.8, 1.1}},
            {"hyd_min_psi", {2980, 2990, 3010}}}},
          {"landing",
           {{"nz_peak_g", std::round(f.landing_g * 100) / 100},
            {"sink_fpm", -f.landing_vs},
            {"ias_kt", 128},
            {"pitch_deg", 4.6},
            {"flaps", 39},
            {"bounces", f.landing && *f.landing == "hard" ? 1 : 0}}},
          {"rollout",
           {{"seconds", 34},
            {"reverse_s", {18, 17}},
            {"reverse_n1_max", 71.2},
            {"brake_s", 22},
            {"brake_psi_max", 1450}}},
          {"taxi_out", {{"seconds", 612}, {"applications", 9}, {"riding_s", 14}}},
          {"taxi_in", {{"seconds", 425}, {"applications", 1}, {"riding_s", 0}}},
          {"shutdown_idle_s", {125, nullptr}},
          {"apu", {{"running_s", 1510}, {"egt_max_c", 642}, {"start_attempts", 2}}}};
}

// The detail answer of a flight: its record, the track (a long one cached as served), the analysis
// and the recorder's digest.
std::string detail_json(const Platform::Impl& p, const LogFlight& f, const std::string& viewer) {
  // One entry, shared by all requests: the last tracked flight asked for. The guard covers
  // building as well as reading, so two requests for the same flight do not both compute it;
  // others wait meanwhile.
  static std::mutex cache_guard;
  static std::string cached_id, cached_track;
  static Json cached_analysis;
  std::string track = "null";
  Json analysis = nullptr;
  if (f.samples > 0) {
    std::lock_guard lock(cache_guard);
    // Enough as a key because track and analysis follow from the flight number alone. The airframe
    // is included since the log can shift between airframes.
    const auto key = f.airframe_id + "/" + f.id;
    if (cached_id != key) {
      const auto samples = make_track(f);
      cached_track = track_json(samples);
      cached_analysis = analysis_of(f, samples);
      cached_id = key;
    }
    // Copied while the lock is held, because another request may replace the cached text once it
    // is released.
    track = cached_track;
    analysis = cached_analysis;
  }
  // A flight without a track may still have the aircraft's own recording read.
  const Json systems = f.samples > 0 || f.number % 10 == 0 ? systems_of(f) : Json(nullptr);
  // Joined as text so that the long track is neither parsed nor dumped again. The flight record is
  // made fresh, as it depends on the viewer.
  std::string out = "{\"flight\":" + flight_record(p, f, viewer).dump() + ",\"track\":" + track +
                    ",\"analysis\":" + analysis.dump() + ",\"systems\":" + systems.dump() + "}";
  return out;
}

std::int64_t number_param(const Context& c, const char* key, std::int64_t fallback, std::int64_t lo,
                          std::int64_t hi) {
  // Only a missing parameter takes the fallback. One that is present but empty is refused below.
  if (!c.req.has_param(key)) return fallback;
  const auto text = c.req.get_param_value(key);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be a number: "50x", "+5" and a value too large for 64 bits are refused
  // like one out of range.
  if (ec != std::errc() || end != text.data() + text.size() || value < lo || value > hi)
    throw Refusal{422, "invalid_request",
                  std::string(key) + " must be a number from " + std::to_string(lo) + " to " +
                      std::to_string(hi)};
  return value;
}

// An empty needle matches everything; the logbook skips its filters in that case anyway.
bool contains_folded(const std::string& hay, const std::string& needle) {
  return support::to_lower(hay).find(support::to_lower(needle)) != std::string::npos;
}

// The airframe's newest flight (by take-off) as the flight list answers it; empty without one.
std::string last_sector(const Platform::Impl& p, const Json& af, const std::string& af_id,
                        const std::string& viewer) {
  std::string id, takeoff;
  const auto consider = [&](const Json& f) {
    const auto at = f.value("takeoff_utc", std::string());
    // Compares the times as text, which orders them correctly as long as they share one format and
    // zone. Being strict, it keeps the flight seen first on a tie, and seeded flights come first.
    if (id.empty() || at > takeoff) {
      id = f.value("id", std::string());
      takeoff = at;
    }
  };
  for (const auto& f : seeded_flights(af)) consider(f);
  for (const auto& f : log_of(p))
    if (f.airframe_id == af_id) consider(flight_record(p, f, viewer));
  return id;
}

}  // namespace

// Walks base_flight instead of the full log, since crew, fuel and landing do not count towards
// totals. Both use the same function, so the hours agree with the logbook's minutes.
Json Platform::Impl::logged_totals(const std::string& airframe_id) const {
  const auto airframes = log_airframes(*this);
  std::int64_t flights = 0, minutes = 0, last_landed = 0;
  const char* last_icao = nullptr;
  // The test for an empty list comes before base_flight, which divides by its size.
  for (int n = 1; !airframes.empty() && n <= log_size; ++n) {
    const auto f = base_flight(n, airframes);
    if (f.airframe_id != airframe_id) continue;
    ++flights;
    minutes += f.enroute_min;
    const auto landed = f.takeoff + f.enroute_min * 60;
    if (landed > last_landed) {
      last_landed = landed;
      last_icao = fields[f.to].icao;
    }
  }
  // Minutes are summed as whole numbers and divided once: 90 and 150 give 4.0 hours without
  // rounding on the way.
  Json out = {{"cycles", flights}, {"total_hours", static_cast<double>(minutes) / 60.0}};
  if (last_icao) out["last_landing"] = {{"icao", last_icao}, {"utc", support::rfc3339(last_landed)}};
  return out;
}

void Platform::Impl::mark_seeded_totals(Json& af) {
  // On a mutable object operator[] adds a null "ledger" when there is none; contains then answers
  // false and nothing is marked. The mark is only ever set here, never cleared.
  const auto& l = af["ledger"];
  if (l.contains("cycles") && l["cycles"] != 0) af["ledger"]["seeded_totals"] = true;
  if (l.contains("total_hours") && l["total_hours"] != 0.0) af["ledger"]["seeded_totals"] = true;
  if (l.contains("last_landing") || af.contains("last_landing")) af["ledger"]["seeded_totals"] = true;
}

// Starts from the ledger's own figures. The last landing comes from the ledger, else from the
// airframe, else from the log.
Json Platform::Impl::ledger_totals(const Json& af) const {
  const auto& l = af["ledger"];
  Json out = {{"cycles", l.value("cycles", std::int64_t{0})},
              {"total_hours", l.value("total_hours", 0.0)}};
  if (l.contains("last_landing") && l["last_landing"].is_object()) out["last_landing"] = l["last_landing"];
  else if (af.contains("last_landing") && af["last_landing"].is_object())
    out["last_landing"] = af["last_landing"];
  // Totals given with the airframe already stand for its past, so adding the log would count that
  // past twice.
  if (l.value("seeded_totals", false)) return out;
  // The logbook's flights are the airframe's past; the returns add theirs on top.
  const auto logged = logged_totals(af["id"].get<std::string>());
  // A ledger with 2 cycles on an airframe with 150 logged flights answers 152.
  out["cycles"] = out["cycles"].get<std::int64_t>() + logged["cycles"].get<std::int64_t>();
  out["total_hours"] = out["total_hours"].get<double>() + logged["total_hours"].get<double>();
  if (!out.contains("last_landing") && logged.contains("last_landing"))
    out["last_landing"] = logged["last_landing"];
  return out;
}

void Platform::Impl::register_flight_page_routes() {
  auto member_api = [this](std::string method, std::vector<std::string> pattern, auto handler) {
    add_api_route(std::move(method), std::move(pattern), true, handler);
  };

  // The logbook: the member's own flights ("mine"), or every flight of the airframes they are a
  // member of ("fleet"), with the filters by airframe, pilot and free text.
  member_api("GET", {"flights"}, [](Impl& p, Context& c) {
    auto scope = c.req.get_param_value("scope");
    if (scope.empty()) scope = "mine";
    if (scope != "mine" && scope != "fleet")
      throw Refusal{422, "invalid_request", "scope must be mine or fleet"};
    const auto limit = number_param(c, "limit", 50, 1, 100);
    const auto offset = number_param(c, "offset", 0, 0, INT64_MAX);
    const auto airframe = c.req.get_param_value("airframe_id");
    const auto pilot = c.req.get_param_value("pilot");
    const auto q = c.req.get_param_value("q");
    Json items = Json::array();
    std::int64_t total = 0;
    for (const auto& f : log_of(p)) {
      if (!p.st["airframes"].contains(f.airframe_id)) continue;
      const auto& af = p.st["airframes"][f.airframe_id];
      if (role_in(af, c.member).empty()) continue;
      // An unset pilot or guest compares as different from any member, so history flights never
      // count as "mine".
      if (scope == "mine" && f.pilot != c.member && f.guest != c.member) continue;
      if (!airframe.empty() && f.airframe_id != airframe) continue;
      // The pilot filter works in the fleet scope only, and a flight without a pilot never matches
      // it.
      if (scope == "fleet" && !pilot.empty() &&
          (!f.pilot || !contains_folded(pilot_name(p, *f.pilot), pilot)))
        continue;
      if (!q.empty()) {
        // Route and registration form one text, so "eddf kbos" finds that route in that direction.
        const auto hay = std::string(fields[f.from].icao) + " " + fields[f.to].icao + " " +
                         af["identity"]["reg"].get<std::string>();
        if (!contains_folded(hay, q)) continue;
      }
      // Offset 100 with limit 50 returns matches 100 to 149, counted from 0. The first test also
      // protects the sum: offset + limit is computed only once total has reached the offset, so a
      // huge offset cannot overflow it.
      if (total >= offset && total < offset + limit)
        items.push_back(logbook_record(p, f, c.member));
      // Counts matches outside the page as well, so the client can tell how many pages there are.
      ++total;
    }
    send_json(c.res, 200, Json{{"items", items}, {"total", total}});
  });

  // An airframe's flights: those seeded with it (its history before the log) and those of the
  // log, newest first, under the ids the flight's own page answers.
  member_api("GET", {"airframes", "{}", "flights"}, [](Impl& p, Context& c) {
    auto& af = readable_airframe(p, c);
    const auto limit = number_param(c, "limit", 100, 1, 100);
    Json all = seeded_flights(af);
    for (const auto& f : log_of(p))
      if (f.airframe_id == c.params[0]) all.push_back(flight_record(p, f, c.member));
    // Newest first, again by comparing times as text; a flight without a time sorts last. Stable,
    // so on a tie the seeded flight stays ahead of the logged one.
    std::stable_sort(all.begin(), all.end(), [](const Json& a, const Json& b) {
      return a.value("takeoff_utc", std::string()) > b.value("takeoff_utc", std::string());
    });
    Json items = Json::array();
    for (const auto& f : all)
      if (static_cast<std::int64_t>(items.size()) < limit) items.push_back(f);
    // The total covers flights beyond the limit too.
    send_json(c.res, 200, Json{{"items", items}, {"total", all.size()}});
  });

  // The hand-over: a few lines from the pilot of the last return to the next pilot, or the word
  // that there is nothing to hand over, written on the technical log's sheet of the last sector.
  // The pilot who returned the aircraft last writes it, and only that pilot.
  member_api("POST", {"airframes", "{}", "handover"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    auto& af = readable_airframe(p, c);
    const auto& af_id = c.params[0];
    if (role_in(af, c.member).empty())
      throw Refusal{403, "not_member", "only the airframe's members may do this; join it first"};
    // The front entry is taken as the latest return. An airframe without any return has no last
    // pilot, so nobody may write its handover.
    const auto versions = p.versions_of(af_id);
    const bool last_pilot = !versions.empty() && (*versions.front()).contains("member") &&
                            (*versions.front())["member"] == c.member;
    if (!last_pilot)
      throw Refusal{403, "not_last_pilot",
                    "only the pilot who returned the aircraft last writes its handover"};
    if (!body.contains("text") || !body["text"].is_string())
      throw Refusal{422, "invalid_request", "text must be a text", Json{{"field", "text"}}};
    if (body.contains("nothing") && !body["nothing"].is_null() && !body["nothing"].is_boolean())
      throw Refusal{422, "invalid_request", "nothing must be true or false",
                    Json{{"field", "nothing"}}};
    // Read as Json and not as bool because the check above lets null through: null compared with
    // true is false, while converting it to bool would throw.
    const bool nothing = body.value("nothing", Json(false)) == true;
    std::string text = body["text"].get<std::string>();
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text of blanks only becomes empty here, since substr would throw on npos. For "  ok go " the
    // first letter is at 2 and the last at 6, so 5 characters remain.
    text = first == std::string::npos
               ? std::string()
               : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    // The fixed sentence replaces whatever was sent, so an empty text is accepted with "nothing";
    // the field itself must still be a string.
    if (nothing) {
      text = "Nothing to hand over.";
    } else if (text.size() < 3 || text.size() > 1000) {
      throw Refusal{422, "invalid_request", "text must be 3 to 1000 characters",
                    Json{{"field", "text"}}};
    }
    const auto me = p.user_ref(c.member);
    // Reached only after all the checks, so a refused request uses up no id and changes nothing.
    Json entry = {{"id", p.next_id("entry")},
                  {"kind", "handover"},
                  {"state", "open"},
                  {"severity", "note"},
                  {"component", "airframe"},
                  {"text", text},
                  {"at", support::rfc3339(p.now_locked())},
                  {"pilot", {{"id", c.member}, {"name", me["name"]}}}};
    // The link to a flight is left out when the airframe has none, rather than stored empty.
    if (auto sector = last_sector(p, af, af_id, c.member); !sector.empty())
      entry["flight_id"] = sector;
    if (!af.contains("pages") || !af["pages"].is_object()) af["pages"] = Json::object();
    // A reference into the airframe, so the insert below changes the stored log. A missing sheet
    // appears as null and is turned into an array first.
    auto& log = af["pages"]["tech_log"];
    if (!log.is_array()) log = Json::array();
    // At the front, so the newest entry comes first.
    log.insert(log.begin(), entry);
    p.save_locked();
    c.res.status = 204;
  });

  member_api("GET", {"airframes", "{}", "flights", "{}"}, [](Impl& p, Context& c) {
    auto& af = readable_airframe(p, c);
    // Seeded flights are looked up first and win if an id occurs in both places. They are returned
    // as stored, without recording, analysis or digest.
    for (const auto& f : seeded_flights(af))
      if (f.value("id", std::string()) == c.params[1]) {
        send_json(c.res, 200,
                  Json{{"flight", f}, {"track", nullptr}, {"analysis", nullptr}, {"systems", nullptr}});
        return;
      }
    // Held in a local because the iterator below points into it until the answer is built.
    const auto log = log_of(p);
    auto it = std::find_if(log.begin(), log.end(), [&](const LogFlight& f) {
      // Both must match: a flight asked for under another airframe is unknown, so the visibility
      // check above cannot be passed with a different airframe's id.
      return f.id == c.params[1] && f.airframe_id == c.params[0];
    });
    if (it == log.end()) throw Refusal{404, "not_found", "no such flight"};
    c.res.status = 200;
    // The body is ready-made JSON text, so it is set directly instead of going through send_json.
    c.res.set_content(detail_json(p, *it, c.member), "application/json");
  });
}

}  // namespace tdw::standin
