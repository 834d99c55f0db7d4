// The add-on's airframe database `airframe.db`: one block of keys per airframe under
// "airframe/{n}/" and the last-used block number `last_afm`. The block as a record, its JSON form
// (the package member registry-block.json), reading and checking the database, and installing a
// block or marking the last used airframe with an atomic, verified replacement of the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tdw/conf.hpp"
#include "tdw/fs.hpp"
#include "tdw/json.hpp"

namespace tdw::registry {

// A position; `elev` is carried unchanged from the file it came from.
struct GeoPos {
  double lat = 0;
  double lon = 0;
  double elev = 0;
  friend bool operator==(const GeoPos&, const GeoPos&) = default;
};
constexpr auto json_record(json::tag_t<GeoPos>) {
  using json::field;
  return json::record<GeoPos>("GeoPos", field("lat", &GeoPos::lat), field("lon", &GeoPos::lon),
                              field("elev", &GeoPos::elev));
}

struct ParkingState {
  bool on_gnd = false;
  bool parked = false;
  friend bool operator==(const ParkingState&, const ParkingState&) = default;
};
constexpr auto json_record(json::tag_t<ParkingState>) {
  using json::field;
  return json::record<ParkingState>("ParkingState", field("on_gnd", &ParkingState::on_gnd),
                                    field("parked", &ParkingState::parked));
}


// Name of state 0 of every airframe.
inline constexpr std::string_view latest_state_name = "<latest state>";

struct Color {
  std::optional<double> r;
  std::optional<double> g;
  std::optional<double> b;
  friend bool operator==(const Color&, const Color&) = default;
};
constexpr auto json_record(json::tag_t<Color>) {
  using json::field;
  return json::record<Color>("Color", field("r", &Color::r), field("g", &Color::g),
                             field("b", &Color::b));
}

struct PlacardText {
  std::uint32_t index = 0;
  std::string name;
  double fontsz = 0;
  double x = 0;
  double y = 0;
  friend bool operator==(const PlacardText&, const PlacardText&) = default;
};
constexpr auto json_record(json::tag_t<PlacardText>) {
  using json::field;
  return json::record<PlacardText>("PlacardText", field("index", &PlacardText::index),
                                   field("name", &PlacardText::name),
                                   field("fontsz", &PlacardText::fontsz),
                                   field("x", &PlacardText::x), field("y", &PlacardText::y));
}

struct Placard {
  std::int64_t pos = 0;
  Color bg_color;
  Color text_bg_color;
  Color text_color;
  std::vector<PlacardText> texts;
  friend bool operator==(const Placard&, const Placard&) = default;
};
constexpr auto json_record(json::tag_t<Placard>) {
  using json::field;
  return json::record<Placard>("Placard", field("pos", &Placard::pos),
                               field("bg_color", &Placard::bg_color),
                               field("text_bg_color", &Placard::text_bg_color),
                               field("text_color", &Placard::text_color),
                               field("texts", &Placard::texts));
}

struct StateEntry {
  std::uint32_t index = 0;
  std::string name;
  std::int64_t created = 0;
  std::string version;
  bool on_gnd = false;
  bool parked = false;
  double ias = 0;
  double mach = 0;
  GeoPos pos;
  friend bool operator==(const StateEntry&, const StateEntry&) = default;
};
constexpr auto json_record(json::tag_t<StateEntry>) {
  using json::field;
  return json::record<StateEntry>(
      "StateEntry", field("index", &StateEntry::index), field("name", &StateEntry::name),
      field("created", &StateEntry::created), field("version", &StateEntry::version),
      field("on_gnd", &StateEntry::on_gnd), field("parked", &StateEntry::parked),
      field("ias", &StateEntry::ias), field("mach", &StateEntry::mach),
      field("pos", &StateEntry::pos));
}

// One airframe's block of the database.
struct RegistryBlock {
  std::string uuid;
  std::string reg;
  std::int64_t msn = 0;
  std::string selcal;
  std::string livery;
  Placard placard;
  std::vector<StateEntry> states;
  friend bool operator==(const RegistryBlock&, const RegistryBlock&) = default;
};
constexpr auto json_record(json::tag_t<RegistryBlock>) {
  using json::field;
  return json::record<RegistryBlock>(
      "RegistryBlock", field("uuid", &RegistryBlock::uuid), field("reg", &RegistryBlock::reg),
      field("msn", &RegistryBlock::msn), field("selcal", &RegistryBlock::selcal),
      field("livery", &RegistryBlock::livery), field("placard", &RegistryBlock::placard),
      field("states", &RegistryBlock::states));
}

// registry-block.json: pretty JSON followed by one line feed.
[[nodiscard]] std::string serialize_registry_block(const RegistryBlock& block);
[[nodiscard]] json::Result<RegistryBlock> deserialize_registry_block(std::string_view bytes);

// ---------------------------------------------------------------------------------------------
// Reading.

// The blocks in number order and the last-used block number.
struct Registry {
  std::vector<RegistryBlock> blocks;
  std::optional<std::uint32_t> last_afm;
  friend bool operator==(const Registry&, const Registry&) = default;
};

struct ReadError {
  struct MissingKey {
    std::string key;
  };
  struct BadValue {
    std::string key;
    std::string value;
  };
  struct InvalidUuid {
    std::uint32_t block;
    std::string uuid;
  };
  struct DuplicateUuid {
    std::string uuid;
  };
  struct NotDense {
    std::string what;  // "airframe" or "airframe/{n}/state"
    std::vector<std::uint32_t> found;
  };
  struct StateZeroNotLatest {
    std::uint32_t block;
  };
  std::variant<conf::ConfError, MissingKey, BadValue, InvalidUuid, DuplicateUuid, NotDense,
               StateZeroNotLatest>
      kind;

  [[nodiscard]] std::string message() const;
};

[[nodiscard]] std::string fmt_read_error(const ReadError& error);

template <class T>
using ReadResult = std::expected<T, ReadError>;

// The airframes folder of the first installation whose airframes folder holds airframe.db as a
// regular file.
[[nodiscard]] std::optional<std::filesystem::path> airframe_db_path(
    const std::vector<std::filesystem::path>& installations);

[[nodiscard]] ReadResult<Registry> read_airframe_db(const std::filesystem::path& path);
[[nodiscard]] ReadResult<Registry> parse_airframe_db(std::string_view text);
[[nodiscard]] ReadResult<Registry> read_blocks(const conf::ConfMap& map);

// The distinct numbers n, ascending, for which a key is `prefix` + n followed by "/" or nothing
// (n in canonical decimal form: no sign, no leading zero).
[[nodiscard]] std::vector<std::uint32_t> indices_under(const conf::ConfMap& map,
                                                       std::string_view prefix);

// ---------------------------------------------------------------------------------------------
// Writing.

struct InstallOutcome {
  std::uint32_t block_index = 0;
  bool replaced = false;
  Registry registry;  // as read back from what was written
};

struct WriteError {
  struct Io {
    std::filesystem::path path;
    std::string text;  // the system's text
  };
  struct Invalid {
    std::string message;
  };
  struct ReadBackDiffers {
    std::filesystem::path path;
  };
  using Kind = std::variant<ReadError, Io, conf::InvalidKey, Invalid, ReadBackDiffers>;
  template <class K>
    requires std::constructible_from<Kind, K>
  WriteError(K k) : kind(std::move(k)) {}  // NOLINT: every kind is a write error

  Kind kind;
  // Set when a failure after the new file was in place was answered by putting the previous
  // database text back; `restore_error` tells why that failed, if it did.
  bool restored = false;
  std::string restore_error;

  [[nodiscard]] std::string message() const;
};

[[nodiscard]] std::string fmt_write_error(const WriteError& error);

template <class T>
using WriteResult = std::expected<T, WriteError>;

// Writes `block` into the database at `db_path` under the number of the block with the same uuid
// or a new one; with `airframe_folder`, only states whose state file exists there are kept.
[[nodiscard]] WriteResult<InstallOutcome> install_block(
    const std::filesystem::path& db_path, const RegistryBlock& block,
    const std::optional<std::filesystem::path>& airframe_folder, bool set_last_used);

// An install's new airframe database, written in full and flushed beside the database under the
// name `package::temp_folder` (the airframe folder, "db", or "dbnew" when there is no airframe
// folder yet) and locked, but not yet in place. Its
// rename over the database is the moment the install happens: until then the recovery of an
// interrupted install puts the previous airframe folder back. Unless committed or kept, the file
// is removed when the object goes.
class StagedInstall {
 public:
  StagedInstall() = default;
  ~StagedInstall();
  StagedInstall(StagedInstall&& other) noexcept;
  StagedInstall& operator=(StagedInstall&& other) noexcept;
  StagedInstall(const StagedInstall&) = delete;
  StagedInstall& operator=(const StagedInstall&) = delete;

  [[nodiscard]] const std::filesystem::path& file() const noexcept { return file_; }
  // Leaves the file for the recovery of the next start (an undo that failed half-way).
  void keep() noexcept;

 private:
  friend WriteResult<StagedInstall> stage_install(const std::filesystem::path&,
                                                  const RegistryBlock&,
                                                  const std::filesystem::path&,
                                                  const std::filesystem::path&, bool);
  friend WriteResult<InstallOutcome> commit_install(StagedInstall&);
  void discard() noexcept;
  void mark_uncommitted(const std::filesystem::path& file) noexcept;

  std::filesystem::path db_path_;
  std::filesystem::path file_;
  fs::OwnerLock lock_;
  std::string previous_;
  std::string text_;
  InstallOutcome outcome_;
};

// The process id in the name of a temporary database of a plain write (".tdw-tmp-{pid}-{n}-{ns}"),
// or none for any other name.
[[nodiscard]] std::optional<long> temp_file_pid(std::string_view name);

// install_block in two steps. `stage_install` reads the database and writes the new one beside
// it, keeping the states whose state file exists in `contents` (the airframe's new files, still
// under their staging name; `airframe_folder` is where they go and must be named after the uuid).
// `commit_install` renames it over the database and reads it back; a failure after the rename puts
// the previous database back.
[[nodiscard]] WriteResult<StagedInstall> stage_install(const std::filesystem::path& db_path,
                                                       const RegistryBlock& block,
                                                       const std::filesystem::path& airframe_folder,
                                                       const std::filesystem::path& contents,
                                                       bool set_last_used);
[[nodiscard]] WriteResult<InstallOutcome> commit_install(StagedInstall& staged);

// Marks the block with `uuid` as the last used one; none when no block carries it (nothing is
// written then).
[[nodiscard]] WriteResult<std::optional<std::uint32_t>> set_last_used(
    const std::filesystem::path& db_path, std::string_view uuid);

[[nodiscard]] WriteResult<void> validate_block(const RegistryBlock& block);
[[nodiscard]] WriteResult<RegistryBlock> prepare_block(
    const RegistryBlock& block, const std::optional<std::filesystem::path>& airframe_folder);
[[nodiscard]] std::optional<std::uint32_t> find_index(const conf::ConfMap& map,
                                                      std::string_view uuid);
[[nodiscard]] WriteResult<void> write_block(conf::ConfMap& map, std::uint32_t block_index,
                                            const RegistryBlock& block);
void remove_block(conf::ConfMap& map, std::uint32_t block_index);
// Renders the map with the header, replaces the file through a temporary file in its folder and
// reads it back; gives the text written.
[[nodiscard]] WriteResult<std::string> write_atomic(const std::filesystem::path& db_path,
                                                    const conf::ConfMap& map);

// Numbers as the database stores them: fixed-point with twelve digits, and the compact form of
// placard line numbers (whole values below 1e15 as integers).
[[nodiscard]] std::string fixed12(double value);
[[nodiscard]] std::string compact_number(double value);

}  // namespace tdw::registry
