// The airframe metadata record and the reader that builds it from an airframe folder.
#include "tdw/metadata.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>

#include "support/temp_dir.hpp"

namespace tdw::metadata {
namespace {

namespace fs = std::filesystem;

// 24 lower-case hex digits, the form is_uuid accepts. It serves both as the folder name under
// airframes_ and as the uuid in the registry block, and the reader finds the folder through that
// match.
const std::string kUuid = "0123456789abcdef01234567";

// Compresses text in a single deflate call. Adding 16 to MAX_WBITS asks zlib for a gzip header and
// trailer in place of its own wrapper.
std::string gzip(std::string_view text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound needs the stream already set up by deflateInit2. A buffer of at least that size
  // lets one call with Z_FINISH reach Z_STREAM_END; a smaller one could stop early with Z_OK.
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts the buffer to the bytes written, so that no zero padding follows the gzip trailer.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Replaces a file that is already there, which lets a test call build_full and then spoil single
// files. The stream is a temporary, so it is flushed and closed before the function returns.
// Binary mode keeps the \r\n endings and raw bytes as given.
void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A configuration file from key and value pairs, in the add-on's line forms.
void write_conf(const fs::path& p, std::initializer_list<std::pair<std::string, std::string>> entries,
                bool gzipped = false) {
  conf::ConfMap map;
  // A pair that conf::set_string refuses fails the test here, not later as a puzzling reader
  // error.
  for (const auto& [k, v] : entries) EXPECT_TRUE(conf::set_string(map, k, v));
  const std::string text = conf::write(map, true);
  write_file(p, gzipped ? gzip(text) : text);
}

// Held as a std::string so that the tests can build logs with +.
const std::string fmc_log_header(flight_log_header);
// One row of 17 columns, the count the log reader demands. Take-off at 10:00 and landing at 11:30
// share the date, so the date alone orders the rows; the fuel figure is what the tests use to tell
// rows apart.
std::string log_line(const std::string& date, const std::string& from, const std::string& to, const std::string& fuel) {
  return date + ",10:00," + from + ",40.5,-73.5,12000,1:30," + fuel + "," + date + ",11:30," + to + ",42.5,-71.0,187,180,420,400";
}

// The latest state sits in the middle, at index 1, so a reader that took the first or last entry
// would give the wrong version and time: 1.9.2 and 50 or 40 instead of 1.9.3 and 1700000000. The
// Failures test erases that index to get a block without a latest state.
registry::RegistryBlock fixture_block() {
  registry::RegistryBlock b;
  b.uuid = kUuid;
  b.reg = "N650TW";
  b.msn = 6089;
  b.states = {
      registry::StateEntry{0, "Before taxi", 50, "1.9.2", false, false, 0, 0, {1, 2, 3}},
      registry::StateEntry{1, "<latest state>", 1700000000, "1.9.3", true, true, 0, 0, {47.5, 8.5, 400}},
      registry::StateEntry{2, "Cruise", 40, "1.9.2", false, false, 250, 0.78, {4, 5, 6}},
  };
  return b;
}

// Gives each test an airframe folder of its own and the paths into it. The members are public
// because the case tables hold lambdas that reach them through an AirframeFixture reference.
class AirframeFixture : public ::testing::Test {
 public:
  // The paths hang off the temporary folder, so tmp_ has to be set first. Only the nvram folder
  // chain is created, which is already enough for a successful read.
  void SetUp() override {
    tmp_.emplace("tdw-metadata");
    root_ = tmp_->path();
    airframes_ = root_ / "airframes";
    folder_ = airframes_ / kUuid;
    nvram_ = folder_ / "avionics" / "nvram";
    fs::create_directories(nvram_);
  }
  // May run twice in a row, since resetting an empty optional does nothing.
  void TearDown() override { tmp_.reset(); }

  // Every file a flown airframe holds.
  void build_full(bool gzipped_state) {
    // Real values mixed with near misses. Of the abus_uptime keys the highest number wins, 25 over
    // 10, while abus_uptime_total and "junk" are passed over. A failure counts when its key starts
    // with libfail/, ends in /state and holds a true word: "true", "1" and "yes" do, "0" and
    // "TRUE" do not, and bus/fault has the wrong ending. The doubled ending of gear/state/state
    // still gives "gear".
    write_conf(folder_ / "state.bin",
               {{"abus/1/abus_uptime", "10"},
                {"abus/2/abus_uptime", "25"},
                {"abus/3/abus_uptime_total", "999"},
                {"abus/4/abus_uptime", "junk"},
                {"phys/payload", "300.5kg"},
                {"phys/geo/lat", "47.5"},
                {"phys/geo/lon", "8.5"},
                {"phys/geo/elev", "400"},
                {"phys/local/hdgt", "123.5"},
                {"afm_mgr/takeoff_state", "1"},
                {"afm_mgr/landing_state", "no"},
                {"libfail/eng/1/state", "true"},
                {"libfail/apu/state", "1"},
                {"libfail/hyd/state", "0"},
                {"libfail/gear/state/state", "yes"},
                {"libfail/bus/fault", "true"},
                {"libfail/ice/state", "TRUE"}},
               gzipped_state);
    // These named states hold one key each. The record's state group must come from the top-level
    // state.bin, which the expected key_count of 17 shows.
    write_conf(folder_ / "states" / "Before taxi" / "state.bin", {{"a", "1"}});
    write_conf(folder_ / "states" / "Cruise" / "state.bin", {{"a", "1"}});
    // Active faults are listed without their fault/ prefix and in sorted order, so these keys give
    // egt and fire_det; overspeed is "0" and stays out.
    write_conf(folder_ / "abus" / "nvram" / "APU_ECU_0.nvram",
               {{"hobbs", "3600.5"}, {"fault/fire_det", "yes"}, {"fault/overspeed", "0"}, {"fault/egt", "true"}});
    // The blanks around the serial number are deliberate: the record keeps them as they are.
    write_conf(nvram_ / "ISI.nvram", {{"sn", " ISI 123 "}, {"run_time", "7200"}});
    write_conf(nvram_ / "CHRONO.nvram", {{"utc_time", "1700000123.5"}});
    // The text in flt_log/cur starts with blanks and a header line, and holds two flights. The
    // current flight is the last row, EGLL to LSZH.
    write_conf(nvram_ / "FMC_1.nvram", {{"db_mgr/active", "2401"},
                                        {"fuel", "2500"},
                                        {"pos/lat", "47.5"},
                                        {"pos/lon", "8.5"},
                                        {"pos/elev", "400"},
                                        {"pos/origin", "LSZH"},
                                        {"defaults/bow", "10000"},
                                        {"real_t", "1700000000"},
                                        {"flt_log/cur", "  " + fmc_log_header + "\n" + log_line("03/01/2024", "LSZH", "EGLL", "1") +
                                                            "\n" + log_line("03/02/2024", "EGLL", "LSZH", "2") + "\n"}});
    // Lacks nearly every required key, yet causes no error, because FMC 1 is present and is the
    // one used.
    write_conf(nvram_ / "FMC_2.nvram", {{"db_mgr/active", "other"}});
    // Three logs; the flight of 03/05 is in FMC 1's and FMC 2's (with a different fuel figure).
    write_file(nvram_ / "FMC_1_flt_log.csv", fmc_log_header + "\n" + log_line("03/05/2024", "KJFK", "KBOS", "100") + "\n" +
                                                 log_line("03/01/2024", "KBOS", "KJFK", "101") + "\n");
    // The \r\n line endings must read like plain \n.
    write_file(nvram_ / "FMC_2_flt_log.csv", fmc_log_header + "\r\n" + log_line("03/05/2024", "KJFK", "KBOS", "999") + "\r\n" +
                                                 log_line("03/09/2024", "KBOS", "KORD", "102") + "\r\n");
    // Starts with a UTF-8 byte order mark and has no header line; its single row must still be
    // read.
    write_file(nvram_ / "FMC_3_flt_log.csv", "\xEF\xBB\xBF" + log_line("03/07/2024", "KORD", "KJFK", "103") + "\n");
  }

  // Reads what is on disk at the moment of the call, so a test writes its files first.
  MetadataResult<AirframeMetadata> read() const { return read_airframe_folder(airframes_, fixture_block()); }

  // An optional, so that one test can drop the folder and make a new one between cases.
  std::optional<tdw::testing::TempDir> tmp_;
  fs::path root_, airframes_, folder_, nvram_;
};

// Takes one record through every form: from plain files, from a gzipped state.bin, and through
// both JSON forms, each of which must compare equal to the first.
TEST_F(AirframeFixture, FullFolder) {
  build_full(false);
  auto md = read();
  ASSERT_TRUE(md) << md.error().message();
  EXPECT_EQ(md->uuid, kUuid);
  EXPECT_EQ(md->reg, "N650TW");
  EXPECT_EQ(md->msn, 6089);
  // Version, save time, parking flags and state0_pos come from the latest state in the registry
  // block, not from files in the folder.
  EXPECT_EQ(md->cl650_version, "1.9.3");
  EXPECT_EQ(md->last_saved_utc, 1700000000);
  EXPECT_EQ(md->parking, (ParkingState{true, true}));
  EXPECT_EQ(md->state0_pos, (GeoPos{47.5, 8.5, 400}));
  // Unlike the position, the heading is taken from state.bin, so it is absent when that file is.
  EXPECT_EQ(md->state0_hdg_deg, 123.5);
  ASSERT_TRUE(md->state);
  EXPECT_EQ(md->state->abus_uptime_seconds, 25.0);
  EXPECT_EQ(md->state->payload_kg, 300.5);
  EXPECT_EQ(md->state->geo, (GeoPos{47.5, 8.5, 400}));
  EXPECT_EQ(md->state->hdg_deg, 123.5);
  EXPECT_EQ(md->state->takeoff_state, true);
  EXPECT_EQ(md->state->landing_state, false);
  EXPECT_EQ(md->state->active_failures, (std::vector<std::string>{"apu", "eng/1", "gear"}));
  // Counts every key in the file, including those the reader makes no use of.
  EXPECT_EQ(md->state->key_count, 17u);
  ASSERT_TRUE(md->apu);
  EXPECT_EQ(md->apu->hobbs_seconds, 3600.5);
  EXPECT_EQ(md->apu->active_faults, (std::vector<std::string>{"egt", "fire_det"}));
  ASSERT_TRUE(md->isi);
  EXPECT_EQ(md->isi->serial, " ISI 123 ");
  EXPECT_EQ(md->isi->run_time_seconds, 7200.0);
  ASSERT_TRUE(md->chrono);
  EXPECT_EQ(md->chrono->utc_time, 1700000123.5);
  ASSERT_TRUE(md->fmc);
  EXPECT_EQ(md->fmc->source, 1);
  EXPECT_EQ(md->fmc->airac, "2401");
  EXPECT_EQ(md->fmc->fuel_kg, 2500.0);
  EXPECT_EQ(md->fmc->pos, (GeoPos{47.5, 8.5, 400}));
  EXPECT_EQ(md->fmc->origin, "LSZH");
  EXPECT_EQ(md->fmc->bow_kg, 10000.0);
  EXPECT_EQ(md->fmc->real_time_utc, 1700000000.0);
  ASSERT_TRUE(md->fmc->current_flight);
  EXPECT_EQ(md->fmc->current_flight->takeoff_airport, "EGLL");
  // The three logs hold five rows, and the flight of 03/05 appears twice, which leaves four. The
  // two rows in flt_log/cur, with fuel 1 and 2, are not added to this list.
  ASSERT_EQ(md->flights.size(), 4u);
  std::vector<std::int64_t> fuel;
  for (const auto& f : md->flights) fuel.push_back(f.fuel_used_lb);
  EXPECT_EQ(fuel, (std::vector<std::int64_t>{101, 100, 103, 102}));  // by take-off time, FMC 1 wins
  EXPECT_TRUE(md->warnings.empty());

  // The gzipped saved state gives the same record.
  build_full(true);
  auto zipped = read();
  ASSERT_TRUE(zipped) << zipped.error().message();
  EXPECT_EQ(*zipped, *md);

  // Both JSON forms read back to the same record.
  const std::string pretty = serialize_metadata_pretty(*md);
  const std::string compact = serialize_metadata_compact(*md);
  EXPECT_EQ(compact.find_first_of(" \n"), compact.find(" ISI"));  // the only blank is in a value
  EXPECT_NE(pretty.back(), '\n');
  // Pins the two-space indent and that uuid and reg come first, in that order.
  EXPECT_TRUE(pretty.starts_with("{\n  \"uuid\": \"0123456789abcdef01234567\",\n  \"reg\": \"N650TW\",\n"));
  auto p = deserialize_metadata(pretty);
  auto c = deserialize_metadata(compact);
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(*p, *md);
  EXPECT_EQ(*c, *md);
}

// Files that are absent are no error: their groups stay empty, while the fields from the registry
// block are still filled.
TEST_F(AirframeFixture, EmptyFolder) {
  // These two folders exist but hold nothing, which must read the same as if they were not there.
  fs::create_directories(folder_ / "abus" / "nvram");
  fs::create_directories(folder_ / "states");
  auto md = read();
  ASSERT_TRUE(md) << md.error().message();
  EXPECT_EQ(md->uuid, kUuid);
  EXPECT_EQ(md->cl650_version, "1.9.3");
  EXPECT_FALSE(md->state0_hdg_deg || md->apu || md->isi || md->fmc || md->chrono || md->state);
  EXPECT_TRUE(md->flights.empty());
  EXPECT_TRUE(md->warnings.empty());
  const std::string pretty = serialize_metadata_pretty(*md);
  // Absent groups are written out as null, not left out of the text.
  for (const char* key : {"state0_hdg_deg", "apu", "isi", "fmc", "chrono", "state"})
    EXPECT_NE(pretty.find("\"" + std::string(key) + "\": null"), std::string::npos) << key;
  EXPECT_NE(pretty.find("\"flights\": []"), std::string::npos);
}

// Each case spoils one thing in a fresh folder, and the whole read must then fail with a message
// that names the file.
TEST_F(AirframeFixture, Failures) {
  struct Case {
    std::function<void(AirframeFixture&)> setup;
    // A function, not a string, because the paths in the message change with each temporary folder
    // and are known only after SetUp has run.
    std::function<std::string(const AirframeFixture&)> message;
  };
  // Relative, so the lambdas can copy it and join it to the folder of their own case.
  const fs::path apu = fs::path("abus") / "nvram" / "APU_ECU_0.nvram";
  const Case cases[] = {
      {[](AirframeFixture& f) {
         // A plain file where the folder belongs is reported just like no folder at all.
         fs::remove_all(f.folder_);
         write_file(f.folder_, "not a folder");
       },
       [](const AirframeFixture& f) { return "airframe folder " + f.folder_.string() + " is missing"; }},
      {[](AirframeFixture& f) { fs::remove_all(f.folder_); },
       [](const AirframeFixture& f) { return "airframe folder " + f.folder_.string() + " is missing"; }},
      {[=](AirframeFixture& f) { write_conf(f.folder_ / apu, {{"fault/x", "1"}}); },
       [=](const AirframeFixture& f) { return (f.folder_ / apu).string() + ": missing key hobbs"; }},
      {[=](AirframeFixture& f) { write_conf(f.folder_ / apu, {{"hobbs", "abc"}}); },
       [=](const AirframeFixture& f) { return (f.folder_ / apu).string() + ": bad value for hobbs: \"abc\""; }},
      {[=](AirframeFixture& f) { write_conf(f.folder_ / apu, {{"hobbs", "inf"}}); },
       [=](const AirframeFixture& f) { return (f.folder_ / apu).string() + ": bad value for hobbs: \"inf\""; }},
      {[](AirframeFixture& f) { write_conf(f.nvram_ / "ISI.nvram", {{"run_time", "1"}}); },
       [](const AirframeFixture& f) { return (f.nvram_ / "ISI.nvram").string() + ": missing key sn"; }},
      {[](AirframeFixture& f) {
         // FMC 2 is complete here, but that does not help: once FMC_1.nvram exists, its faults end
         // the read.
         write_conf(f.nvram_ / "FMC_1.nvram", {{"fuel", "1"}});
         write_conf(f.nvram_ / "FMC_2.nvram", {{"db_mgr/active", "2401"}, {"fuel", "1"}, {"pos/lat", "1"},
                                               {"pos/lon", "1"}, {"pos/elev", "1"}, {"real_t", "1"}});
       },
       [](const AirframeFixture& f) { return (f.nvram_ / "FMC_1.nvram").string() + ": missing key db_mgr/active"; }},
      {[](AirframeFixture& f) {
         // Everything required is there except real_t, so the message must name that key.
         write_conf(f.nvram_ / "FMC_1.nvram", {{"db_mgr/active", "x"}, {"fuel", "1"}, {"pos/lat", "1"},
                                               {"pos/lon", "1"}, {"pos/elev", "1"}});
       },
       [](const AirframeFixture& f) { return (f.nvram_ / "FMC_1.nvram").string() + ": missing key real_t"; }},
      {[](AirframeFixture& f) { write_conf(f.nvram_ / "CHRONO.nvram", {{"utc_time", "soon"}}); },
       [](const AirframeFixture& f) {
         // The bad value is quoted in the message as it was written.
         return (f.nvram_ / "CHRONO.nvram").string() + ": bad value for utc_time: \"soon\"";
       }},
      {[](AirframeFixture& f) { write_file(f.folder_ / "state.bin", "a = 1\nbroken\n"); },
       [](const AirframeFixture& f) {
         return (f.folder_ / "state.bin").string() + ": line 2: no `=`, `%=` or backtick separator";
       }},
      {[](AirframeFixture& f) { write_file(f.folder_ / "state.bin", "\x1f\x8b\x08garbage"); },
       [](const AirframeFixture& f) { return (f.folder_ / "state.bin").string() + ": gzip: "; }},
  };
  for (const auto& c : cases) {
    // GoogleTest runs these two once per test, not once per case. Without the calls here, files
    // from one case would leak into the next.
    TearDown();
    SetUp();
    c.setup(*this);
    auto md = read();
    ASSERT_FALSE(md) << c.message(*this);
    const std::string want = c.message(*this);
    // An expected text ending in ": " is only the start of the message. The gzip case uses this,
    // as the words after "gzip: " are not pinned.
    if (want.ends_with(": ")) {
      EXPECT_TRUE(md.error().message().starts_with(want)) << md.error().message();
    } else {
      EXPECT_EQ(fmt_metadata_error(md.error()), want);
    }
  }
  registry::RegistryBlock no_latest = fixture_block();
  // Removes the "<latest state>" entry. The folder still holds the unreadable state.bin of the
  // last case, so this also shows that the error in the block is the one reported.
  no_latest.states.erase(no_latest.states.begin() + 1);
  auto md = read_airframe_folder(airframes_, no_latest);
  ASSERT_FALSE(md);
  EXPECT_EQ(md.error().message(), "airframe " + kUuid + ": the registry block has no latest state");
}

// Faults in flight logs, unlike those in the Failures test, cost only the log concerned and leave
// a warning.
TEST_F(AirframeFixture, WarningsKeepTheRecord) {
  build_full(false);
  // One bad line drops the whole log: the good row of 03/09 does not reach the flights either.
  write_file(nvram_ / "FMC_2_flt_log.csv", fmc_log_header + "\n" + log_line("03/09/2024", "KBOS", "KORD", "102") + "\nbad,line\n");
  // These bytes are not valid UTF-8. Only the path at the start of the warning is checked.
  write_file(nvram_ / "FMC_3_flt_log.csv", "\xff\xfe");
  // Cutting the row at its last comma leaves 16 of the 17 columns.
  const std::string sixteen = log_line("03/01/2024", "LSZH", "EGLL", "1");
  write_conf(nvram_ / "FMC_1.nvram", {{"db_mgr/active", "2401"}, {"fuel", "2500"}, {"pos/lat", "1"}, {"pos/lon", "2"},
                                      {"pos/elev", "3"}, {"real_t", "4"},
                                      {"flt_log/cur", sixteen.substr(0, sixteen.rfind(','))}});
  auto md = read();
  ASSERT_TRUE(md) << md.error().message();
  // The order is fixed: first the log files by FMC number, then the flight log inside the FMC
  // memory.
  ASSERT_EQ(md->warnings.size(), 3u);
  EXPECT_EQ(md->warnings[0], (nvram_ / "FMC_2_flt_log.csv").string() + ": flight log line 3: expected 17 columns, found 2");
  EXPECT_TRUE(md->warnings[1].starts_with((nvram_ / "FMC_3_flt_log.csv").string() + ": ")) << md->warnings[1];
  EXPECT_EQ(md->warnings[2], (nvram_ / "FMC_1.nvram").string() +
                                 ": flt_log/cur skipped: flight log line 1: expected 17 columns, found 16");
  EXPECT_EQ(md->flights.size(), 2u);  // FMC 1's rows only
  ASSERT_TRUE(md->fmc);
  EXPECT_EQ(md->fmc->current_flight, std::nullopt);
  // pos/origin and defaults/bow are optional keys. Without them the origin is an empty string and
  // the weight is none, while a lack of real_t or db_mgr/active fails the read.
  EXPECT_EQ(md->fmc->origin, "");
  EXPECT_EQ(md->fmc->bow_kg, std::nullopt);
}

// A flight log whose read(2) fails (a dropped drive gives EIO; /proc/self/mem gives it at offset 0)
// is a warning like any other unusable log, not the end of the read.
TEST_F(AirframeFixture, UnreadableFlightLogIsAWarning) {
  build_full(false);
  // create_symlink fails when the path already exists, so the file from build_full has to go
  // first.
  std::filesystem::remove(nvram_ / "FMC_2_flt_log.csv");
  std::filesystem::create_symlink("/proc/self/mem", nvram_ / "FMC_2_flt_log.csv");
  auto md = read();
  ASSERT_TRUE(md) << md.error().message();
  ASSERT_FALSE(md->warnings.empty());
  // FMC 1's log reads well, so the first warning belongs to FMC 2. Error 5 is EIO on Linux.
  EXPECT_EQ(md->warnings[0],
            (nvram_ / "FMC_2_flt_log.csv").string() + ": Input/output error (os error 5)");
  EXPECT_FALSE(md->flights.empty());  // the other logs' rows
}

// Values that are out of range or not finite become none without failing the read. A heading must
// lie from 0 up to but not including 360: 0 and 359.99 are kept, 360 and -0.5 are not.
TEST_F(AirframeFixture, SavedStateReadings) {
  struct Case {
    // An initializer_list does not own its elements. They last here because the braces of the
    // cases array initialise this member directly; a list built elsewhere and copied in could
    // dangle.
    std::initializer_list<std::pair<std::string, std::string>> entries;
    std::function<void(const StateMetadata&)> check;
  };
  const Case cases[] = {
      {{{"phys/local/hdgt", "360"}}, [](const StateMetadata& s) { EXPECT_EQ(s.hdg_deg, std::nullopt); }},
      {{{"phys/local/hdgt", "-0.5"}}, [](const StateMetadata& s) { EXPECT_EQ(s.hdg_deg, std::nullopt); }},
      {{{"phys/local/hdgt", "0"}}, [](const StateMetadata& s) { EXPECT_EQ(s.hdg_deg, 0.0); }},
      {{{"phys/local/hdgt", "359.99"}}, [](const StateMetadata& s) { EXPECT_EQ(s.hdg_deg, 359.99); }},
      {{{"phys/geo/lat", "1"}, {"phys/geo/lon", "2"}, {"phys/payload", "nan"}},
       [](const StateMetadata& s) {
         // Latitude and longitude without an elevation give no position at all, not a partial one.
         EXPECT_EQ(s.geo, std::nullopt);
         EXPECT_EQ(s.payload_kg, std::nullopt);
         // A key that is absent gives none, which is distinct from the false that landing_state
         // "no" gives in the full folder.
         EXPECT_EQ(s.takeoff_state, std::nullopt);
         // All three keys count, even though none of them gave a value.
         EXPECT_EQ(s.key_count, 3u);
       }},
  };
  for (const auto& c : cases) {
    write_conf(folder_ / "state.bin", c.entries);
    auto md = read();
    ASSERT_TRUE(md) << md.error().message();
    ASSERT_TRUE(md->state);
    c.check(*md->state);
    // The heading on the record is the one from the saved state, present or absent together with
    // it.
    EXPECT_EQ(md->state0_hdg_deg, md->state->hdg_deg);
  }
}

TEST_F(AirframeFixture, SecondFmcWhenTheFirstIsAbsent) {
  // A flt_log/cur of nothing but white space means no current flight, and gives no warning.
  write_conf(nvram_ / "FMC_2.nvram", {{"db_mgr/active", "2401"}, {"fuel", "1"}, {"pos/lat", "1"}, {"pos/lon", "1"},
                                      {"pos/elev", "1"}, {"real_t", "1"}, {"flt_log/cur", " \t "}});
  // Text without a separator would be an error if this file were read, so the successful read
  // proves the search stopped at FMC 2.
  write_file(nvram_ / "FMC_3.nvram", "broken");  // never looked at
  fs::create_directories(nvram_ / "FMC_1.nvram");  // a folder is no memory file
  auto md = read();
  ASSERT_TRUE(md) << md.error().message();
  ASSERT_TRUE(md->fmc);
  EXPECT_EQ(md->fmc->source, 2);
  EXPECT_TRUE(md->warnings.empty());
}

// is_uuid takes exactly 24 lower-case hex digits; the refused ones have 23, 25, a capital A and a
// g. state_file returns a path relative to the airframe folder, and only the exact name "<latest
// state>" leads to the top-level state.bin.
TEST(Metadata, UuidAndStateFile) {
  EXPECT_TRUE(is_uuid("0123456789abcdef01234567"));
  EXPECT_FALSE(is_uuid("0123456789abcdef0123456"));
  EXPECT_FALSE(is_uuid("0123456789abcdef012345678"));
  EXPECT_FALSE(is_uuid("0123456789Abcdef01234567"));
  EXPECT_FALSE(is_uuid("0123456789abcdeg01234567"));
  EXPECT_EQ(state_file("<latest state>"), fs::path("state.bin"));
  EXPECT_EQ(state_file("Before taxi"), fs::path("states") / "Before taxi" / "state.bin");
  EXPECT_EQ(state_file("my <latest state>"), fs::path("states") / "my <latest state>" / "state.bin");
}

// ---------------------------------------------------------------------------------------------
// JSON form

AirframeMetadata small_record() {
  // Sets few fields, so that the compact text holds the nulls, empty lists and simple numbers that
  // the JSON cases search for and replace.
  AirframeMetadata m;
  m.uuid = kUuid;
  m.reg = "N650TW";
  m.msn = 6089;
  m.cl650_version = "1.9.3";
  m.last_saved_utc = 1700000000;
  // The values are given by position, so a change in the order of FmcMetadata's fields changes
  // what they set.
  m.fmc = FmcMetadata{1, "2401", 1500, {1, 2, 3}, "", std::nullopt, std::nullopt, 5};
  m.state = StateMetadata{};
  m.state->key_count = 3;
  return m;
}

// Replaces the first match only. A pattern that is not found fails the test, so a change in the
// written form cannot quietly turn a case into a read of the untouched text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Optional fields may be left out and unknown keys are skipped, but flights and warnings must be
// present, and a null is refused where a value is required.
TEST(MetadataJson, ReadRules) {
  const std::string base = serialize_metadata_compact(small_record());
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Records may also be arrays with their values in field order. In the state case the six nulls
  // fill the six optional fields, the seventh, active_failures, may be left out, and key_count is
  // then lacking, hence "invalid length 7" of 8. The "x" key there takes over the old object so
  // that the text stays valid JSON.
  const Case cases[] = {
      {replaced(base, "\"state0_hdg_deg\":null,\"apu\":null,\"isi\":null,", ""), ""},
      {replaced(base, "\"state\":{\"abus_uptime_seconds\":null,\"payload_kg\":null,\"geo\":null,\"hdg_deg\":null,"
                      "\"takeoff_state\":null,\"landing_state\":null,\"active_failures\":[],",
                "\"state\":{"),
       ""},
      {replaced(base, ",\"flights\":[]", ""), "missing field `flights`"},
      {replaced(base, ",\"warnings\":[]", ""), "missing field `warnings`"},
      {replaced(base, "\"parking\":{\"on_gnd\":false,\"parked\":false}", "\"parking\":null"),
       "invalid type: null, expected struct ParkingState"},
      {replaced(base, "\"source\":1", "\"source\":256"), "invalid value"},
      {replaced(base, "\"key_count\":3", "\"key_count\":-1"), "invalid value"},
      {replaced(base, "\"msn\":6089", "\"msn\":6089.0"), "invalid type"},
      {replaced(base, "\"uuid\"", "\"UUID\""), "missing field `uuid`"},
      {replaced(base, "\"reg\":\"N650TW\"", "\"reg\":\"N650TW\",\"reg\":\"N650TW\""), "duplicate field `reg`"},
      {replaced(base, "\"fuel_kg\":1500.0", "\"fuel_kg\":null"), "invalid type: null, expected f64"},
      {replaced(base, "\"flights\":[]", "\"flights\":[null]"), "expected struct FlightLogRow"},
      {replaced(base, "\"current_flight\":null", "\"current_flight\":[1,\"A\",1,2,3,4,5,6,\"B\",7,8,9,10,11]"),
       "invalid length 14, expected struct FlightLogRow with 15 elements"},
      {replaced(base, "\"current_flight\":null", "\"current_flight\":[1,\"A\",1,2,3,4,5,6,\"B\",7,8,9,10,11,12]"), ""},
      {replaced(base, "\"state\":{", "\"state\":[null,null,null,null,null,null],\"x\":{"),
       "invalid length 7, expected struct StateMetadata with 8 elements"},
      {replaced(base, "\"chrono\":null", "\"chrono\":[]"), "invalid length 0, expected struct ChronoMetadata with 1 element"},
      {replaced(base, "\"chrono\":null", "\"chrono\":[1,2]"), "trailing characters"},
      {replaced(base, "\"chrono\":null", "\"chrono\":\"x\""), "expected struct ChronoMetadata"},
      {base + " x", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto m = deserialize_metadata(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(m) << c.text << ": " << m.error().message();
    } else {
      ASSERT_FALSE(m) << c.text;
      // Looks for a part of the message only, so the position that may follow it is not pinned.
      EXPECT_NE(m.error().message().find(c.error), std::string::npos) << m.error().message();
    }
  }
  // A whole number is accepted for a floating point field, while the reverse, 6089.0 for msn, is
  // refused above.
  auto ints = deserialize_metadata(replaced(base, "\"fuel_kg\":1500.0", "\"fuel_kg\":1500"));
  ASSERT_TRUE(ints);
  EXPECT_EQ(ints->fmc->fuel_kg, 1500.0);
}

// JSON has no infinity or NaN, so both are written as null. What happens on the way back depends
// on whether the field is optional.
TEST(MetadataJson, NumbersAndNonFiniteValues) {
  AirframeMetadata m = small_record();
  m.state0_pos = GeoPos{1e16, 1.5e-7, 0.00001};
  m.state0_hdg_deg = std::numeric_limits<double>::infinity();
  const std::string text = serialize_metadata_compact(m);
  // Pins when exponents are used: 1e16 and 1.5e-7 have one, with a plus sign for the large value,
  // but 0.00001 is written out.
  EXPECT_NE(text.find("\"state0_pos\":{\"lat\":1e+16,\"lon\":1.5e-7,\"elev\":0.00001}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"state0_hdg_deg\":null"), std::string::npos);
  auto back = deserialize_metadata(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->state0_hdg_deg, std::nullopt);  // an optional non-finite number reads back as none

  // fuel_kg is not optional, so the null written for NaN is refused and this record does not
  // survive the round trip.
  m.fmc->fuel_kg = std::nan("");
  auto broken = deserialize_metadata(serialize_metadata_pretty(m));
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message().find("invalid type: null, expected f64"), std::string::npos);
}

}  // namespace
}  // namespace tdw::metadata
