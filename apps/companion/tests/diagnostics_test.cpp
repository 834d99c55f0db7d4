#include "diagnostics.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/airframe_db.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_maker.hpp"
#include "tdw/clock.hpp"

namespace tdw {
namespace {

namespace fsys = std::filesystem;

// Two airframes, N650TW (block 0) and C-GTWX (block 1).
const std::string kDb(testing::fixture_airframe_db);

void write(const fsys::path& p, std::string_view text) {
  fsys::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(Diagnostics, AReplacementListKeepsTheFirstPlaceholderAndReplacesLongestFirst) {
  diagnostics::Replacements list;
  diagnostics::add_replacement(list, " N650TW ", "REG0");
  diagnostics::add_replacement(list, "N650TW", "REGX9");  // already there: the first stays
  diagnostics::add_replacement(list, "AB", "REGX1");      // too short
  diagnostics::add_replacement(list, "N650TW-2", "REGX1");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(diagnostics::apply_replacements(list, "N650TW-2 and N650TW, AB"), "REGX1 and REG0, AB");
}

TEST(Diagnostics, SecretsAreScrubbedFromJsonAndLogLines) {
  std::vector<std::string> secrets;
  diagnostics::collect_secrets(R"({"lease": {"token": 8812345}, "key": "nl-KEY-77"})", secrets);
  EXPECT_EQ(secrets, (std::vector<std::string>{"nl-KEY-77", "8812345"}));
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"token": 8812345, "seq": 8812345})", R"({"token": "[removed]", "seq": [removed]})"},
      {R"({"lease_token":"abc","other":1})", R"({"lease_token":"[removed]","other":1})"},
      {"heartbeat with lease token 42 ok", "heartbeat with lease token [removed] ok"},
      {"lease_token=99a1 sent", "lease_token=[removed] sent"},
      {"Authorization: Bearer tok3n.value", "Authorization: Bearer [removed]"},
      {"the key nl-KEY-77 was shared; x8812345 stays",
       "the key [removed] was shared; x8812345 stays"},
      {"tokens expire; no token here", "tokens expire; no token here"},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostics::scrub_secrets(c.in, secrets), c.out);
}

TEST(Diagnostics, TheDatabaseLosesRegistrationsSelcalsAndPlacardNames) {
  auto anon = diagnostics::anonymize_airframe_db(kDb);
  ASSERT_TRUE(anon) << anon.error();
  EXPECT_NE(anon->find("airframe/0/reg = REG0\n"), std::string::npos);
  EXPECT_NE(anon->find("airframe/1/reg = REG1\n"), std::string::npos);
  EXPECT_NE(anon->find("airframe/0/selcal = AA-BB\n"), std::string::npos);
  EXPECT_NE(anon->find("airframe/0/placard/5/name = \n"), std::string::npos);
  EXPECT_NE(anon->find("airframe/0/msn = 6089\n"), std::string::npos);
  EXPECT_NE(anon->find("airframe/0/livery = Corvane House\n"), std::string::npos);
  EXPECT_EQ(anon->find("N650TW"), std::string::npos);
  EXPECT_TRUE(anon->starts_with("# libacfutils configuration file - DO NOT EDIT!\n"));
  EXPECT_TRUE(
      diagnostics::anonymize_airframe_db("no separator here").error().starts_with("line 1: "));
}

TEST(Diagnostics, TheArchiveOfAHomeIsAnonymous) {
  testing::TempDir dir;
  const fsys::path home = dir.path() / "home";
  const fsys::path airframes = dir.path() / "XP12" / "Output" / "CL650" / "airframes";
  write(airframes / "airframe.db", kDb);
  // The log holds a registration, a lease token and bytes that are not UTF-8.
  write(
      home / "logs" / "companion.log",
      "2026-01-01T00:00:00Z INFO  session started on N650TW (lease token 8812345)\n\xff\xfe bad\n");
  write(home / "logs" / "companion.1.log", "older: D-ABCD flew\n");
  write(
      home / "state.json",
      R"({"api_url": null, "user": null, "airframes": {"u1": {"platform_id": "p1", "reg": "D-ABCD", "lease": {"id": "l1", "token": 8812345, "acquired_at": "", "expires_at": "", "max_until": ""}}, "u2": {"platform_id": "p2", "reg": "X"}}})");
  write(home / "settings.json", R"({"channel": "beta", "read_only": false})");
  write(home / "outbox" / "e1" / "entry.json",
        R"({"reg": "D-ABCD", "lease_token": 8812345, "hs_uuid": "u1"})");
  write(home / "outbox" / "plain-file", "not an entry");
  write(home / "conflicts" / "c1" / "entry.json",
        R"({"reg": "N650TW", "note": "held for N650TW"})");
  write(home / "uploads" / "u1.json",
        R"({"reg": "G-LONG", "key": "nl-KEY-77", "note": "cockpit secret nl-KEY-77"})");

  FakeClock clock(Clock::Wall(std::chrono::seconds(1767225600 + 3723)));
  diagnostics::About about{"0.2.0-89", "https://corvane.aero", airframes, home,
                           "2026-01-01T01:02:03Z"};
  auto path = diagnostics::export_archive(home, airframes, about, clock);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, home / "diagnostics" / "corvane-diagnostics-2026-01-01T010203Z.zip");
  const auto members = test::read_zip(path->string());
  std::vector<std::string> names;
  for (const auto& [name, text] : members) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"about.json", "logs/companion.log",
                                             "logs/companion.1.log", "state.json", "settings.json",
                                             "outbox/e1/entry.json", "conflicts/c1/entry.json",
                                             "uploads/u1.json", "airframe.db.anonymized"}));
  auto member = [&](const std::string& name) {
    for (const auto& [n, text] : members) {
      if (n == name) return text;
    }
    return std::string();
  };
  EXPECT_EQ(member("about.json"),
            "{\n  \"companion_version\": \"0.2.0-89\",\n  \"os\": \"linux\",\n  \"api_url\": "
            "\"https://corvane.aero\",\n  \"airframes_dir\": \"" +
                airframes.string() + "\",\n  \"home\": \"" + home.string() +
                "\",\n  \"exported_at\": \"2026-01-01T01:02:03Z\"\n}");
  EXPECT_EQ(member("logs/companion.log"),
            "2026-01-01T00:00:00Z INFO  session started on REG0 (lease token [removed])\n"
            "\xEF\xBF\xBD\xEF\xBF\xBD bad\n");
  EXPECT_EQ(member("logs/companion.1.log"), "older: REGX2 flew\n");
  EXPECT_NE(member("state.json").find(R"("reg": "REGX2")"), std::string::npos);
  EXPECT_NE(member("state.json").find(R"("reg": "X")"), std::string::npos);  // too short to count
  EXPECT_EQ(member("conflicts/c1/entry.json"), R"({"reg": "REG0", "note": "held for REG0"})");
  EXPECT_EQ(member("uploads/u1.json"),
            R"({"reg": "REGX3", "key": "[removed]", "note": "cockpit secret [removed]"})");
  EXPECT_NE(member("airframe.db.anonymized").find("airframe/1/reg = REG1"), std::string::npos);
  for (const auto& [name, text] : members) {
    for (const char* secret : {"8812345", "nl-KEY-77", "N650TW", "C-GTWX", "D-ABCD", "G-LONG"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << name;
    }
  }
}

TEST(Diagnostics, TheDatabaseMemberFollowsWhatCanBeRead) {
  testing::TempDir dir;
  const fsys::path home = dir.path() / "home";
  fsys::create_directories(home);
  diagnostics::About about{"0.2.0-89", "https://corvane.aero", std::nullopt, home, "t"};
  auto none = diagnostics::export_archive(home, std::nullopt, about);
  ASSERT_TRUE(none);
  const auto members = test::read_zip(none->string());
  ASSERT_EQ(members.size(), 1u);
  EXPECT_NE(members[0].second.find("\"airframes_dir\": null"), std::string::npos);

  const fsys::path airframes = dir.path() / "airframes";
  fsys::create_directories(airframes);
  auto missing = diagnostics::export_archive(home, airframes, about);
  ASSERT_TRUE(missing);
  const auto m2 = test::read_zip(missing->string());
  ASSERT_EQ(m2.size(), 2u);
  EXPECT_EQ(m2[1].first, "airframe.db.missing.txt");
  EXPECT_TRUE(m2[1].second.starts_with((airframes / "airframe.db").string() + ": No such file"))
      << m2[1].second;

  write(airframes / "airframe.db", "no separator\n");
  auto bad = diagnostics::export_archive(home, airframes, about);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), diagnostics::DiagnosticsError::Kind::Registry);
}

TEST(Diagnostics, TheArchiveIsTheUsersAlone) {
  testing::TempDir dir;
  const fsys::path home = dir.path() / "home";
  write(home / "logs" / "companion.log", "2026-01-01T00:00:00Z INFO  signed in as @pilot\n");
  const mode_t old_umask = ::umask(022);
  FakeClock clock(Clock::Wall(std::chrono::seconds(1767225600)));
  diagnostics::About about{"0.2.0-89", "https://corvane.aero", std::nullopt, home, "t"};
  auto mode_of = [](const fsys::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  auto first = diagnostics::export_archive(home, std::nullopt, about, clock);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(mode_of(*first), 0600u);
  // An archive of the same second that is readable by all is replaced by one that is not.
  ASSERT_EQ(::chmod(first->c_str(), 0644), 0);
  auto again = diagnostics::export_archive(home, std::nullopt, about, clock);
  ::umask(old_umask);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(mode_of(*again), 0600u);
  const auto members = test::read_zip(again->string());
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1].second, "2026-01-01T00:00:00Z INFO  signed in as @pilot\n");
}

}  // namespace
}  // namespace tdw
