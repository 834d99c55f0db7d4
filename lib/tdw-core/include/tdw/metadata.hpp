// What an airframe's own files say about it: the airframe metadata record (sent with every
// version and stored in each package), the FMC flight log rows, and the readers that build them
// from an installed airframe folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tdw/conf.hpp"
#include "tdw/json.hpp"
#include "tdw/registry.hpp"

namespace tdw::metadata {

using registry::GeoPos;
using registry::ParkingState;

// One flight of an FMC flight log. Times are epoch seconds (whole minutes).
struct FlightLogRow {
  // The log splits each moment into a date and a time column; here the pair becomes one number, so
  // the 17 columns named in flight_log_header become 15 members, kept in column order.
  std::int64_t takeoff_utc = 0;
  std::string takeoff_airport;
  double takeoff_lat = 0;
  double takeoff_lon = 0;
  // Pounds, as in the log, whereas FmcMetadata::fuel_kg is in kilograms. Convert before comparing
  // the two: 1000 lb is about 453.6 kg.
  std::int64_t fuel_takeoff_lb = 0;
  // Minutes, while the take-off and landing times are seconds: 90 here spans 5400 there. The type
  // is unsigned, so a negative duration has no representation.
  std::uint32_t enroute_minutes = 0;
  std::int64_t fuel_used_lb = 0;
  std::int64_t landing_utc = 0;
  std::string landing_airport;
  double landing_lat = 0;
  double landing_lon = 0;
  std::int64_t air_distance_nm = 0;
  std::int64_t ground_distance_nm = 0;
  std::int64_t avg_ktas = 0;
  std::int64_t avg_ktgs = 0;
  // Compares every member, the coordinates as exact doubles without tolerance. Two rows for the
  // same flight with differently rounded positions are therefore unequal, and a row holding a NaN
  // is not even equal to itself.
  friend bool operator==(const FlightLogRow&, const FlightLogRow&) = default;
};
// This overload stands in the namespace of its type so that an unqualified call with the tag can
// find it by argument-dependent lookup. A member added to the struct must be added here too:
// operator== picks it up by itself, the JSON record does not.
constexpr auto json_record(json::tag_t<FlightLogRow>) {
  using json::field;
  using R = FlightLogRow;
  // The quoted names are independent of the C++ members. Renaming a member is harmless, but
  // changing a quoted name changes the format of records already stored in packages.
  return json::record<R>(
      "FlightLogRow", field("takeoff_utc", &R::takeoff_utc),
      field("takeoff_airport", &R::takeoff_airport), field("takeoff_lat", &R::takeoff_lat),
      field("takeoff_lon", &R::takeoff_lon), field("fuel_takeoff_lb", &R::fuel_takeoff_lb),
      field("enroute_minutes", &R::enroute_minutes), field("fuel_used_lb", &R::fuel_used_lb),
      field("landing_utc", &R::landing_utc), field("landing_airport", &R::landing_airport),
      field("landing_lat", &R::landing_lat), field("landing_lon", &R::landing_lon),
      field("air_distance_nm", &R::air_distance_nm),
      field("ground_distance_nm", &R::ground_distance_nm), field("avg_ktas", &R::avg_ktas),
      field("avg_ktgs", &R::avg_ktgs));
}

struct ApuMetadata {
  // Seconds, not the hours usual for a Hobbs meter: 5400 means 1.5 hours.
  double hobbs_seconds = 0;
  std::vector<std::string> active_faults;
  friend bool operator==(const ApuMetadata&, const ApuMetadata&) = default;
};
constexpr auto json_record(json::tag_t<ApuMetadata>) {
  using json::field;
  return json::record<ApuMetadata>("ApuMetadata",
                                   field("hobbs_seconds", &ApuMetadata::hobbs_seconds),
                                   field("active_faults", &ApuMetadata::active_faults));
}

struct IsiMetadata {
  // Kept as text, so leading zeros and letters survive.
  std::string serial;
  double run_time_seconds = 0;
  friend bool operator==(const IsiMetadata&, const IsiMetadata&) = default;
};
constexpr auto json_record(json::tag_t<IsiMetadata>) {
  using json::field;
  return json::record<IsiMetadata>("IsiMetadata", field("serial", &IsiMetadata::serial),
                                   field("run_time_seconds", &IsiMetadata::run_time_seconds));
}

struct FmcMetadata {
  // An 8-bit integer is a character type to C++ streams; convert it to a wider integer before
  // printing, or 65 comes out as "A".
  std::uint8_t source = 0;
  std::string airac;
  double fuel_kg = 0;
  GeoPos pos;
  std::string origin;
  // Empty means that no weight is known, which differs from a weight of 0. Check for a value
  // before doing arithmetic with it.
  std::optional<double> bow_kg;
  // Uses the same row type as the finished flights of the log, so its fuel members are in pounds
  // although the members around it are in kilograms.
  std::optional<FlightLogRow> current_flight;
  double real_time_utc = 0;
  friend bool operator==(const FmcMetadata&, const FmcMetadata&) = default;
};
constexpr auto json_record(json::tag_t<FmcMetadata>) {
  using json::field;
  using R = FmcMetadata;
  return json::record<R>("FmcMetadata", field("source", &R::source), field("airac", &R::airac),
                         field("fuel_kg", &R::fuel_kg), field("pos", &R::pos),
                         field("origin", &R::origin), field("bow_kg", &R::bow_kg),
                         field("current_flight", &R::current_flight),
                         field("real_time_utc", &R::real_time_utc));
}

struct ChronoMetadata {
  double utc_time = 0;
  friend bool operator==(const ChronoMetadata&, const ChronoMetadata&) = default;
};
constexpr auto json_record(json::tag_t<ChronoMetadata>) {
  using json::field;
  return json::record<ChronoMetadata>("ChronoMetadata",
                                      field("utc_time", &ChronoMetadata::utc_time));
}

struct StateMetadata {
  std::optional<double> abus_uptime_seconds;
  std::optional<double> payload_kg;
  std::optional<GeoPos> geo;
  std::optional<double> hdg_deg;
  // Three outcomes: no value, false and true. Testing the optional itself in a condition tells
  // only whether a value is present, so an engaged false passes that test; read the value as well.
  std::optional<bool> takeoff_state;
  std::optional<bool> landing_state;
  std::vector<std::string> active_failures;
  std::uint64_t key_count = 0;
  friend bool operator==(const StateMetadata&, const StateMetadata&) = default;
};
constexpr auto json_record(json::tag_t<StateMetadata>) {
  using json::field;
  using R = StateMetadata;
  // active_failures is the one field of the metadata records marked defaulted(). The optional
  // members carry no such mark.
  return json::record<R>("StateMetadata", field("abus_uptime_seconds", &R::abus_uptime_seconds),
                         field("payload_kg", &R::payload_kg), field("geo", &R::geo),
                         field("hdg_deg", &R::hdg_deg), field("takeoff_state", &R::takeoff_state),
                         field("landing_state", &R::landing_state),
                         field("active_failures", &R::active_failures).defaulted(),
                         field("key_count", &R::key_count));
}

struct AirframeMetadata {
  std::string uuid;
  std::string reg;
  std::int64_t msn = 0;
  std::string cl650_version;
  std::int64_t last_saved_utc = 0;
  ParkingState parking;
  // State 0 is the latest state. The position is a plain value, so 0/0 cannot be told apart from
  // one never filled in, whereas the heading beside it can be absent.
  GeoPos state0_pos;
  std::optional<double> state0_hdg_deg;
  // Each optional section separates "no such data" from a section whose numbers happen to be 0.
  // Check it before use.
  std::optional<ApuMetadata> apu;
  std::optional<IsiMetadata> isi;
  std::optional<FmcMetadata> fmc;
  // A plain list: an empty one does not tell whether there was no log or a log without flights.
  std::vector<FlightLogRow> flights;
  std::optional<ChronoMetadata> chrono;
  std::optional<StateMetadata> state;
  // Part of the record, so it travels in the JSON and counts in operator==: two records that
  // differ only in a warning are unequal.
  std::vector<std::string> warnings;
  friend bool operator==(const AirframeMetadata&, const AirframeMetadata&) = default;
};
// GeoPos and ParkingState are only aliases in this namespace; their json_record overloads live in
// tdw::registry, beside the types.
constexpr auto json_record(json::tag_t<AirframeMetadata>) {
  using json::field;
  using R = AirframeMetadata;
  return json::record<R>(
      "AirframeMetadata", field("uuid", &R::uuid), field("reg", &R::reg), field("msn", &R::msn),
      field("cl650_version", &R::cl650_version), field("last_saved_utc", &R::last_saved_utc),
      field("parking", &R::parking), field("state0_pos", &R::state0_pos),
      field("state0_hdg_deg", &R::state0_hdg_deg), field("apu", &R::apu), field("isi", &R::isi),
      field("fmc", &R::fmc), field("flights", &R::flights), field("chrono", &R::chrono),
      field("state", &R::state), field("warnings", &R::warnings));
}

[[nodiscard]] std::string serialize_metadata_compact(const AirframeMetadata& metadata);
// Two-space indent, no line feed after the closing brace.
[[nodiscard]] std::string serialize_metadata_pretty(const AirframeMetadata& metadata);
// The record owns its strings, so `text` need not outlive the call.
[[nodiscard]] json::Result<AirframeMetadata> deserialize_metadata(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Reading an airframe folder.

// 24 characters, each 0-9 or a-f.
[[nodiscard]] bool is_uuid(std::string_view text) noexcept;

// The state file of a saved state, relative to the airframe folder: state.bin for the latest
// state, states/<name>/state.bin for any other.
[[nodiscard]] std::filesystem::path state_file(std::string_view state_name);

// Each kind owns its paths and strings, so an error can be kept after the reader's inputs are
// gone. A new kind must be added to the variant and be handled wherever the variant is visited.
struct MetadataError {
  struct FolderMissing {
    std::filesystem::path folder;
  };
  struct Io {
    std::filesystem::path path;
    std::string text;
  };
  struct MissingKey {
    std::filesystem::path path;
    std::string key;
  };
  struct BadValue {
    std::filesystem::path path;
    std::string key;
    std::string value;
  };
  struct NoLatestState {
    std::string uuid;
  };
  std::variant<conf::ConfError, FolderMissing, Io, MissingKey, BadValue, NoLatestState> kind;

  [[nodiscard]] std::string message() const;
  // Flattens the error to its text. A caller that acts on the kind must look at `kind` before
  // converting.
  [[nodiscard]] Error to_error() const { return Error(message()); }
};

[[nodiscard]] std::string fmt_metadata_error(const MetadataError& error);

// Testing a result in a condition tells only that no error occurred. For is_file a path that does
// not exist is a success holding false, so the bool must be read out as well.
template <class T>
using MetadataResult = std::expected<T, MetadataError>;

// Reads the folder <airframes_folder>/<block.uuid> into its metadata.
[[nodiscard]] MetadataResult<AirframeMetadata> read_airframe_folder(
    const std::filesystem::path& airframes_folder, const registry::RegistryBlock& block);

// A regular file (following symbolic links)? A path that does not exist or is no regular file
// gives false; other failures an Io error.
[[nodiscard]] MetadataResult<bool> is_file(const std::filesystem::path& path);
[[nodiscard]] MetadataResult<double> require_f64(const conf::ConfMap& map,
                                                 const std::filesystem::path& file,
                                                 std::string_view key);
// Two layers: the outer one tells whether reading failed, the inner one whether there is a record.
// Check both before reaching the record; read_chrono and read_fmc have the same shape.
[[nodiscard]] MetadataResult<std::optional<IsiMetadata>> read_isi(const std::filesystem::path& nvram);
[[nodiscard]] MetadataResult<std::optional<ChronoMetadata>> read_chrono(
    const std::filesystem::path& nvram);
// `warnings` is a second way out beside the error: text can be reported there while the call still
// succeeds. It has the type of AirframeMetadata::warnings.
[[nodiscard]] MetadataResult<std::optional<FmcMetadata>> read_fmc(
    const std::filesystem::path& nvram, std::vector<std::string>& warnings);

// ---------------------------------------------------------------------------------------------
// FMC flight logs.

inline constexpr std::string_view flight_log_header =
    "#TakeoffDateUTC,TakeoffTimeUTC,TakeoffArpt,TakeoffLat,TakeoffLon,FuelTakeoffLB,EnrouteTime,"
    "FuelUsedLB,LandingDateUTC,LandingTimeUTC,LandingArpt,LandingLat,LandingLon,AirDistNM,"
    "GndDistNM,AvgKTAS,AvgKTGS";

// "flight log line {line}: {message}"
struct FlightLogParseError {
  std::size_t line = 0;
  std::string text;
  [[nodiscard]] std::string message() const;
};

// "{path}: {message}"
struct FlightLogError {
  std::filesystem::path path;
  std::string text;
  [[nodiscard]] std::string message() const;
};

// Gives either the rows or an error, so on failure no partial list is available.
[[nodiscard]] std::expected<std::vector<FlightLogRow>, FlightLogError> parse_flight_log(
    const std::filesystem::path& path);
// Works on text alone and knows no path, hence an error type of its own.
[[nodiscard]] std::expected<std::vector<FlightLogRow>, FlightLogParseError> parse_flight_log_text(
    std::string_view text);
// One list without repeated flights (the first one met wins), ordered by take-off time, then
// take-off airport, then landing airport.
[[nodiscard]] std::vector<FlightLogRow> merge_flight_logs(
    const std::vector<std::vector<FlightLogRow>>& logs);

// The column parsers fail with a bare string, having neither line number nor path to report. The
// result is in epoch seconds: one minute past midnight UTC on 2 January 1970 is 86400 + 60 =
// 86460.
[[nodiscard]] std::expected<std::int64_t, std::string> parse_log_date_time(std::string_view date,
                                                                          std::string_view time);
// Both parameters have the same type, so swapped arguments compile without complaint: the column's
// text comes first, its name second.
[[nodiscard]] std::expected<std::int64_t, std::string> parse_log_integer(std::string_view column,
                                                                        std::string_view name);
[[nodiscard]] std::expected<std::int64_t, std::string> parse_log_rounded(std::string_view column,
                                                                        std::string_view name);

}  // namespace tdw::metadata
