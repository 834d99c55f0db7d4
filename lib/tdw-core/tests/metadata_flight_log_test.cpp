// The FMC flight log reader and the merge of the three FMCs' logs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"
#include "tdw/metadata.hpp"
#include "tdw/util.hpp"

namespace tdw::metadata {
namespace {

// Held as a std::string so that the tests can join it to line ends and data lines with + and
// compare it in quoted form.
const std::string header(flight_log_header);

// A data line with the given take-off date, time and airports; other columns fixed.
std::string line(const std::string& date = "03/07/2024", const std::string& time = "12:05",
                 const std::string& from = "KJFK", const std::string& to = "KBOS",
                 const std::string& fuel = "12000") {
  // Seventeen columns, numbered from 0: the take-off date is 0, the fuel 5, the duration 6, the
  // landing date 8 and the four figures at the end 13 to 16. One date serves for take-off and
  // landing. Three of the last figures end in .5, so that reading them shows how halves are
  // rounded.
  return date + "," + time + "," + from + ",40.64,-73.78," + fuel + ",1:30,2500," + date + ",13:35," + to +
         ",42.36,-71.0,187.4,180.5,420.5,-2.5";
}

// The same line with column `index` (from 0) replaced.
std::string with_column(std::size_t index, const std::string& value) {
  std::string l = line();
  std::vector<std::string> cols;
  std::size_t start = 0;
  // The last column has no comma after it, so it is pushed before the loop ends. An empty column
  // is kept as an empty string, which leaves the later indexes right.
  while (true) {
    auto c = l.find(',', start);
    cols.push_back(l.substr(start, c == std::string::npos ? std::string::npos : c - start));
    if (c == std::string::npos) break;
    start = c + 1;
  }
  // The index is not checked, so it must be below 17. A value holding a comma would add a column
  // and change which error the reader gives.
  cols[index] = value;
  std::string out;
  for (std::size_t i = 0; i < cols.size(); ++i) out += (i ? "," : "") + cols[i];
  return out;
}

TEST(FlightLog, ReadsADataLine) {
  auto rows = parse_flight_log_text(header + "\n" + line() + "\n");
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  const FlightLogRow& r = (*rows)[0];
  const std::int64_t day = util::days_from_civil(2024, 3, 7) * 86400;
  // The duration 1:30 becomes 90 minutes. Distances and speeds become whole numbers with halves
  // going away from zero: 187.4 gives 187, 180.5 gives 181, 420.5 gives 421 and -2.5 gives -3.
  // Rounding halves to even would give 180, 420 and -2.
  EXPECT_EQ(r, (FlightLogRow{day + 12 * 3600 + 5 * 60, "KJFK", 40.64, -73.78, 12000, 90, 2500,
                             day + 13 * 3600 + 35 * 60, "KBOS", 42.36, -71.0, 187, 181, 421, -3}));
}

TEST(FlightLog, AcceptedTexts) {
  struct Case {
    std::string text;
    std::size_t rows;
  };
  // The header is optional, may follow data and may come again; it never counts as a row. Blank
  // lines, CRLF ends, a leading byte order mark and blanks around a line are accepted too.
  const Case cases[] = {
      {"", 0},
      {"\n\n  \n", 0},
      {header, 0},
      {header + "\r\n" + line() + "\r\n", 1},
      {"   " + header + "\n" + line(), 1},
      {line() + "\n" + header + "\n" + line("03/08/2024") + "\n" + header + "\n", 2},
      {"\xEF\xBB\xBF" + header + "\n" + line(), 1},
      {"\t" + line() + " \n", 1},
  };
  for (const auto& c : cases) {
    auto rows = parse_flight_log_text(c.text);
    ASSERT_TRUE(rows) << c.text << ": " << rows.error().message();
    EXPECT_EQ(rows->size(), c.rows) << c.text;
  }
}

TEST(FlightLog, Columns) {
  struct Case {
    std::size_t column;
    std::string value;
    std::string error;  // empty: reads
  };
  // A date or time part that does not read as a number is reported alone, as "bad date" or "bad
  // time"; one that reads but is out of range is reported with both texts. A minus sign falls in
  // the first group in a date and in the second in a time. Several rows sit on either side of a
  // limit: 1900 is no leap year but 2000 is, an identifier may have 8 characters but not 9, and
  // 10000:59 is the longest duration. Latitude is not held to 90.
  const Case cases[] = {
      {0, "2/29/2024", ""},
      {0, "+02/+029/2024", ""},
      {0, "2/29/2023", "bad date or time \"2/29/2023\" \"12:05\""},
      {0, "2/29/1900", "bad date or time \"2/29/1900\" \"12:05\""},
      {0, "2/29/2000", ""},
      {0, "1/1/1969", "bad date or time \"1/1/1969\" \"12:05\""},
      {0, "12/31/9999", ""},
      {0, "1/1/10000", "bad date or time \"1/1/10000\" \"12:05\""},
      {0, "13/1/2024", "bad date or time \"13/1/2024\" \"12:05\""},
      {0, "4/31/2024", "bad date or time \"4/31/2024\" \"12:05\""},
      {0, "0/1/2024", "bad date or time \"0/1/2024\" \"12:05\""},
      {0, "2024-03-07", "bad date or time \"2024-03-07\" \"12:05\""},
      {0, "-1/1/2024", "bad date \"-1/1/2024\""},
      {0, "x/1/2024", "bad date \"x/1/2024\""},
      {0, "1/1/", "bad date \"1/1/\""},
      {1, "24:00", "bad date or time \"03/07/2024\" \"24:00\""},
      {1, "12:60", "bad date or time \"03/07/2024\" \"12:60\""},
      {1, "-1:00", "bad date or time \"03/07/2024\" \"-1:00\""},
      {1, "12", "bad date or time \"03/07/2024\" \"12\""},
      {1, "12:xx", "bad time \"12:xx\""},
      {1, "00:00", ""},
      {2, "", ""},
      {2, "ABCDEFGH", ""},
      {2, "ABCDEFGHI", "bad airport identifier \"ABCDEFGHI\""},
      {2, "K-JF", "bad airport identifier \"K-JF\""},
      {2, "K JF", "bad airport identifier \"K JF\""},
      {3, "91", ""},
      {3, "", "bad TakeoffLat \"\""},
      {3, "nan", "bad TakeoffLat \"nan\""},
      {3, "1e999", "bad TakeoffLat \"1e999\""},
      {4, "inf", "bad TakeoffLon \"inf\""},
      {5, "1200.0", "bad FuelTakeoffLB \"1200.0\""},
      {5, "+1200", ""},
      {5, "-5", ""},
      {5, "1e3", "bad FuelTakeoffLB \"1e3\""},
      {6, "0:05", ""},
      {6, "10000:59", ""},
      {6, "10001:00", "bad duration \"10001:00\""},
      {6, "1:60", "bad duration \"1:60\""},
      {6, "90", "bad duration \"90\""},
      {6, "-1:00", "bad duration \"-1:00\""},
      {6, "1:30:00", "bad duration \"1:30:00\""},
      {7, "x", "bad FuelUsedLB \"x\""},
      {8, "1/1/1969", "bad date or time \"1/1/1969\" \"13:35\""},
      {10, "K@", "bad airport identifier \"K@\""},
      {11, "n", "bad LandingLat \"n\""},
      {12, "", "bad LandingLon \"\""},
      {13, "10000000", ""},
      {13, "10000000.5", "bad AirDistNM \"10000000.5\""},
      {13, "-0.5", ""},
      {14, "NaN", "bad GndDistNM \"NaN\""},
      {15, "inf", "bad AvgKTAS \"inf\""},
      {16, "fast", "bad AvgKTGS \"fast\""},
  };
  for (const auto& c : cases) {
    auto rows = parse_flight_log_text(header + "\n\n" + with_column(c.column, c.value));
    if (c.error.empty()) {
      EXPECT_TRUE(rows) << c.column << "=" << c.value << ": " << rows.error().message();
    } else {
      // ASSERT rather than EXPECT, since the next line needs an error to be there.
      ASSERT_FALSE(rows) << c.column << "=" << c.value;
      EXPECT_EQ(rows.error().message(), "flight log line 3: " + c.error);
    }
  }
}

TEST(FlightLog, NumbersAndTimes) {
  // No header here, and each line changes one column, so the rows below are told apart by position
  // alone.
  auto rows = parse_flight_log_text(with_column(6, "10000:59") + "\n" + with_column(13, "1234.5") + "\n" +
                                    with_column(13, "-0.5") + "\n" + with_column(3, "52"));
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ((*rows)[0].enroute_minutes, 10000u * 60 + 59);
  EXPECT_EQ((*rows)[1].air_distance_nm, 1235);
  EXPECT_EQ((*rows)[2].air_distance_nm, -1);
  EXPECT_EQ((*rows)[3].takeoff_lat, 52.0);
  EXPECT_EQ(parse_log_date_time("03/07/2024", "12:05"), 1709813100);
}

TEST(FlightLog, LineErrors) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The first 15 characters are the first column's name with its #, so this header differs from
  // the expected one in letter case only.
  const std::string lower = "#takeoffdateutc" + header.substr(15);
  const Case cases[] = {
      {lower, "flight log line 1: unexpected header " + util::quoted(lower) + "; expected " + util::quoted(header)},
      {"\n#TakeoffDateUTC,TakeoffTimeUTC", "flight log line 2: unexpected header \"#TakeoffDateUTC,TakeoffTimeUTC\"; expected " + util::quoted(header)},
      {header + "\n\n" + line() + ",1", "flight log line 3: expected 17 columns, found 18"},
      {"\xEF\xBB\xBF\n" + line().substr(0, line().rfind(',')), "flight log line 2: expected 17 columns, found 16"},
      {line() + "\n" + line() + "\n" + with_column(5, "x"), "flight log line 3: bad FuelTakeoffLB \"x\""},
  };
  for (const auto& c : cases) {
    auto rows = parse_flight_log_text(c.text);
    ASSERT_FALSE(rows) << c.text;
    EXPECT_EQ(rows.error().message(), c.message);
  }
}

TEST(FlightLog, Files) {
  const tdw::testing::TempDir tmp("tdw-fltlog");
  const std::filesystem::path& dir = tmp.path();
  const auto good = dir / "FMC_1_flt_log.csv";
  const auto bad = dir / "FMC_2_flt_log.csv";
  const auto binary = dir / "FMC_3_flt_log.csv";
  // Each stream is a temporary, destroyed at the end of its statement, so the file is flushed and
  // closed before it is read.
  std::ofstream(good) << header << "\n" << line() << "\n";
  // The trailing comma makes an empty eighteenth column.
  std::ofstream(bad) << header << "\n" << line() << ",\n";
  // The byte 0xff cannot occur in UTF-8. Only the path at the start of this error is checked
  // below.
  std::ofstream(binary) << header << "\n\xff\n";
  auto rows = parse_flight_log(good);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->size(), 1u);
  auto e = parse_flight_log(bad);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), bad.string() + ": flight log line 2: expected 17 columns, found 18");
  auto b = parse_flight_log(binary);
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().message().starts_with(binary.string() + ": ")) << b.error().message();
  auto missing = parse_flight_log(dir / "none.csv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), (dir / "none.csv").string() + ": No such file or directory (os error 2)");
}

TEST(FlightLog, Merge) {
  auto row = [](std::int64_t t, std::string from, std::string to, std::int64_t fuel) {
    FlightLogRow r;
    r.takeoff_utc = t;
    r.takeoff_airport = std::move(from);
    r.landing_airport = std::move(to);
    r.fuel_used_lb = fuel;
    return r;
  };
  // b and b2 are the same flight with different fuel, so the result shows which copy was kept. The
  // last two share b's take-off time but differ from it in one airport each.
  const FlightLogRow a = row(100, "KJFK", "KBOS", 1), b = row(200, "KBOS", "KJFK", 2), b2 = row(200, "KBOS", "KJFK", 99),
                     c = row(300, "KJFK", "KORD", 3), same_time = row(200, "KBO", "KJFK", 4),
                     other_landing = row(200, "KBOS", "KJF", 5);
  // The first log is out of order, yet the result is sorted by take-off time. Of two rows with the
  // same time and airports, the one from the earlier log stays: b here, b2 when its log comes
  // first.
  EXPECT_EQ(merge_flight_logs({{b, a}, {b2, c}}), (std::vector<FlightLogRow>{a, b, c}));
  EXPECT_EQ(merge_flight_logs({{}, {b2}, {b}}), (std::vector<FlightLogRow>{b2}));
  // Equal times are ordered by take-off airport, then landing airport: KBO comes before KBOS, and
  // KJF before KJFK. A difference in either airport keeps both rows.
  EXPECT_EQ(merge_flight_logs({{b}, {same_time, other_landing}}),
            (std::vector<FlightLogRow>{same_time, other_landing, b}));
  EXPECT_TRUE(merge_flight_logs({}).empty());
}

}  // namespace
}  // namespace tdw::metadata
