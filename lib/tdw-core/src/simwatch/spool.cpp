#include "tdw/simwatch/spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "simwatch/text.hpp"
#include "tdw/json.hpp"
#include "tdw/utf8.hpp"

namespace tdw::simwatch::events {

namespace {

// The parent of a path, or none at the top (a relative single name has the empty parent).
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& p) {
  if (!p.has_relative_path()) return std::nullopt;
  return p.parent_path();
}

// The path without trailing separators, so that "a/b/" names b.
std::filesystem::path without_trailing_slash(std::filesystem::path p) {
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// Reads the file whole; fails when it holds more than `cap` bytes (it may grow while it is read).
bool read_whole(int fd, std::string& out, std::size_t cap) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (out.size() + static_cast<std::size_t>(n) > cap) return false;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::filesystem::path> locate_spool_folder(
    const std::filesystem::path& airframes_folder) {
  if (const char* dir = std::getenv("TDW_EVENTS_DIR"); dir != nullptr && *dir != '\0') {
    return std::filesystem::path(dir);
  }
  auto airframes = without_trailing_slash(airframes_folder);
  if (!text::iequals_ascii(airframes.filename().string(), "airframes")) return std::nullopt;
  auto cl650 = parent_of(airframes);
  if (!cl650 || !text::iequals_ascii(cl650->filename().string(), "CL650")) return std::nullopt;
  auto output = parent_of(*cl650);
  if (!output || !text::iequals_ascii(output->filename().string(), "Output")) return std::nullopt;
  auto root = parent_of(*output);
  if (!root || root->empty()) return std::nullopt;
  return *root / "Output" / "Tandemwing" / "events";
}

std::optional<std::string_view> validate_event(const SpoolEvent& event) {
  const auto& type = event.type;
  if (type.empty() || type.size() > 64 || !std::all_of(type.begin(), type.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      })) {
    return "type must be a lowercase identifier of at most 64 characters";
  }
  if (static_cast<std::uint64_t>(event.t) - static_cast<std::uint64_t>(kEarliestT) >
      static_cast<std::uint64_t>(kLatestT - kEarliestT)) {
    return "t is not a plausible epoch second";
  }
  if (!std::isfinite(event.sim_t) || event.sim_t < 0) return "sim_t must be a non-negative number";
  if (event.data.is_null()) return std::nullopt;
  if (!event.data.is_object()) return "data must be an object";
  const std::string compact = json::write_compact(event.data);
  if (compact.size() > kMaxDataBytes) return "data is larger than 2 KB";
  if (compact.find("\\u0000") != std::string::npos) return "data must not contain a NUL character";
  return std::nullopt;
}

std::optional<SpoolEvent> parse_spool_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = text::trim_unicode(line);
  // Only an object is an event: the record reader would also take the array form.
  if (line.empty() || line.front() != '{') return std::nullopt;
  auto event = ::tdw::events::deserialize_spool_event(line);
  if (!event) return std::nullopt;
  return std::move(*event);
}

bool is_spool_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "jsonl";
}

std::vector<SpoolEvent> read_spool(const std::filesystem::path& folder, std::int64_t since,
                                   const Clock& clock) {
  std::int64_t now = clock.wall_seconds();
  const std::int64_t horizon = (now < 0 ? 0 : now) + kFutureTolerance;
  std::vector<SpoolEvent> events;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return events;
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (!is_spool_file_name(it->path().filename().string())) continue;

    // Non-blocking, so that a FIFO under that name cannot hold the call; only a regular file (as
    // the open descriptor says, so a link to a device is refused too) of a sane size is read.
    int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;  // unreadable: nothing to read either
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uintmax_t>(st.st_size) > kMaxSpoolBytes) {
      ::close(fd);
      continue;
    }
    if (st.st_mtim.tv_sec >= 0 && st.st_mtim.tv_sec < since) {
      ::close(fd);
      continue;
    }
    std::string content;
    bool ok = read_whole(fd, content, kMaxSpoolBytes);
    ::close(fd);
    if (!ok) continue;
    // The plug-in may be appending: a last line without its line feed may be cut anywhere, also
    // inside a character. It alone is judged on its own; any other bad byte spoils the file.
    const std::string_view whole(content);
    const auto last_lf = whole.rfind('\n');
    const std::size_t complete = last_lf == std::string_view::npos ? 0 : last_lf + 1;
    if (!utf8::is_valid(whole.substr(0, complete))) continue;
    std::string_view rest =
        utf8::is_valid(whole.substr(complete)) ? whole : whole.substr(0, complete);

    while (!rest.empty()) {
      auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      auto event = parse_spool_line(line);
      if (!event) continue;
      if (event->t < since || validate_event(*event) || event->t > horizon) continue;
      events.push_back(std::move(*event));
    }
  }
  std::stable_sort(events.begin(), events.end(), [](const SpoolEvent& a, const SpoolEvent& b) {
    if (a.t != b.t) return a.t < b.t;
    return a.sim_t < b.sim_t;
  });
  return events;
}

std::vector<SpoolEvent> recent_events(const std::filesystem::path& folder, std::int64_t since,
                                      const Clock& clock) {
  auto events = read_spool(folder, since, clock);
  if (events.size() > kRecentEvents) {
    events.erase(events.begin(),
                 events.begin() + static_cast<std::ptrdiff_t>(events.size() - kRecentEvents));
  }
  return events;
}

std::filesystem::path locate_fdr_folder(const std::filesystem::path& given) {
  const auto folder = without_trailing_slash(given);
  auto one = parent_of(folder);
  auto two = one ? parent_of(*one) : std::nullopt;
  // A relative path has the empty parent at its top: that is no folder above it.
  if (!two || two->empty()) return folder / "FDR";
  return *two / "CL650" / "FDR";
}

namespace {

bool is_fdr_name(std::string_view name) {
  constexpr std::string_view prefix = "FDR-", suffix = ".csv.gz";
  if (name.size() <= prefix.size() + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  auto digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::filesystem::path> list_fdr_files(const std::filesystem::path& folder,
                                                  std::int64_t since) {
  struct Found {
    std::int64_t mtime;
    std::filesystem::path path;
  };
  std::vector<Found> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return {};
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!utf8::is_valid(name) || !is_fdr_name(name)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_size < 1 || static_cast<std::uintmax_t>(st.st_size) > kMaxFdrBytes) continue;
    if (st.st_mtim.tv_sec < 0) continue;
    if (st.st_mtim.tv_sec < since) continue;
    found.push_back({static_cast<std::int64_t>(st.st_mtim.tv_sec), folder / name});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.mtime != b.mtime) return a.mtime < b.mtime;
    return a.path < b.path;
  });
  if (found.size() > kMaxFdrFiles) {
    found.erase(found.begin(),
                found.begin() + static_cast<std::ptrdiff_t>(found.size() - kMaxFdrFiles));
  }
  std::vector<std::filesystem::path> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.path));
  return out;
}

}  // namespace tdw::simwatch::events
