/*
 * Turns comma-separated flight-log text into FlightLogRow values and merges several logs into one
 * sorted list. parse_flight_log reads a file, checks its encoding and hands the text to
 * parse_flight_log_text, which splits it into lines and columns for data_line. Each layer adds its
 * own context to an error: the column parsers quote the bad text, the text parser adds the line
 * number and the file parser adds the path. The first bad line fails the whole log, so a caller
 * gets either every row or none.
 */
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <tuple>

#include "tdw/fs.hpp"
#include "tdw/metadata.hpp"
#include "tdw/utf8.hpp"
#include "tdw/util.hpp"

namespace tdw::metadata {
namespace {

// Digits only, after an optional single "+" (and, when `sign` is set, an optional "-").
template <class T>
std::optional<T> decimal(std::string_view s, bool allow_minus) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || (allow_minus && s.front() == '-'))) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // from_chars accepts a minus of its own for signed types, so without this check "+-5" would read
  // as -5.
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  T v{};
  if (negative) {
    // Parse with the sign so that the most negative value fits.
    std::string with_sign = "-" + std::string(s);
    auto [p, ec] = std::from_chars(with_sign.data(), with_sign.data() + with_sign.size(), v);
    if (ec != std::errc() || p != with_sign.data() + with_sign.size()) return std::nullopt;
    return v;
  }
  // Overflow comes back through ec, so 4294967296 gives nullopt for a 32-bit type instead of
  // wrapping.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Dropping infinities and NaN here matters to parse_log_rounded: a NaN would pass its size
// comparison and reach the integer cast.
std::optional<double> finite_number(std::string_view s) {
  auto v = conf::parse_decimal(s);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// Empty parts are kept, so "a,,b" gives three parts and an empty string gives one; the column
// count depends on this. The parts are views into `s` and must not outlive its buffer.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table directly; the caller tests the month first.
std::uint32_t month_length(std::int64_t y, std::uint32_t m) {
  static constexpr std::uint32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// An empty column passes and gives an empty identifier. Letter case is kept as written.
std::expected<std::string, std::string> airport(std::string_view column) {
  bool ok = column.size() <= 8;
  for (char c : column)
    ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
  if (!ok) return std::unexpected(fmt::format("bad airport identifier {}", util::quoted(column)));
  return std::string(column);
}

std::expected<double, std::string> coordinate(std::string_view column, std::string_view name) {
  auto v = finite_number(column);
  if (!v) return std::unexpected(fmt::format("bad {} {}", name, util::quoted(column)));
  return *v;
}

// Hours and minutes become minutes: "1:05" gives 65. Without a colon both parts stay empty and
// fail the same check as bad digits; a second colon ends up in the minutes and fails there. The
// hour limit keeps the result at 600059 or less, well within 32 bits.
std::expected<std::uint32_t, std::string> duration(std::string_view column) {
  const auto colon = column.find(':');
  std::optional<std::uint32_t> h, m;
  if (colon != std::string_view::npos) {
    h = decimal<std::uint32_t>(column.substr(0, colon), false);
    m = decimal<std::uint32_t>(column.substr(colon + 1), false);
  }
  if (!h || !m || *h > 10000 || *m > 59) return std::unexpected(fmt::format("bad duration {}", util::quoted(column)));
  return *h * 60 + *m;
}

// Declares `var` in the enclosing scope, or returns the error from the enclosing function. It
// expands to several statements, so it cannot be the body of an if without braces.
#define TDW_COLUMN(var, expr)                               \
  auto var##_r = (expr);                                    \
  if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)

// Reads c[0] to c[16] unchecked, so the caller must have made sure of 17 columns. They are parsed
// from left to right, and the first bad one is reported.
std::expected<FlightLogRow, std::string> data_line(const std::vector<std::string_view>& c) {
  FlightLogRow row;
  TDW_COLUMN(takeoff, parse_log_date_time(c[0], c[1]));
  TDW_COLUMN(takeoff_arpt, airport(c[2]));
  TDW_COLUMN(takeoff_lat, coordinate(c[3], "TakeoffLat"));
  TDW_COLUMN(takeoff_lon, coordinate(c[4], "TakeoffLon"));
  TDW_COLUMN(fuel_takeoff, parse_log_integer(c[5], "FuelTakeoffLB"));
  TDW_COLUMN(enroute, duration(c[6]));
  TDW_COLUMN(fuel_used, parse_log_integer(c[7], "FuelUsedLB"));
  TDW_COLUMN(landing, parse_log_date_time(c[8], c[9]));
  TDW_COLUMN(landing_arpt, airport(c[10]));
  TDW_COLUMN(landing_lat, coordinate(c[11], "LandingLat"));
  TDW_COLUMN(landing_lon, coordinate(c[12], "LandingLon"));
  TDW_COLUMN(air_dist, parse_log_rounded(c[13], "AirDistNM"));
  TDW_COLUMN(gnd_dist, parse_log_rounded(c[14], "GndDistNM"));
  TDW_COLUMN(ktas, parse_log_rounded(c[15], "AvgKTAS"));
  TDW_COLUMN(ktgs, parse_log_rounded(c[16], "AvgKTGS"));
  row.takeoff_utc = takeoff;
  row.takeoff_airport = std::move(takeoff_arpt);
  row.takeoff_lat = takeoff_lat;
  row.takeoff_lon = takeoff_lon;
  row.fuel_takeoff_lb = fuel_takeoff;
  row.enroute_minutes = enroute;
  row.fuel_used_lb = fuel_used;
  row.landing_utc = landing;
  row.landing_airport = std::move(landing_arpt);
  row.landing_lat = landing_lat;
  row.landing_lon = landing_lon;
  row.air_distance_nm = air_dist;
  row.ground_distance_nm = gnd_dist;
  row.avg_ktas = ktas;
  row.avg_ktgs = ktgs;
  return row;
}

}  // namespace

std::string FlightLogParseError::message() const { return fmt::format("flight log line {}: {}", line, text); }

std::string FlightLogError::message() const { return fmt::format("{}: {}", path.string(), text); }

// Takes month/day/year and hours:minutes and returns seconds: the day number times 86400 plus the
// time of day, so 03:04 adds 10800 + 240 = 11040.
std::expected<std::int64_t, std::string> parse_log_date_time(std::string_view date, std::string_view time) {
  const auto d = split(date, '/');
  const auto t = split(time, ':');
  const auto bad_both = [&] {
    return std::unexpected(fmt::format("bad date or time {} {}", util::quoted(date), util::quoted(time)));
  };
  if (d.size() != 3 || t.size() != 2) return bad_both();
  const auto month = decimal<std::uint32_t>(d[0], false);
  const auto day = decimal<std::uint32_t>(d[1], false);
  const auto year = decimal<std::int64_t>(d[2], true);
  if (!month || !day || !year) return std::unexpected(fmt::format("bad date {}", util::quoted(date)));
  // A minus is let through so that "-1" is refused by the range check below, with both columns in
  // the message, while letters are reported as a bad time.
  const auto hours = decimal<std::int64_t>(t[0], true);
  const auto minutes = decimal<std::int64_t>(t[1], true);
  if (!hours || !minutes) return std::unexpected(fmt::format("bad time {}", util::quoted(time)));
  // The month must be tested before month_length is called, as || stops at the first failure;
  // month 13 would otherwise read past the table. 2/29/2023 fails here, 2/29/2024 passes.
  if (*year < 1970 || *year > 9999 || *month < 1 || *month > 12 || *day < 1 || *day > month_length(*year, *month) ||
      *hours < 0 || *hours > 23 || *minutes < 0 || *minutes > 59)
    return bad_both();
  return util::days_from_civil(*year, *month, *day) * 86400 + *hours * 3600 + *minutes * 60;
}

std::expected<std::int64_t, std::string> parse_log_integer(std::string_view column, std::string_view name) {
  auto v = decimal<std::int64_t>(column, true);
  if (!v) return std::unexpected(fmt::format("bad {} {}", name, util::quoted(column)));
  return *v;
}

// Halves round away from zero: 12.5 gives 13 and -12.5 gives -13. The limit of ten million either
// way keeps the cast within range.
std::expected<std::int64_t, std::string> parse_log_rounded(std::string_view column, std::string_view name) {
  auto v = finite_number(column);
  if (!v || std::fabs(*v) > 10'000'000.0) return std::unexpected(fmt::format("bad {} {}", name, util::quoted(column)));
  return static_cast<std::int64_t>(std::round(*v));
}

std::expected<std::vector<FlightLogRow>, FlightLogParseError> parse_flight_log_text(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<FlightLogRow> rows;
  std::size_t line_no = 0;
  std::size_t start = 0;
  // `<=` lets a last line without a newline through; `start` is then set past the end to stop the
  // loop. Empty text is one blank line and gives no rows.
  while (start <= text.size()) {
    // Blank and header lines are counted too, so the number in an error matches the file.
    ++line_no;
    const auto lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    start = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
    line = util::trim_unicode(line);
    if (line.empty()) continue;
    // A header is optional and may appear on several lines, but it must match exactly: the columns
    // are read by position, so another layout would be misread.
    if (line.front() == '#') {
      if (line != flight_log_header)
        return std::unexpected(FlightLogParseError{
            line_no, fmt::format("unexpected header {}; expected {}", util::quoted(line), util::quoted(flight_log_header))});
      continue;
    }
    const auto columns = split(line, ',');
    if (columns.size() != 17)
      return std::unexpected(FlightLogParseError{line_no, fmt::format("expected {} columns, found {}", 17, columns.size())});
    auto row = data_line(columns);
    if (!row) return std::unexpected(FlightLogParseError{line_no, std::move(row.error())});
    rows.push_back(std::move(*row));
  }
  return rows;
}

std::expected<std::vector<FlightLogRow>, FlightLogError> parse_flight_log(const std::filesystem::path& path) {
  auto content = fs::read_contents(path);
  if (!content) return std::unexpected(FlightLogError{path, os_error_text(content.error())});
  const std::string& text = *content;
  if (!utf8::is_valid(text)) return std::unexpected(FlightLogError{path, "the file is not valid UTF-8 text"});
  auto rows = parse_flight_log_text(text);
  if (!rows) return std::unexpected(FlightLogError{path, rows.error().message()});
  return std::move(*rows);
}

// Two rows are the same flight when takeoff time and both airports agree. The first one met is
// kept, so the order of `logs` decides whose other values survive.
std::vector<FlightLogRow> merge_flight_logs(const std::vector<std::vector<FlightLogRow>>& logs) {
  std::vector<FlightLogRow> out;
  // The views point into `logs`, which does not change during the call. Views into `out` would
  // dangle once it reallocates.
  std::set<std::tuple<std::int64_t, std::string_view, std::string_view>> seen;
  for (const auto& log : logs)
    for (const auto& row : log)
      if (seen.emplace(row.takeoff_utc, row.takeoff_airport, row.landing_airport).second) out.push_back(row);
  std::stable_sort(out.begin(), out.end(), [](const FlightLogRow& a, const FlightLogRow& b) {
    return std::tie(a.takeoff_utc, a.takeoff_airport, a.landing_airport) <
           std::tie(b.takeoff_utc, b.takeoff_airport, b.landing_airport);
  });
  return out;
}

}  // namespace tdw::metadata
