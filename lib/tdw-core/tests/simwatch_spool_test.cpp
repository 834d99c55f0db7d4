/*
 * Tests the reading of event spools and the search for recorder files, using real files in
 * temporary folders. JSON lines are written to disk, read back within a window from since to 300
 * seconds past the fake clock's now, and come out sorted by t and then sim_t. Tracks, trails and
 * the latest position are built from events of type sample in such files. The tests that locate
 * folders need nothing on disk, but they set an environment variable that the whole process shares
 * and so must clear it again.
 */
#include "tdw/simwatch/spool.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/temp_dir.hpp"
#include "tdw/simwatch/tracks.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace events = tdw::simwatch::events;
using tdw::events::SpoolEvent;
using tdw::json::Value;

// The fake clock's wall time: 2026-01-01T00:00:00Z.
constexpr std::int64_t kNow = 1767225600;

struct TempDir : tdw::testing::TempDir {
  TempDir() : tdw::testing::TempDir("simwatch-spool") {}
  fs::path write(const std::string& name, std::string_view text,
                 std::optional<std::int64_t> mtime = std::nullopt) const {
    fs::path p = path() / name;
    {
      std::ofstream out(p, std::ios::binary);
      out << text;
    }
    // Set only after the stream has closed, because a later write would move the modification time
    // forward again.
    if (mtime) {
      timespec times[2] = {{*mtime, 0}, {*mtime, 0}};
      ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    }
    return p;
  }
};

// Type and data are pasted in without escaping, so a test can pass raw JSON such as an array or a
// number as data.
std::string line(std::int64_t t, double sim_t, std::string_view type, std::string_view data = "") {
  std::string out = fmt::format(R"({{"t":{},"sim_t":{},"type":"{}")", t, sim_t, type);
  if (!data.empty()) out += fmt::format(R"(,"data":{})", data);
  return out + "}";
}

std::vector<std::string> types(const std::vector<SpoolEvent>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.type);
  return out;
}

TEST(SpoolTest, ValidationRules) {
  struct Case {
    std::string json;
    std::optional<std::string> broken;
  };
  // The object is then exactly 2048 bytes, the largest allowed; one more letter makes 2049.
  const std::string big(2048 - 8, 'x');  // {"k":"…"} is 8 bytes around it
  // Both ends of the t range are allowed, and null counts as no data. Size comes before the NUL
  // rule: big plus an escaped NUL reports the size. An escaped backslash followed by u0000 is
  // refused like a NUL itself, and keys are checked as well as values.
  const Case cases[] = {
      {line(946684800, 0, "sample"), std::nullopt},
      {line(4102444800, 0, "sample"), std::nullopt},
      {line(946684799, 0, "sample"), "t is not a plausible epoch second"},
      {line(4102444801, 0, "sample"), "t is not a plausible epoch second"},
      {line(-5, 0, "sample"), "t is not a plausible epoch second"},
      {line(kNow, -0.0, "sample"), std::nullopt},
      {line(kNow, -0.5, "sample"), "sim_t must be a non-negative number"},
      {line(kNow, 0, "Sample"), "type must be a lowercase identifier of at most 64 characters"},
      {line(kNow, 0, "sample-1"), "type must be a lowercase identifier of at most 64 characters"},
      {line(kNow, 0, ""), "type must be a lowercase identifier of at most 64 characters"},
      {line(kNow, 0, std::string(65, 'a')),
       "type must be a lowercase identifier of at most 64 characters"},
      {line(kNow, 0, std::string(64, 'a')), std::nullopt},
      {line(kNow, 0, "sample_1", "null"), std::nullopt},
      {line(kNow, 0, "x", "[1]"), "data must be an object"},
      {line(kNow, 0, "x", "3"), "data must be an object"},
      {line(kNow, 0, "x", "\"s\""), "data must be an object"},
      {line(kNow, 0, "x", R"({"k":")" + big + R"("})"), std::nullopt},
      {line(kNow, 0, "x", R"({"k":")" + big + R"(y"})"), "data is larger than 2 KB"},
      {line(kNow, 0, "x", R"({"k":")" + big + R"(\u0000"})"), "data is larger than 2 KB"},
      {line(kNow, 0, "x", R"({"k":"a\u0000b"})"), "data must not contain a NUL character"},
      {line(kNow, 0, "x", R"({"k":"a\\u0000b"})"), "data must not contain a NUL character"},
      {line(kNow, 0, "x", R"({"a\u0000":1})"), "data must not contain a NUL character"},
  };
  for (const auto& c : cases) {
    // Each case must parse, so a refusal can only come from validate_event.
    auto event = tdw::events::deserialize_spool_event(c.json);
    ASSERT_TRUE(event) << c.json;
    auto broken = events::validate_event(*event);
    EXPECT_EQ(broken ? std::optional<std::string>(*broken) : std::nullopt, c.broken)
        << c.json.substr(0, 80);
  }
}

TEST(SpoolTest, ReadsFilesLinesAndWindow) {
  TempDir dir;
  tdw::FakeClock clock;
  const std::int64_t since = kNow - 1000;
  // Blank lines, broken JSON, a missing type and an invalid type each cost only their own line.
  // The window includes both ends: since and now + 300 are read, since - 1 and now + 301 are not.
  // White space around a line does no harm.
  dir.write("a.jsonl",
            line(kNow, 2, "second") + "\r\n\n   \n" + "not json\n" + line(kNow, 1, "first") +
                "\n" + line(since - 1, 0, "too_old") + "\n" + line(kNow + 300, 0, "ahead_300") +
                "\n" + line(kNow + 301, 0, "ahead_301") + "\n" + line(kNow, 0, "bad-type") +
                "\n" + "  " + line(since, 0, "at_since") + " \t\n" + R"({"t":1})" + "\n" +
                line(kNow + 1, 0, "tail_without_line_end"));
  // The last extension must be exactly .jsonl. Upper case does not match, and the bare name .jsonl
  // counts as a hidden file without an extension.
  dir.write("b.c.jsonl", line(kNow - 1, 5, "dotted"));
  dir.write("events.JSONL", line(kNow, 0, "upper_case"));
  dir.write(".jsonl", line(kNow, 0, "hidden"));
  dir.write("c.json", line(kNow, 0, "other_extension"));
  // A bad byte in a finished line rejects the whole file, its good line included.
  dir.write("bad-utf8.jsonl", line(kNow, 0, "in_bad_file") + "\n\xff\n");
  // The event inside is recent, yet the file is passed over because it was last changed one second
  // before since.
  dir.write("old.jsonl", line(kNow, 0, "in_old_file"), since - 1);
  dir.write("at-since.jsonl", line(kNow, 3, "in_file_at_since"), since);
  fs::create_directories(dir.path() / "sub");
  dir.write("sub/x.jsonl", line(kNow, 0, "in_subfolder"));

  auto list = events::read_spool(dir.path(), since, clock);
  // Three events share t = now and come in the order of sim_t 1, 2 and 3, although the third is in
  // another file.
  EXPECT_EQ(types(list),
            (std::vector<std::string>{"at_since", "dotted", "first", "second", "in_file_at_since",
                                      "tail_without_line_end", "ahead_300"}));
  EXPECT_TRUE(events::read_spool(dir.path() / "missing", 0, clock).empty());
}

// Only regular files are read: a FIFO would block the read for ever and a link to a device would
// never end; an oversized file is passed over. An array line is not an event, and a last line
// torn inside a character loses that line only.
TEST(SpoolTest, OnlyRegularFilesObjectLinesAndTornTails) {
  TempDir dir;
  tdw::FakeClock clock;
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.jsonl").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path() / "zero.jsonl");
  fs::create_directories(dir.path() / "folder.jsonl");
  const fs::path big = dir.write("big.jsonl", line(kNow, 0, "in_big_file") + "\n");
  // Grows the file to one byte over the limit, so the size alone rules it out; its event is valid
  // by itself.
  fs::resize_file(big, events::kMaxSpoolBytes + 1);
  dir.write("array.jsonl", fmt::format(R"([{},0,"array",null])", kNow) + "\n" +
                               line(kNow, 1, "object") + "\n");
  const std::string accented = line(kNow, 3, "cut", R"({"name":"été"})");
  // C3 opens a two-byte UTF-8 character whose second byte is left off, as in a half-written line.
  // The whole accented line shows that such text is accepted when complete.
  const std::string torn = line(kNow, 3, "torn", "{\"name\":\"\xC3");  // cut inside "é"
  dir.write("torn.jsonl", line(kNow, 2, "before_torn") + "\n" + torn);
  dir.write("whole.jsonl", accented + "\n");

  auto list = events::read_spool(dir.path(), 0, clock);
  EXPECT_EQ(types(list), (std::vector<std::string>{"object", "before_torn", "cut"}));
}

TEST(SpoolTest, RecentEventsKeepTheNewest5000) {
  TempDir dir;
  tdw::FakeClock clock;
  std::string text;
  // One event over the limit, one second apart, so dropping the oldest moves the front to now -
  // 5999.
  for (int i = 0; i < 5001; ++i) text += line(kNow - 6000 + i, 0, "e") + "\n";
  dir.write("many.jsonl", text);
  auto recent = events::recent_events(dir.path(), 0, clock);
  ASSERT_EQ(recent.size(), 5000u);
  EXPECT_EQ(recent.front().t, kNow - 6000 + 1);
  EXPECT_EQ(recent.back().t, kNow - 6000 + 5000);
}

TEST(SpoolTest, LocatesTheSpoolFolder) {
  ::unsetenv("TDW_EVENTS_DIR");
  struct Case {
    std::string airframes;
    std::optional<std::string> spool;
  };
  // Output, CL650 and airframes match in any letter case, but the result is spelled Output
  // regardless. The path before them is kept, and a relative path that begins with Output is
  // refused.
  const Case cases[] = {
      {"/x/X-Plane 12/Output/CL650/airframes", "/x/X-Plane 12/Output/Tandemwing/events"},
      {"/x/output/cl650/Airframes", "/x/Output/Tandemwing/events"},
      {"/x/Output/CL650/airframes/", "/x/Output/Tandemwing/events"},
      {"/Output/CL650/airframes", "/Output/Tandemwing/events"},
      {"Output/CL650/airframes", std::nullopt},
      {"/x/Output/CL650/liveries", std::nullopt},
      {"/x/Output/B738/airframes", std::nullopt},
      {"/x/Out/CL650/airframes", std::nullopt},
  };
  for (const auto& c : cases) {
    auto spool = events::locate_spool_folder(c.airframes);
    EXPECT_EQ(spool ? std::optional<std::string>(spool->string()) : std::nullopt, c.spool)
        << c.airframes;
  }
  ::setenv("TDW_EVENTS_DIR", "", 1);
  // A variable that is set but empty counts as unset.
  EXPECT_EQ(events::locate_spool_folder("/x/Output/CL650/airframes"),
            fs::path("/x/Output/Tandemwing/events"));
  ::setenv("TDW_EVENTS_DIR", "/does/not/exist", 1);
  // A set variable wins over the argument and is used without a check that the folder exists.
  EXPECT_EQ(events::locate_spool_folder("/anything"), fs::path("/does/not/exist"));
  ::unsetenv("TDW_EVENTS_DIR");
}

TEST(RecorderTest, LocatesTheFolder) {
  // The airframes folder leads to its sibling FDR, and the spool folder reaches the same place
  // through Output two levels up. A path of neither shape just gets FDR appended, as /airframes
  // does.
  EXPECT_EQ(events::locate_fdr_folder("/x/Output/CL650/airframes"), fs::path("/x/Output/CL650/FDR"));
  EXPECT_EQ(events::locate_fdr_folder("/x/Output/Tandemwing/events"),
            fs::path("/x/Output/CL650/FDR"));
  EXPECT_EQ(events::locate_fdr_folder("/airframes"), fs::path("/airframes/FDR"));
  struct Case {
    std::string folder, fdr;
  };
  // Trailing slashes make no difference. Unlike in the spool lookup, a relative path beginning
  // with Output is accepted here.
  const Case cases[] = {
      {"/x/Output/Tandemwing/events/", "/x/Output/CL650/FDR"},
      {"/x/Output/CL650/airframes//", "/x/Output/CL650/FDR"},
      {"Output/Tandemwing/events", "Output/CL650/FDR"},
      {"Tandemwing/events", "Tandemwing/events/FDR"},
      {"Tandemwing/events/", "Tandemwing/events/FDR"},
      {"events", "events/FDR"},
  };
  for (const auto& c : cases) EXPECT_EQ(events::locate_fdr_folder(c.folder), fs::path(c.fdr)) << c.folder;
}

TEST(RecorderTest, SelectsFilesByNameSizeAndTime) {
  TempDir dir;
  const std::int64_t since = 1700000000;
  // Names that miss the pattern: no digits, a letter after them, lower case, no .gz.
  for (const char* name : {"FDR-.csv.gz", "FDR-12a.csv.gz", "fdr-12.csv.gz", "FDR-12.csv"}) {
    dir.write(name, "x", since);
  }
  dir.write("FDR-0.csv.gz", "x", since);
  dir.write("FDR-1.csv.gz", "", since);
  // The largest size taken is 8388608 bytes, so this file is one byte too big while FDR-3 just
  // fits.
  dir.write("FDR-2.csv.gz", std::string(8388609, 'x'), since + 1);
  dir.write("FDR-3.csv.gz", std::string(8388608, 'x'), since + 1);
  dir.write("FDR-4.csv.gz", "x", since - 1);
  // A link is refused even though the file it points to is listed.
  fs::create_symlink(dir.path() / "FDR-0.csv.gz", dir.path() / "FDR-5.csv.gz");
  auto names = [](const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.filename().string());
    return out;
  };
  EXPECT_EQ(names(events::list_fdr_files(dir.path(), since)),
            (std::vector<std::string>{"FDR-0.csv.gz", "FDR-3.csv.gz"}));

  TempDir many;
  // Files share times in pairs: 02 and 03 both get since + 1. The nine newest are kept and the cut
  // falls inside that pair, so the name decides: 03 stays and 02 goes.
  for (int i = 0; i < 12; ++i) many.write(fmt::format("FDR-{:02}.csv.gz", i), "x", since + i / 2);
  EXPECT_EQ(names(events::list_fdr_files(many.path(), since)),
            (std::vector<std::string>{"FDR-03.csv.gz", "FDR-04.csv.gz", "FDR-05.csv.gz",
                                      "FDR-06.csv.gz", "FDR-07.csv.gz", "FDR-08.csv.gz",
                                      "FDR-09.csv.gz", "FDR-10.csv.gz", "FDR-11.csv.gz"}));
  EXPECT_TRUE(events::list_fdr_files(dir.path() / "missing", 0).empty());
}

std::string sample(std::int64_t t, double sim_t, std::string_view data) {
  return line(t, sim_t, "sample", data) + "\n";
}

TEST(TrackTest, ColumnsFromSamples) {
  TempDir dir;
  tdw::FakeClock clock;
  const std::int64_t since = kNow - 100;
  // The second sample has its lat as text and gives no row, and wash is not a sample. In the other
  // two, a missing or wrongly typed value becomes 0 or false, as with gear true and on_ground 1.
  dir.write("s.jsonl",
            sample(since, 1, R"({"lat":1,"lon":2,"alt_ft":35000,"mach":0.1,"on_ground":true})") +
                sample(since + 1, 2, R"({"lat":"3","lon":4})") +
                sample(since + 2, 3, R"({"lat":5.5,"lon":6.5,"gear":true,"on_ground":1})") +
                line(since + 3, 0, "wash") + "\n");
  auto track = events::build_track(dir.path(), since, clock);
  ASSERT_EQ(events::track_rows(track), 2u);
  EXPECT_EQ(track.t, (std::vector<std::int64_t>{since, since + 2}));
  EXPECT_EQ(track.lat, (std::vector<double>{1, 5.5}));
  EXPECT_EQ(track.alt_ft, (std::vector<float>{35000.0f, 0.0f}));
  EXPECT_EQ(track.mach[0], 0.1f);
  EXPECT_EQ(track.gear, (std::vector<float>{0.0f, 0.0f}));
  EXPECT_EQ(track.on_ground, (std::vector<bool>{true, false}));
  // Columns run in parallel, so a value missing from a sample must still take up a place in its
  // column.
  for (auto size : {track.sim_t.size(), track.agl_ft.size(), track.fuel_kg.size(),
                    track.itt_2.size(), track.speedbrake.size()}) {
    EXPECT_EQ(size, 2u);
  }

  // The sample at exactly `since` is in the track but not in the trail.
  auto trail = events::latest_trail(dir.path(), since, 120, clock);
  ASSERT_EQ(trail.size(), 1u);
  EXPECT_EQ(trail[0], (events::TrailPoint{since + 2, 5.5, 6.5, 0, 0, 0, false}));
  EXPECT_TRUE(events::latest_trail(dir.path(), since, 0, clock).empty());

  auto position = events::latest_position(dir.path(), since, clock);
  ASSERT_TRUE(position);
  EXPECT_EQ(position->lat, 5.5);

  TempDir empty;
  auto none = events::build_track(empty.path(), 0, clock);
  EXPECT_EQ(events::track_rows(none), 0u);
  EXPECT_EQ(tdw::events::serialize_track(none).substr(0, 18), R"({"t":[],"sim_t":[])");
  EXPECT_FALSE(events::latest_position(empty.path(), 0, clock));
}

TEST(TrackTest, NewestSampleDecidesThePosition) {
  TempDir dir;
  tdw::FakeClock clock;
  // The greater t decides first, so a sim_t of 9 does not help the older sample.
  dir.write("s.jsonl", sample(kNow - 5, 9, R"({"lat":1,"lon":1})") +
                           sample(kNow, 2, R"({"lat":2,"lon":2})") +
                           sample(kNow, 1, R"({"lat":3,"lon":3})"));
  auto position = events::latest_position(dir.path(), 0, clock);
  ASSERT_TRUE(position);
  EXPECT_EQ(position->lat, 2) << "same t: the greater sim_t";

  dir.write("t.jsonl", sample(kNow + 1, 0, R"({"lat":"x","lon":1})"));
  EXPECT_FALSE(events::latest_position(dir.path(), 0, clock)) << "an older sample is not tried";
}

TEST(TrackTest, LimitsOfTracksAndTrails) {
  TempDir dir;
  tdw::FakeClock clock;
  std::string text;
  const std::int64_t start = kNow - 40000;
  // One sample over the limit, with lat equal to its index, so a first lat of 1.0 shows that the
  // oldest row was dropped. The 5000 events of recent_events do not bound a track.
  for (int i = 0; i < 36001; ++i) {
    text += sample(start + i, i, fmt::format(R"({{"lat":{},"lon":0}})", i));
  }
  dir.write("s.jsonl", text);
  auto track = events::build_track(dir.path(), 0, clock);
  ASSERT_EQ(events::track_rows(track), 36000u);
  EXPECT_EQ(track.lat.front(), 1.0);
  EXPECT_EQ(track.on_ground.size(), 36000u);
  EXPECT_EQ(track.n1_2.size(), 36000u);

  // 200 samples lie after this `since`: the newest 120 come back, oldest first.
  auto trail = events::latest_trail(dir.path(), start + 36000 - 200, 120, clock);
  ASSERT_EQ(trail.size(), 120u);
  // Since is left out, so indices 35801 to 36000 qualify, and the newest 120 of them start at
  // 35881.
  EXPECT_EQ(trail.front().t, start + 36000 - 119);
  EXPECT_EQ(trail.back().t, start + 36000);
}

}  // namespace
