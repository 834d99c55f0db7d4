// The tracks folder followed as it grows, against the full reading of the same folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/temp_dir.hpp"
#include "tdw/simwatch/spool.hpp"
#include "tdw/simwatch/tracks.hpp"

namespace track_tail_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace events = tdw::simwatch::events;

constexpr std::int64_t kNow = 1767225600;  // the fake clock's start

// `more` is pasted inside `data` right after `lon`, so it has to be empty or start with a comma,
// as the `,"gs_kt":250` from `samples` does. The doubled braces are fmt's escape for single ones.
std::string sample_at(std::int64_t t, double sim_t, double lat, std::string_view more = "") {
  return fmt::format(R"({{"t":{},"sim_t":{},"type":"sample","data":{{"lat":{},"lon":8.5{}}}}})", t,
                     sim_t, lat, more) +
         "\n";
}

// `data` goes in verbatim and unquoted, so a case can give an object without a usable position, or
// `null`, and still get a line that parses as JSON.
std::string raw(std::int64_t t, std::string_view data, std::string_view type = "sample") {
  return fmt::format(R"({{"t":{},"sim_t":0,"type":"{}","data":{}}})", t, type, data) + "\n";
}

// Times run one second apart and the latitude climbs by one with them: `samples(kNow - 10, 5)`
// covers kNow - 10 to kNow - 6 with latitudes 0 to 4. A different `lat0` in a later step tells
// which batch an answer came from.
std::string samples(std::int64_t from, int n, double lat0 = 0) {
  std::string out;
  for (int i = 0; i < n; ++i) out += sample_at(from + i, i, lat0 + i, R"(,"gs_kt":250)");
  return out;
}

struct Folder : tdw::testing::TempDir {
  Folder() : tdw::testing::TempDir("track-tail") {}
  // Truncates in place: the file stays the same one while its content is replaced, unlike the
  // replacement by rename in the rotation case. The stream closes on return, so the text is there
  // before a follower reads.
  void put(const std::string& name, std::string_view text) const {
    std::ofstream out(path() / name, std::ios::binary | std::ios::trunc);
    out << text;
  }
  void add(const std::string& name, std::string_view text) const {
    std::ofstream out(path() / name, std::ios::binary | std::ios::app);
    out << text;
  }
  // Puts a file's last write on a chosen side of a window's start, whatever the machine's own
  // clock says.
  void stamp(const std::string& name, std::int64_t mtime) const {
    timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, (path() / name).c_str(), times, 0);
  }
};

using Step = std::function<void(const Folder&, tdw::FakeClock&)>;

// The steps share one folder and one clock and build on each other, so their order matters.
struct Case {
  std::string name;
  std::vector<Step> steps;
};

// After every step, every answer of the follower for a window from `floor` on equals the full
// reading's.
void expect_same_as_full_reading(events::TrackTail& tail, std::int64_t floor, const Folder& dir,
                                 const tdw::FakeClock& clock, const std::string& where) {
  const std::int64_t now = clock.wall_seconds();
  // Starts around kNow and around the fake clock's present, which move apart once a step changes
  // the clock. The last two lie one second either side of 300 s ahead.
  for (std::int64_t since : {std::int64_t{0}, kNow - 1, kNow, kNow + 3, kNow + 40, now - 120,
                             now - 2, now, now + 299, now + 301}) {
    // A follower read from `floor` on may have left out files last written before it, so an
    // earlier window has no comparable answer.
    if (since < floor) continue;
    EXPECT_EQ(tail.latest_position(since), events::latest_position(dir.path(), since, clock))
        << where << ", position since " << since - kNow;
    // Three is the limit both followers are built with; a longer trail could need samples they
    // have already forgotten.
    for (std::size_t count : {0u, 1u, 2u, 3u}) {
      EXPECT_EQ(tail.latest_trail(since, count),
                events::latest_trail(dir.path(), since, count, clock))
          << where << ", trail since " << since - kNow << " of " << count;
    }
  }
}

TEST(TrackTailTest, AnswersAsTheFullReadingAsTheFolderChanges) {
  const Case cases[] = {
      {"appends",
       {[](auto& d, auto&) { d.put("s.jsonl", samples(kNow - 10, 5)); },
        [](auto& d, auto&) { d.add("s.jsonl", samples(kNow - 5, 6, 100)); },
        [](auto& d, auto&) { d.add("s.jsonl", ""); },
        [](auto& d, auto& c) {
          // The samples added here end at kNow + 20, so with the clock at kNow + 30 they and the
          // later ones of this case, up to kNow + 27, lie in the past.
          c.advance(30s);
          d.add("s.jsonl", samples(kNow + 1, 20, 200));
        },
        // The newest sample without a position: no position, the trail goes on without it.
        [](auto& d, auto&) { d.add("s.jsonl", raw(kNow + 25, R"({"lat":"x","lon":1})")); },
        [](auto& d, auto&) { d.add("s.jsonl", raw(kNow + 26, R"({"lon":1})")); },
        [](auto& d, auto&) { d.add("s.jsonl", sample_at(kNow + 27, 0, 7)); }}},
      {"equal times, lines out of order, other events",
       {[](auto& d, auto&) {
          // Three samples tie at kNow, two of them in `sim_t` as well, and the line after them is
          // older in `t` but later in `sim_t`. Any difference in how the two readings break ties
          // or order lines shows here.
          d.put("s.jsonl", sample_at(kNow, 5, 1) + sample_at(kNow, 5, 2) + sample_at(kNow, 4, 3) +
                               sample_at(kNow - 3, 9, 4) + raw(kNow + 1, "null", "wash") +
                               "not json\n\n  \r\n");
        },
        [](auto& d, auto&) { d.add("s.jsonl", sample_at(kNow - 1, 0, 5) + sample_at(kNow, 5, 6)); },
        [](auto& d, auto&) { d.add("s.jsonl", sample_at(kNow + 1, 0, 7) + "\r\n"); }}},
      {"partial lines",
       {[](auto& d, auto&) { d.put("s.jsonl", samples(kNow - 3, 3)); },
        // Half a line, then its rest.
        [](auto& d, auto&) { d.add("s.jsonl", sample_at(kNow + 1, 0, 50).substr(0, 30)); },
        [](auto& d, auto&) { d.add("s.jsonl", sample_at(kNow + 1, 0, 50).substr(30)); },
        // A whole event without its line feed counts already; more text can spoil that line.
        [](auto& d, auto&) { d.add("s.jsonl", sample_at(kNow + 2, 0, 51).substr(0, 60)); },
        [](auto& d, auto&) { d.add("s.jsonl", sample_at(kNow + 2, 0, 51).substr(60, 3)); },
        [](auto& d, auto&) {
          // The line is 70 bytes without its line feed. The steps before wrote bytes 0 to 59 and
          // 60 to 62, so the last 7 complete the event while the line is still open.
          std::string whole = sample_at(kNow + 2, 0, 51);
          whole.pop_back();
          d.add("s.jsonl", whole.substr(63));
        },
        [](auto& d, auto&) { d.add("s.jsonl", " x"); },
        [](auto& d, auto&) { d.add("s.jsonl", "\n" + sample_at(kNow + 3, 0, 52).substr(0, 10)); },
        // A line cut inside a character.
        [](auto& d, auto&) {
          d.add("s.jsonl", "\n" + std::string(R"({"t":)") + std::to_string(kNow + 4) +
                               R"(,"sim_t":0,"type":"sample","data":{"lat":1,"lon":2,"n":"\xc3)");
        },
        [](auto& d, auto&) { d.add("s.jsonl", "\xa9\"}}"); },
        [](auto& d, auto&) { d.add("s.jsonl", "\n"); }}},
      {"new files",
       {[](auto& d, auto&) { d.put("a.jsonl", samples(kNow - 5, 4)); },
        [](auto& d, auto&) { d.put("b.jsonl", samples(kNow - 5, 4, 10)); },
        [](auto& d, auto&) {
          // The decoys are later than the real samples, so a reading that took one of them would
          // answer with latitude 21 or 22. By std::filesystem's rules `.jsonl` is a bare stem
          // without an extension, and `d.jsonl` is a folder.
          d.put("c.jsonl", sample_at(kNow + 1, 0, 20));
          d.put("c.json", sample_at(kNow + 9, 0, 21));
          d.put(".jsonl", sample_at(kNow + 9, 0, 22));
          fs::create_directories(d.path() / "d.jsonl");
        },
        [](auto& d, auto&) {
          // The sample is the newest so far, but the file's time is one second before the floor of
          // `late`. The next steps move that time onto the floor and back, so the file has to
          // enter and leave the answers without a change of content.
          d.put("old.jsonl", sample_at(kNow + 5, 0, 30));
          d.stamp("old.jsonl", kNow - 2);
        },
        [](auto& d, auto&) { d.stamp("old.jsonl", kNow - 1); },
        [](auto& d, auto&) { d.stamp("old.jsonl", kNow - 2); },
        [](auto& d, auto&) { d.add("a.jsonl", sample_at(kNow + 2, 0, 40)); }}},
      {"rotation and rewrites",
       {[](auto& d, auto&) { d.put("s.jsonl", samples(kNow - 20, 20)); },
        [](auto& d, auto&) {
          // The old content lives on under a new name while a shorter file takes the name already
          // followed.
          fs::rename(d.path() / "s.jsonl", d.path() / "s.1.jsonl");
          d.put("s.jsonl", samples(kNow, 2, 100));
        },
        [](auto& d, auto&) { fs::remove(d.path() / "s.1.jsonl"); },
        // Shrunk in place; rewritten in place past the place read; replaced by a rename.
        [](auto& d, auto&) { d.put("s.jsonl", samples(kNow + 1, 1, 200)); },
        [](auto& d, auto&) {
          // The 300 filler characters make the file longer than the single line it replaces, so
          // its size alone looks like an append.
          d.put("s.jsonl",
                raw(kNow + 2, R"({"lat":3,"lon":4,"note":")" + std::string(300, 'n') + R"("})"));
        },
        [](auto& d, auto&) { d.put("s.jsonl", samples(kNow + 2, 30, 300)); },
        [](auto& d, auto&) {
          // The unnamed stream is destroyed at the end of this statement, so the text is written
          // out before the rename puts the new file in place.
          std::ofstream(d.path() / "new.tmp", std::ios::binary) << samples(kNow + 3, 40, 400);
          fs::rename(d.path() / "new.tmp", d.path() / "s.jsonl");
        },
        [](auto& d, auto&) { fs::remove(d.path() / "s.jsonl"); },
        [](auto& d, auto&) { d.put("s.jsonl", samples(kNow + 9, 2, 500)); }}},
      {"a byte that is not UTF-8, the folder gone",
       {[](auto& d, auto&) { d.put("s.jsonl", samples(kNow - 3, 3)); },
        [](auto& d, auto&) { d.add("s.jsonl", "\xff\n"); },
        [](auto& d, auto&) { d.add("s.jsonl", samples(kNow + 1, 3, 10)); },
        [](auto& d, auto&) { d.put("s.jsonl", samples(kNow + 1, 3, 20)); },
        [](auto& d, auto&) { fs::remove_all(d.path()); },
        [](auto& d, auto&) {
          // The step before removed the folder itself, and `put` cannot create a file without it.
          fs::create_directories(d.path());
          d.put("s.jsonl", samples(kNow + 1, 2, 30));
        }}},
      {"the clock",
       {[](auto& d, auto&) {
          // These lie 300, 301 and 400 s ahead of the clock. Advancing by 1 s and then 99 s brings
          // the second and then the third to exactly 300 s ahead; the later steps set the wall
          // clock back and then far forward.
          d.put("s.jsonl", samples(kNow - 2, 3) + sample_at(kNow + 300, 0, 60) +
                               sample_at(kNow + 301, 0, 61) + sample_at(kNow + 400, 0, 62));
        },
        [](auto&, auto& c) { c.advance(1s); }, [](auto&, auto& c) { c.advance(99s); },
        [](auto& d, auto&) { d.add("s.jsonl", samples(kNow + 100, 3, 70)); },
        [](auto&, auto& c) { c.set_wall(tdw::Clock::Wall(std::chrono::seconds(kNow - 50))); },
        [](auto&, auto& c) { c.set_wall(tdw::Clock::Wall(std::chrono::seconds(kNow + 600))); },
        [](auto& d, auto&) { d.add("s.jsonl", samples(kNow + 590, 5, 80)); }}},
  };
  for (const auto& c : cases) {
    Folder dir;
    tdw::FakeClock clock;
    // Small trails, so that the follower forgets samples in every case; one follows every file,
    // the other only those written at or after kNow - 1.
    events::TrackTail all(3), late(3);
    // Both followers live through all steps of a case, so what they kept from earlier reads is
    // tested along with the new text.
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      c.steps[i](dir, clock);
      const std::string where = c.name + ", step " + std::to_string(i + 1);
      all.read(dir.path(), 0, clock);
      expect_same_as_full_reading(all, 0, dir, clock, where);
      late.read(dir.path(), kNow - 1, clock);
      expect_same_as_full_reading(late, kNow - 1, dir, clock, where + ", from kNow - 1");
    }
  }
}

TEST(TrackTailTest, ReadsOnlyWhatWasAppendedAndHoldsOnlyTheNewestSamples) {
  Folder dir;
  tdw::FakeClock clock;
  events::TrackTail tail;
  // Covers kNow - 5000 to kNow - 1, all inside the window that starts at kNow - 6000.
  const std::string first = samples(kNow - 5000, 5000);
  dir.put("s.jsonl", first);
  // An earlier flight's file, last written before the window: not read.
  dir.put("earlier.jsonl", samples(kNow - 90000, 3000));
  dir.stamp("earlier.jsonl", kNow - 80000);
  const std::int64_t since = kNow - 6000;
  tail.read(dir.path(), since, clock);
  EXPECT_EQ(tail.bytes_read(), first.size());
  for (int i = 0; i < 3; ++i) {
    const std::string more = sample_at(kNow + i, i, i);
    dir.add("s.jsonl", more);
    tail.read(dir.path(), since, clock);
    // The count is that of the last `read` alone, not a running total: one appended line costs one
    // line.
    EXPECT_EQ(tail.bytes_read(), more.size()) << i;
  }
  tail.read(dir.path(), since, clock);
  EXPECT_EQ(tail.bytes_read(), 0u);
  // Of the 5003 samples read, the follower built without a limit of its own keeps 120.
  EXPECT_EQ(tail.samples_held(), 120u);
  const auto trail = tail.latest_trail(0, 120);
  // The full reading from 0 also takes in the earlier flight, but its samples are older than the
  // newest 120, so the answers still agree.
  EXPECT_EQ(trail, events::latest_trail(dir.path(), 0, 120, clock));
  ASSERT_EQ(trail.size(), 120u);
  EXPECT_EQ(trail.back().t, kNow + 2);
}

}  // namespace
}  // namespace track_tail_test
