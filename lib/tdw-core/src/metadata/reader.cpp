/*
 * Builds an AirframeMetadata from a registry block and the files in that airframe's folder.
 * read_airframe_folder drives the work: it checks the folder, takes identity, position and save
 * time from the block's latest state, then reads state.bin, the flight logs and the avionics
 * files. An absent file leaves its part empty, while a present one that cannot be read or lacks a
 * required key ends the whole call with a MetadataError. Flight logs are the exception: one that
 * fails to read or parse only adds a warning. The remaining functions turn errors into text and
 * the record to and from JSON.
 */
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "tdw/metadata.hpp"
#include "tdw/util.hpp"

namespace tdw::metadata {
namespace {

using conf::ConfMap;
namespace fs = std::filesystem;

// `kind` must be one of the alternatives that MetadataError holds. The result converts to any
// MetadataResult, whatever its value type.
template <class T>
std::unexpected<MetadataError> meta_fail(T kind) {
  return std::unexpected(MetadataError{std::move(kind)});
}

// A text value that reads as a finite number.
std::optional<double> usable(const ConfMap& map, std::string_view key) {
  // An absent key and an unusable number both give nullopt, so optional readings drop out without
  // an error.
  auto v = conf::get_f64(map, key);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// The match is exact and case-sensitive: "True" or "on" counts as false.
bool true_text(const conf::Value& v) {
  return v.is_text() && (v.text == "1" || v.text == "yes" || v.text == "true");
}

MetadataResult<ConfMap> read_conf(const fs::path& path) {
  auto map = conf::read_file(path);
  if (!map) return meta_fail(std::move(map.error()));
  return std::move(*map);
}

// Nothing here can fail the read: each reading that is absent or unusable is left empty.
StateMetadata state_readings(const ConfMap& map) {
  StateMetadata s;
  for (const auto& key : conf::keys_with_prefix(map, "abus/")) {
    if (!key.ends_with("/abus_uptime")) continue;
    // Several abus entries may carry an uptime; the highest wins, so 100 and 250 give 250.
    if (auto v = usable(map, key)) s.abus_uptime_seconds = s.abus_uptime_seconds ? std::max(*s.abus_uptime_seconds, *v) : *v;
  }
  s.payload_kg = usable(map, "phys/payload");
  auto lat = usable(map, "phys/geo/lat");
  auto lon = usable(map, "phys/geo/lon");
  auto elev = usable(map, "phys/geo/elev");
  // A position needs all three values; with one missing, none is stored.
  if (lat && lon && elev) s.geo = GeoPos{*lat, *lon, *elev};
  // The range is half open: 359.9 is kept, but 360 is dropped, not turned into 0.
  if (auto h = usable(map, "phys/local/hdgt"); h && *h >= 0 && *h < 360) s.hdg_deg = *h;
  s.takeoff_state = conf::get_bool(map, "afm_mgr/takeoff_state");
  s.landing_state = conf::get_bool(map, "afm_mgr/landing_state");
  for (const auto& key : conf::keys_with_prefix(map, "libfail/")) {
    if (!key.ends_with("/state") || !true_text(map.at(key))) continue;
    // Cuts the key down to the failure's name: "libfail/a/b/state" gives "a/b". The loop also
    // removes a repeated "/state" ending.
    std::string_view name = std::string_view(key).substr(std::string_view("libfail/").size());
    while (name.ends_with("/state")) name.remove_suffix(std::string_view("/state").size());
    s.active_failures.emplace_back(name);
  }
  // Sorted so that the list does not depend on the order in which the keys were returned.
  std::sort(s.active_failures.begin(), s.active_failures.end());
  s.key_count = map.size();
  return s;
}

// A key that exists but does not hold text is reported as missing too.
MetadataResult<std::string> require_text(const ConfMap& map, const fs::path& file, std::string_view key) {
  const conf::Value* v = conf::get(map, key);
  if (!v || !v->is_text()) return meta_fail(MetadataError::MissingKey{file, std::string(key)});
  return v->text;
}

// Declares `var` or returns the error from the enclosing function. Only the error is passed on, so
// the value types of `expr` and the function may differ.
#define TDW_META(var, expr)                                         \
  auto var##_r = (expr);                                            \
  if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)

// The two layers mean different things: an empty optional says there is no file, an error says the
// file is there but could not be used.
MetadataResult<std::optional<ApuMetadata>> read_apu(const fs::path& file) {
  TDW_META(present, is_file(file));
  if (!present) return std::optional<ApuMetadata>{};
  TDW_META(map, read_conf(file));
  ApuMetadata apu;
  for (const auto& key : conf::keys_with_prefix(map, "fault/"))
    if (true_text(map.at(key))) apu.active_faults.push_back(key.substr(std::string_view("fault/").size()));
  // Required once the file exists: without it the whole APU part fails, faults included.
  TDW_META(hobbs, require_f64(map, file, "hobbs"));
  apu.hobbs_seconds = hobbs;
  return std::optional<ApuMetadata>{std::move(apu)};
}

}  // namespace

std::string MetadataError::message() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, conf::ConfError>) {
          return k.message();
        } else if constexpr (std::is_same_v<K, FolderMissing>) {
          return fmt::format("airframe folder {} is missing", k.folder.string());
        } else if constexpr (std::is_same_v<K, Io>) {
          return fmt::format("{}: {}", k.path.string(), k.text);
        } else if constexpr (std::is_same_v<K, MissingKey>) {
          return fmt::format("{}: missing key {}", k.path.string(), k.key);
        } else if constexpr (std::is_same_v<K, BadValue>) {
          return fmt::format("{}: bad value for {}: {}", k.path.string(), k.key, util::quoted(k.value));
        } else {
          // The last branch takes whatever kind the tests above leave, here NoLatestState. A new
          // kind needs its own branch, or it lands here and must have a `uuid` to compile.
          return fmt::format("airframe {}: the registry block has no latest state", k.uuid);
        }
      },
      kind);
}

std::string fmt_metadata_error(const MetadataError& error) { return error.message(); }

std::string serialize_metadata_compact(const AirframeMetadata& metadata) { return json::write_compact(metadata); }

std::string serialize_metadata_pretty(const AirframeMetadata& metadata) { return json::write_pretty(metadata); }

json::Result<AirframeMetadata> deserialize_metadata(std::string_view text) { return json::read<AirframeMetadata>(text); }

// Only a missing path, or a parent that is not a folder, counts as absent. Other failures, such as
// denied permission, are errors, so that an unreadable file is not taken for one that does not
// exist. A folder at the path gives false.
MetadataResult<bool> is_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return meta_fail(MetadataError::Io{path, os_error_text(errno)});
  }
  return S_ISREG(st.st_mode);
}

// Tells two cases apart: no text under the key is MissingKey, while text without a finite number
// is BadValue and carries that text.
MetadataResult<double> require_f64(const ConfMap& map, const fs::path& file, std::string_view key) {
  const conf::Value* v = conf::get(map, key);
  if (!v || !v->is_text()) return meta_fail(MetadataError::MissingKey{file, std::string(key)});
  auto n = conf::leading_f64(v->text);
  if (!n || !std::isfinite(*n)) return meta_fail(MetadataError::BadValue{file, std::string(key), v->text});
  return *n;
}

MetadataResult<std::optional<IsiMetadata>> read_isi(const fs::path& nvram) {
  const fs::path file = nvram / "ISI.nvram";
  TDW_META(present, is_file(file));
  if (!present) return std::optional<IsiMetadata>{};
  TDW_META(map, read_conf(file));
  TDW_META(serial, require_text(map, file, "sn"));
  TDW_META(run_time, require_f64(map, file, "run_time"));
  return std::optional<IsiMetadata>{IsiMetadata{std::move(serial), run_time}};
}

MetadataResult<std::optional<ChronoMetadata>> read_chrono(const fs::path& nvram) {
  const fs::path file = nvram / "CHRONO.nvram";
  TDW_META(present, is_file(file));
  if (!present) return std::optional<ChronoMetadata>{};
  TDW_META(map, read_conf(file));
  TDW_META(utc, require_f64(map, file, "utc_time"));
  return std::optional<ChronoMetadata>{ChronoMetadata{utc}};
}

// Uses the first of FMC_1 to FMC_3 that exists and never looks at the later ones. If that file
// lacks a required key, the call fails without trying the next.
MetadataResult<std::optional<FmcMetadata>> read_fmc(const fs::path& nvram, std::vector<std::string>& warnings) {
  for (std::uint8_t n = 1; n <= 3; ++n) {
    const fs::path file = nvram / fmt::format("FMC_{}.nvram", n);
    TDW_META(present, is_file(file));
    if (!present) continue;
    TDW_META(map, read_conf(file));
    FmcMetadata fmc;
    fmc.source = n;
    // The current flight is optional: absent or blank text leaves it empty, and text that does not
    // parse adds a warning instead of failing the airframe. With several rows, the last one is
    // taken.
    if (const conf::Value* cur = conf::get(map, "flt_log/cur"); cur && cur->is_text()) {
      const std::string_view text = util::trim_unicode(cur->text);
      if (!text.empty()) {
        auto rows = parse_flight_log_text(text);
        if (rows) {
          if (!rows->empty()) fmc.current_flight = rows->back();
        } else {
          warnings.push_back(fmt::format("{}: flt_log/cur skipped: {}", file.string(), rows.error().message()));
        }
      }
    }
    TDW_META(airac, require_text(map, file, "db_mgr/active"));
    TDW_META(fuel, require_f64(map, file, "fuel"));
    TDW_META(lat, require_f64(map, file, "pos/lat"));
    TDW_META(lon, require_f64(map, file, "pos/lon"));
    TDW_META(elev, require_f64(map, file, "pos/elev"));
    fmc.airac = std::move(airac);
    fmc.fuel_kg = fuel;
    fmc.pos = GeoPos{lat, lon, elev};
    // Origin and `bow` may be absent, unlike the values around them, which end the read when
    // missing.
    if (const conf::Value* origin = conf::get(map, "pos/origin"); origin && origin->is_text()) fmc.origin = origin->text;
    fmc.bow_kg = usable(map, "defaults/bow");
    TDW_META(real_t, require_f64(map, file, "real_t"));
    fmc.real_time_utc = real_t;
    return std::optional<FmcMetadata>{std::move(fmc)};
  }
  return std::optional<FmcMetadata>{};
}

MetadataResult<AirframeMetadata> read_airframe_folder(const fs::path& airframes_folder, const registry::RegistryBlock& block) {
  const fs::path folder = airframes_folder / block.uuid;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return meta_fail(MetadataError::FolderMissing{folder});
    return meta_fail(MetadataError::Io{folder, os_error_text(errno)});
  }
  if (!S_ISDIR(st.st_mode)) return meta_fail(MetadataError::FolderMissing{folder});

  // Checked before any file is opened, as the version, save time, parking and position below all
  // come from this entry.
  const auto latest = std::find_if(block.states.begin(), block.states.end(),
                                   [](const registry::StateEntry& s) { return s.name == registry::latest_state_name; });
  if (latest == block.states.end()) return meta_fail(MetadataError::NoLatestState{block.uuid});

  AirframeMetadata md;
  md.uuid = block.uuid;
  md.reg = block.reg;
  md.msn = block.msn;
  md.cl650_version = latest->version;
  md.last_saved_utc = latest->created;
  md.parking = ParkingState{latest->on_gnd, latest->parked};
  md.state0_pos = latest->pos;

  const fs::path state_bin = folder / "state.bin";
  TDW_META(has_state, is_file(state_bin));
  if (has_state) {
    TDW_META(map, read_conf(state_bin));
    md.state = state_readings(map);
    // Copied from the state file, since the other state0 value comes from the registry block; it
    // stays empty without a state.bin.
    md.state0_hdg_deg = md.state->hdg_deg;
  }

  const fs::path nvram = folder / "avionics" / "nvram";
  std::vector<std::vector<FlightLogRow>> logs;
  // A missing or bad log does not stop the others: with FMC_2 broken, the rows of 1 and 3 are
  // still used. Only a failure to examine the path itself ends the call.
  for (int n = 1; n <= 3; ++n) {
    const fs::path log = nvram / fmt::format("FMC_{}_flt_log.csv", n);
    TDW_META(present, is_file(log));
    if (!present) continue;
    auto rows = parse_flight_log(log);
    if (rows) {
      logs.push_back(std::move(*rows));
    } else {
      md.warnings.push_back(rows.error().message());
    }
  }

  TDW_META(apu, read_apu(folder / "abus" / "nvram" / "APU_ECU_0.nvram"));
  md.apu = std::move(apu);
  TDW_META(isi, read_isi(nvram));
  md.isi = std::move(isi);
  // Gets the same warnings list, so its entries follow those of the flight logs.
  TDW_META(fmc, read_fmc(nvram, md.warnings));
  md.fmc = std::move(fmc);
  // `logs` was filled in FMC order, so a flight recorded by units 1 and 2 appears once, with the
  // row from unit 1.
  md.flights = merge_flight_logs(logs);
  TDW_META(chrono, read_chrono(nvram));
  md.chrono = chrono;
  return md;
}

}  // namespace tdw::metadata
