// Flight tracks, trails and the latest position, built from the spool's "sample" events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/clock.hpp"
#include "tdw/events/position.hpp"
#include "tdw/events/track.hpp"
#include "tdw/json.hpp"

namespace tdw::simwatch::events {

using ::tdw::events::Track;

// The trail's points and the latest position are the records that the live publication sends.
using ::tdw::events::LivePosition;
using ::tdw::events::TrailPoint;

inline constexpr std::size_t kMaxTrackRows = 36000;

[[nodiscard]] Track build_track(const std::filesystem::path& folder, std::int64_t since,
                                const Clock& clock = SystemClock::instance());
[[nodiscard]] std::vector<TrailPoint> latest_trail(const std::filesystem::path& folder,
                                                   std::int64_t since, std::size_t count,
                                                   const Clock& clock = SystemClock::instance());
[[nodiscard]] std::optional<LivePosition> latest_position(
    const std::filesystem::path& folder, std::int64_t since,
    const Clock& clock = SystemClock::instance());

// The tracks folder followed as the plug-in appends to it, for the live position and trail of a
// session. Each `read` lists the folder and reads from each file only the bytes added since the
// last one: a new file, one that shrank or whose last bytes read changed (rotated, replaced,
// rewritten) is read again from its start, and a last line still being written is taken as the
// full reading takes it and read on when the rest comes. A file last modified before `since` is
// not read (and what was read of it is forgotten), as the full reading passes over it. A clock
// that went back, or another folder, starts the reading afresh.
//
// After a `read` (since), `latest_position` (s) and `latest_trail` (s, count) answer what the
// functions of the same names answer for the folder at that time, for any s >= since and a
// `count` up to `trail_points`. Of each file only the samples that may still be among those
// answers are kept: the newest one and the newest `trail_points` with a position (samples
// stamped more than 300 s ahead of the clock wait until it reaches them; at most kMaxTrackRows a
// file), so that the cost of a read and the memory held depend on what was appended, not on the
// flight's length.
class TrackTail {
 public:
  explicit TrackTail(std::size_t trail_points = 120) : trail_points_(trail_points) {}

  void read(const std::filesystem::path& folder, std::int64_t since,
            const Clock& clock = SystemClock::instance());
  [[nodiscard]] std::optional<LivePosition> latest_position(std::int64_t since) const;
  [[nodiscard]] std::vector<TrailPoint> latest_trail(std::int64_t since, std::size_t count) const;

  // What the last `read` took from the files, and the samples held now.
  [[nodiscard]] std::uint64_t bytes_read() const { return bytes_read_; }
  [[nodiscard]] std::size_t samples_held() const;

 private:
  // What a "sample" event gives the position and the trail, with its line in the file.
  struct Sample {
    TrailPoint point;
    double sim_t = 0;
    std::uint64_t line = 0;
    bool positioned = false;
  };
  struct File {
    std::string name;
    std::uint64_t device = 0, inode = 0;
    std::uint64_t consumed = 0;  // bytes up to and including the last line feed read
    std::string partial;         // the bytes read after it: a line still being written
    std::string last_bytes;      // the last bytes read, to tell a file rewritten in place
    std::uint64_t next_line = 0;
    bool spoiled = false;               // a complete line is not UTF-8: the file gives nothing
    std::optional<std::int64_t> mtime;  // whole seconds; none before 1970
    std::vector<Sample> samples;        // sorted by t, sim_t, line
    std::optional<Sample> partial_sample;
  };
  [[nodiscard]] static std::optional<Sample> sample_of(std::string_view line, std::uint64_t index);
  bool follow(File& file, const std::filesystem::path& path, std::int64_t since);
  void take_line(File& file, std::string_view line);
  void forget_dominated(File& file) const;

  std::size_t trail_points_;
  std::optional<std::filesystem::path> folder_;
  std::optional<std::int64_t> last_now_;
  std::int64_t horizon_ = 0;
  std::uint64_t bytes_read_ = 0;
  std::vector<File> files_;  // the spool files of the last listing, in its order
};

// Appends one sample as a row; false (nothing appended) unless `data` is an object with numbers
// under "lat" and "lon".
bool push_sample(Track& track, std::int64_t t, const json::Value& data, double sim_t);
// Keeps the newest `n` rows of every column.
void keep_last_samples(Track& track, std::size_t n);
[[nodiscard]] std::size_t track_rows(const Track& track);

}  // namespace tdw::simwatch::events
