/*
 * Turns the spool's "sample" events into a columnar track, a trail of recent points and the latest
 * position. The free functions read the whole folder on each call, while TrackTail keeps state for
 * each file between calls and reads only the bytes that were appended. TrackTail::read has to run
 * first: it sets the horizon and the held samples from which its latest_position and latest_trail
 * then answer. Both ways share the line parser, the validation and the order by t and then sim_t,
 * so a change to one of these rules has to hold for both.
 */
#include "tdw/simwatch/tracks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "tdw/simwatch/spool.hpp"
#include "tdw/utf8.hpp"

namespace tdw::simwatch::events {

namespace {

// A missing key and a value that does not read as a number both give 0, so a caller that must tell
// absence from zero has to check first, as has_position does.
double number(const json::Value& data, std::string_view key) {
  const json::Value* v = data.find(key);
  if (v == nullptr) return 0.0;
  return v->as_f64().value_or(0.0);
}

bool flag(const json::Value& data, std::string_view key) {
  const json::Value* v = data.find(key);
  if (v == nullptr) return false;
  return v->as_bool().value_or(false);
}

// Latitude and longitude 0 are a real place, so number()'s default would be mistaken for a
// position. The object test comes first because validate_event also lets null data through.
bool has_position(const json::Value& data) {
  if (!data.is_object()) return false;
  const json::Value* lat = data.find("lat");
  const json::Value* lon = data.find("lon");
  return lat != nullptr && lon != nullptr && lat->is_number() && lon->is_number();
}

// Drops entries from the front, so the newest stay when the column is in ascending order: five
// entries with n = 3 lose the first two.
template <class V>
void keep_last(V& column, std::size_t n) {
  if (column.size() > n) {
    column.erase(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(column.size() - n));
  }
}

}  // namespace

std::size_t track_rows(const Track& track) { return track.t.size(); }

// Appends one entry to every column below or to none at all. The equal lengths are what lets
// track_rows count t alone and lets an index name the same row in each column.
bool push_sample(Track& track, std::int64_t t, const json::Value& data, double sim_t) {
  if (!has_position(data)) return false;
  auto f32 = [&](std::string_view key) { return static_cast<float>(number(data, key)); };
  track.t.push_back(t);
  track.sim_t.push_back(sim_t);
  track.lat.push_back(number(data, "lat"));
  track.lon.push_back(number(data, "lon"));
  track.alt_ft.push_back(f32("alt_ft"));
  track.agl_ft.push_back(f32("agl_ft"));
  track.ias_kt.push_back(f32("ias_kt"));
  track.gs_kt.push_back(f32("gs_kt"));
  track.mach.push_back(f32("mach"));
  track.vs_fpm.push_back(f32("vs_fpm"));
  track.hdg_deg.push_back(f32("hdg_deg"));
  track.pitch_deg.push_back(f32("pitch_deg"));
  track.roll_deg.push_back(f32("roll_deg"));
  track.g.push_back(f32("g"));
  track.flap_deg.push_back(f32("flap_deg"));
  track.gear.push_back(f32("gear"));
  track.speedbrake.push_back(f32("speedbrake"));
  track.n1_1.push_back(f32("n1_1"));
  track.n1_2.push_back(f32("n1_2"));
  track.itt_1.push_back(f32("itt_1"));
  track.itt_2.push_back(f32("itt_2"));
  track.fuel_kg.push_back(f32("fuel_kg"));
  track.on_ground.push_back(flag(data, "on_ground"));
  return true;
}

// The columns have equal lengths and get the same n, so the rows stay aligned. A column added to
// push_sample has to be trimmed here too.
void keep_last_samples(Track& track, std::size_t n) {
  keep_last(track.t, n);
  keep_last(track.sim_t, n);
  keep_last(track.lat, n);
  keep_last(track.lon, n);
  keep_last(track.alt_ft, n);
  keep_last(track.agl_ft, n);
  keep_last(track.ias_kt, n);
  keep_last(track.gs_kt, n);
  keep_last(track.mach, n);
  keep_last(track.vs_fpm, n);
  keep_last(track.hdg_deg, n);
  keep_last(track.pitch_deg, n);
  keep_last(track.roll_deg, n);
  keep_last(track.g, n);
  keep_last(track.flap_deg, n);
  keep_last(track.gear, n);
  keep_last(track.speedbrake, n);
  keep_last(track.n1_1, n);
  keep_last(track.n1_2, n);
  keep_last(track.itt_1, n);
  keep_last(track.itt_2, n);
  keep_last(track.fuel_kg, n);
  keep_last(track.on_ground, n);
}

Track build_track(const std::filesystem::path& folder, std::int64_t since, const Clock& clock) {
  Track track;
  for (const auto& event : read_spool(folder, since, clock)) {
    if (event.type == "sample") push_sample(track, event.t, event.data, event.sim_t);
  }
  // Trimmed only after all samples are in, so those refused for want of a position do not count
  // towards the limit; read_spool's ascending order makes the dropped rows the oldest.
  keep_last_samples(track, kMaxTrackRows);
  return track;
}

namespace {

TrailPoint trail_point(std::int64_t t, const json::Value& data) {
  return {t,
          number(data, "lat"),
          number(data, "lon"),
          number(data, "alt_ft"),
          number(data, "gs_kt"),
          number(data, "hdg_deg"),
          flag(data, "on_ground")};
}

}  // namespace

// Here `since` is exclusive, although read_spool includes it: a caller that passes the t of its
// last point, say 100, does not get the event at 100 again.
std::vector<TrailPoint> latest_trail(const std::filesystem::path& folder, std::int64_t since,
                                     std::size_t count, const Clock& clock) {
  std::vector<TrailPoint> points;
  for (const auto& event : read_spool(folder, since, clock)) {
    if (event.type != "sample" || event.t <= since || !has_position(event.data)) continue;
    points.push_back(trail_point(event.t, event.data));
  }
  // Stable, so that points of the same second keep the sim_t order that read_spool gave them.
  std::stable_sort(points.begin(), points.end(),
                   [](const TrailPoint& a, const TrailPoint& b) { return a.t < b.t; });
  if (points.size() > count) {
    points.erase(points.begin(),
                 points.begin() + static_cast<std::ptrdiff_t>(points.size() - count));
  }
  return points;
}

std::optional<LivePosition> latest_position(const std::filesystem::path& folder,
                                            std::int64_t since, const Clock& clock) {
  const SpoolEvent* newest = nullptr;
  // Kept in a local variable because `newest` points into it until the function returns.
  auto events = read_spool(folder, since, clock);
  for (const auto& event : events) {
    if (event.type != "sample") continue;
    // With >= the later of two samples with equal t wins, which after read_spool's sort is the one
    // with the higher sim_t.
    if (newest == nullptr || event.t >= newest->t) newest = &event;
  }
  // The newest sample decides alone: when it has no position the answer is nothing, not the
  // position of an older sample.
  if (newest == nullptr || !has_position(newest->data)) return std::nullopt;
  const auto& d = newest->data;
  return LivePosition{number(d, "lat"),    number(d, "lon"),     number(d, "alt_ft"),
                      number(d, "gs_kt"), number(d, "hdg_deg"), flag(d, "on_ground")};
}

namespace {

// How many of a file's last bytes read are compared before reading on: a file rewritten in place
// (truncated and written again past the place read) does not end there as it did.
constexpr std::size_t kTailCheckBytes = 64;

// Reads from `offset` to the end of the file; fails when the file would hold more than `cap`
// bytes, as the full reading does.
bool read_on(int fd, std::uint64_t offset, std::string& out, std::uint64_t cap) {
  char buf[65536];
  for (;;) {
    // The place is given explicitly and derived from what was already collected, so a retry after
    // EINTR goes on at the same byte.
    const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(offset + out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (offset + out.size() + static_cast<std::uint64_t>(n) > cap) return false;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// The order of the spool's reading: by t, then sim_t (the line decides among equals).
template <class S>
bool tail_sorts_before(const S& a, const S& b) {
  if (a.point.t != b.point.t) return a.point.t < b.point.t;
  return a.sim_t < b.sim_t;
}

}  // namespace

// Brings the state up to the folder's present content. Files are matched by name and their state
// is moved into a new list; one that is no longer listed, or that follow refuses, is forgotten and
// would be read from its start if it came back.
void TrackTail::read(const std::filesystem::path& folder, std::int64_t since, const Clock& clock) {
  const std::int64_t now = clock.wall_seconds();
  // What was forgotten of a file assumed that the horizon only moves on.
  if (folder_ != folder || (last_now_ && now < *last_now_)) files_.clear();
  folder_ = folder;
  last_now_ = now;
  horizon_ = (now < 0 ? 0 : now) + kFutureTolerance;
  bytes_read_ = 0;

  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    // A folder that cannot be listed leaves no samples, just as read_spool returns no events for
    // it.
    files_.clear();
    return;
  }
  std::unordered_map<std::string, std::size_t> known;
  for (std::size_t i = 0; i < files_.size(); ++i) known.emplace(files_[i].name, i);
  std::vector<File> listed;
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!is_spool_file_name(name)) continue;
    File file;
    if (auto k = known.find(name); k != known.end()) {
      file = std::move(files_[k->second]);
    } else {
      file.name = std::move(name);
    }
    if (follow(file, it->path(), since)) listed.push_back(std::move(file));
  }
  // `known` holds indexes into the old list, so that list is replaced only after the loop, whose
  // order the queries use to decide among equals.
  files_ = std::move(listed);
}

// Reads what was appended to one file since the last call and updates its samples. A false result
// makes read() drop the file's whole state, so the early returns need not leave it consistent.
bool TrackTail::follow(File& file, const std::filesystem::path& path, std::int64_t since) {
  // Opened and judged as the full reading opens and judges it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uintmax_t>(st.st_size) > kMaxSpoolBytes) {
    return false;
  }
  if (st.st_mtim.tv_sec >= 0 && st.st_mtim.tv_sec < since) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // `consumed` counts the bytes already settled and `partial` holds those after the last line
  // feed; their sum is where reading goes on. After "ab\ncd" they are 3 and 2 bytes, so the next
  // read starts at 5.
  std::uint64_t at = file.consumed + file.partial.size();
  // Another device or inode means the file was replaced, and a size below the place read means it
  // was truncated.
  bool same = file.device == static_cast<std::uint64_t>(st.st_dev) &&
              file.inode == static_cast<std::uint64_t>(st.st_ino) && size >= at;
  if (same && !file.last_bytes.empty()) {
    // `last_bytes` is the end of what was read so far, so it is never longer than `at` and the
    // subtraction cannot wrap.
    std::string before(file.last_bytes.size(), '\0');
    const ssize_t n =
        ::pread(fd, before.data(), before.size(), static_cast<off_t>(at - before.size()));
    same = n == static_cast<ssize_t>(before.size()) && before == file.last_bytes;
  }
  if (!same) {
    // Only the name survives; samples, counters and the spoiled mark start over, and the file is
    // read from byte 0.
    std::string name = std::move(file.name);
    file = File{};
    file.name = std::move(name);
    file.device = static_cast<std::uint64_t>(st.st_dev);
    file.inode = static_cast<std::uint64_t>(st.st_ino);
    at = 0;
  }
  // Kept for the queries, whose `since` may be later than the one given to read(). A time before
  // the epoch is stored as none, so that it never excludes the file.
  file.mtime =
      st.st_mtim.tv_sec >= 0 ? std::optional<std::int64_t>(st.st_mtim.tv_sec) : std::nullopt;

  std::string fresh;
  const bool read_all = read_on(fd, at, fresh, kMaxSpoolBytes);
  bytes_read_ += fresh.size();
  if (!read_all) return false;
  if (!fresh.empty()) {
    const std::string_view end =
        std::string_view(fresh).substr(fresh.size() - std::min(fresh.size(), kTailCheckBytes));
    // Old and new tail are joined and cut to the limit from the front: 64 bytes held plus 10 fresh
    // ones make 74, and the first 10 go. This also works when less than a full tail was appended.
    file.last_bytes += end;
    file.last_bytes.erase(
        0, file.last_bytes.size() - std::min(file.last_bytes.size(), kTailCheckBytes));
    if (file.spoiled) {
      // A spoiled file is no longer parsed, but its place and tail still advance, so that a later
      // rewrite is noticed and clears the mark.
      file.consumed += fresh.size();
    } else {
      // The unfinished line is put before the fresh bytes, so a line or character cut by the
      // previous read is judged as a whole.
      std::string data = std::move(file.partial);
      data += fresh;
      file.partial.clear();
      const auto last_lf = data.rfind('\n');
      const std::size_t complete = last_lf == std::string::npos ? 0 : last_lf + 1;
      if (!utf8::is_valid(std::string_view(data).substr(0, complete))) {
        // As the full reading: one bad byte in a complete line spoils the whole file.
        file.spoiled = true;
        file.samples.clear();
        file.partial_sample.reset();
        // This counts the former partial line too, which was cleared above, so `consumed` plus
        // `partial` still equals the bytes read.
        file.consumed += data.size();
      } else {
        std::string_view rest = std::string_view(data).substr(0, complete);
        while (!rest.empty()) {
          const auto nl = rest.find('\n');
          take_line(file, rest.substr(0, nl));
          // The complete part ends in a line feed, so `nl` is always found here.
          rest.remove_prefix(nl + 1);
        }
        file.consumed += complete;
        file.partial = data.substr(complete);
        // The line being written counts when it already reads as a whole event; it is read
        // again with the rest of it.
        file.partial_sample.reset();
        if (!file.partial.empty() && utf8::is_valid(file.partial)) {
          // next_line is not advanced, so the line gets the same number again once it is finished.
          file.partial_sample = sample_of(file.partial, file.next_line);
        }
      }
    }
  }
  // Done even when nothing was appended, since the horizon may have moved past samples that did
  // not count before.
  forget_dominated(file);
  return true;
}

// Samples without a position are kept because one of them, when newest, makes latest_position
// answer nothing. Neither `since` nor the horizon is tested: the first belongs to each query, and
// a sample too far ahead now may come within the second later.
std::optional<TrackTail::Sample> TrackTail::sample_of(std::string_view line, std::uint64_t index) {
  auto event = parse_spool_line(line);
  if (!event || event->type != "sample" || validate_event(*event)) return std::nullopt;
  Sample sample;
  sample.positioned = has_position(event->data);
  sample.point = sample.positioned ? trail_point(event->t, event->data) : TrailPoint{event->t};
  sample.sim_t = event->sim_t;
  sample.line = index;
  return sample;
}

void TrackTail::take_line(File& file, std::string_view line) {
  // Each line takes a number, refused ones included, so the numbers follow the order in the file
  // and can settle ties between equal samples.
  auto sample = sample_of(line, file.next_line++);
  if (!sample) return;
  auto& samples = file.samples;
  // Appending is the usual case and keeps the samples ascending by t and sim_t, which
  // forget_dominated relies on.
  if (samples.empty() || !tail_sorts_before(*sample, samples.back())) {
    samples.push_back(*sample);
    return;
  }
  // Out of order in the file: after every sample it does not sort before, as a stable sort.
  auto at =
      std::upper_bound(samples.begin(), samples.end(), *sample,
                       [](const Sample& a, const Sample& b) { return tail_sorts_before(a, b); });
  samples.insert(at, *sample);
}

void TrackTail::forget_dominated(File& file) const {
  // A sample is never answered again once a newer one of the same file is within the horizon and
  // `trail_points_` newer ones with a position are too: whenever it would qualify, those do (the
  // horizon only moves on), and they come first.
  auto& samples = file.samples;
  std::size_t positioned = 0, any = 0, cut = 0;
  for (std::size_t i = samples.size(); i-- > 0;) {
    // With trail_points_ = 2 and four positioned samples within the horizon, the last two are
    // counted, the condition holds at index 1, and cut = 2 drops the first two. Asking for at
    // least one of any kind keeps the newest sample even when no trail points are wanted.
    if (any >= 1 && positioned >= trail_points_) {
      cut = i + 1;
      break;
    }
    // Samples beyond the horizon cannot be answered yet, so they stay but do not count as
    // replacements for older ones.
    if (samples[i].point.t <= horizon_) {
      ++any;
      if (samples[i].positioned) ++positioned;
    }
  }
  // The limit holds whatever the loop found, for instance when many samples lie beyond the
  // horizon.
  if (samples.size() - cut > kMaxTrackRows) cut = samples.size() - kMaxTrackRows;
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(cut));
}

std::size_t TrackTail::samples_held() const {
  std::size_t n = 0;
  for (const auto& file : files_) n += file.samples.size() + (file.partial_sample ? 1 : 0);
  return n;
}

// Answers from the last read() without touching the disk. `since` is inclusive here, unlike in
// latest_trail.
std::optional<LivePosition> TrackTail::latest_position(std::int64_t since) const {
  const Sample* newest = nullptr;
  auto consider = [&](const Sample& s) {
    if (s.point.t < since || s.point.t > horizon_) return;
    if (newest == nullptr || !tail_sorts_before(s, *newest)) newest = &s;
  };
  // Files in the listing's order and lines in the file's: among equals the last one read wins.
  for (const auto& file : files_) {
    if (file.spoiled || (file.mtime && *file.mtime < since)) continue;
    for (const auto& s : file.samples) consider(s);
    if (file.partial_sample) consider(*file.partial_sample);
  }
  if (newest == nullptr || !newest->positioned) return std::nullopt;
  const auto& p = newest->point;
  return LivePosition{p.lat, p.lon, p.alt_ft, p.gs_kt, p.hdg_deg, p.on_ground};
}

// Merges the held samples of all files. `count` should not exceed trail_points_, because
// forget_dominated may already have dropped the older points that a longer trail would need.
std::vector<TrailPoint> TrackTail::latest_trail(std::int64_t since, std::size_t count) const {
  struct Ref {
    const Sample* sample;
    std::size_t file;
  };
  std::vector<Ref> refs;
  for (std::size_t f = 0; f < files_.size(); ++f) {
    const auto& file = files_[f];
    if (file.spoiled || (file.mtime && *file.mtime < since)) continue;
    auto take = [&](const Sample& s) {
      if (s.positioned && s.point.t > since && s.point.t <= horizon_) refs.push_back({&s, f});
    };
    for (const auto& s : file.samples) take(s);
    if (file.partial_sample) take(*file.partial_sample);
  }
  // File and line settle what t and sim_t leave equal, so no two entries tie and an unstable sort
  // still gives the order of the full reading.
  std::sort(refs.begin(), refs.end(), [](const Ref& a, const Ref& b) {
    if (tail_sorts_before(*a.sample, *b.sample)) return true;
    if (tail_sorts_before(*b.sample, *a.sample)) return false;
    if (a.file != b.file) return a.file < b.file;
    return a.sample->line < b.sample->line;
  });
  // Limited to what is there, so the iterator below cannot start before the beginning. Five
  // candidates and a count of 3 give the last three, oldest first.
  const std::size_t keep = std::min(count, refs.size());
  std::vector<TrailPoint> points;
  points.reserve(keep);
  for (auto it = refs.end() - static_cast<std::ptrdiff_t>(keep); it != refs.end(); ++it) {
    points.push_back(it->sample->point);
  }
  return points;
}

}  // namespace tdw::simwatch::events
