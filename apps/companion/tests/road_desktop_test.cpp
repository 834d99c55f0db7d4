// A pilot's evening end to end, through the real program's window as the pilot clicks it: sign in,
// book the airframe from its page, the check-out, the fly session while the stand-in X-Plane plays
// a short flight (loaded, airborne, landed, parked, closed), the quiet hold, the return with its
// uploads and commit, and the new version on the airframe's history page. Then a second PC (a home,
// desktop folders, session bus and X-Plane of its own) books the same airframe and installs exactly
// the version that flight made. A picture of the window is kept of every step, under the build
// tree's artifacts/road folder.
//
// The session's 5 s ticks and 15 s quiet hold are the program's own and run in real time: every
// step waits on what the program or the pages show, never on a delay.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "support/env.hpp"
#include "support/folder_digests.hpp"
#include "support/pages.hpp"
#include "support/pilot_pc.hpp"
#include "support/process.hpp"
#include "support/flow_platform.hpp"
#include "support/return_world.hpp"
#include "support/temp_dir.hpp"
#include "tdw/api/client.hpp"
#include "tdw/api/storage.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/conf.hpp"
#include "tdw/json.hpp"
#include "tdw/metadata.hpp"
#include "tdw/package/package.hpp"
#include "tdw/standin/platform.hpp"

namespace tdw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::button;
using test::read_text;
using test::wait_until;

const std::string kExe = TDW_COMPANION_EXE;
const std::string kUuid(test::return_uuid);
const std::string kReg(test::return_reg);
const std::string kId(test::return_platform_id);

std::string log_of(test::PilotPc& pc) { return read_text(pc.home() / "logs" / "companion.log"); }

bool logged(test::PilotPc& pc, std::string_view part, std::size_t from = 0) {
  const std::string text = log_of(pc);
  return text.size() > from && text.find(part, from) != std::string::npos;
}

// The airframe's versions on the platform, newest first.
std::vector<api::VersionSummary> versions_of(const std::string& url) {
  auto client = api::new_client(url, "tok-a");
  if (!client) return {};
  auto list = api::list_versions(*client, kId, 50);
  return list ? list->items : std::vector<api::VersionSummary>{};
}

// The committed package's files, as the folder holds them: relative path → SHA-256.
std::map<std::string, std::string> files_of(const std::string& url, const std::string& version_id,
                                            std::string& why) {
  auto client = api::new_client(url, "tok-a");
  if (!client) return why = "no client", std::map<std::string, std::string>{};
  auto grant = api::version_download_url(*client, version_id);
  if (!grant) return why = "no download address", std::map<std::string, std::string>{};
  auto bytes = api::download_package(*client, *grant);
  if (!bytes) return why = "the package did not come", std::map<std::string, std::string>{};
  auto verified = package::verify_package(*bytes, package::package_limit);
  if (!verified) return why = "the package does not verify", std::map<std::string, std::string>{};
  std::map<std::string, std::string> out;
  const std::string prefix = "airframe/" + kUuid + "/";
  for (const auto& f : verified->manifest.files) {
    if (f.path.starts_with(prefix)) out[f.path.substr(prefix.size())] = f.sha256;
  }
  return out;
}

// The session has read X-Plane at least once since request `from` of the stand-in: the ground
// dataref's value was asked for after the change the caller made.
bool read_since(standin::StandInXPlane& xplane, std::size_t from) {
  const auto lines = xplane.requests();
  // The ground dataref's value path: the value read that follows its lookup by name.
  std::string value_path;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].find("onground_any") != std::string::npos &&
        lines[i + 1].find("/value") != std::string::npos) {
      value_path = lines[i + 1];
    }
  }
  if (value_path.empty()) return false;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i] == value_path) return true;
  }
  return false;
}

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("XDG_DATA_HOME")) << "run inside scripts/with-desktop";
    fs::remove_all(shots_);
    standin::Options options;
    options.control = true;
    options.seed = test::return_seed();
    platform_ = std::make_unique<standin::Platform>(options);
    ASSERT_TRUE(platform_->start());
    // The owner's first return, made earlier from another PC: the version the pilot books.
    const fs::path owner = dir_.path() / "owner";
    const auto block = test::write_airframe(owner, {.filler_bytes = 1200 * 1024});
    auto client = api::new_client(platform_->url(), "tok-a");
    ASSERT_TRUE(client);
    auto first = test::return_airframe(*client, kId, owner, block);
    ASSERT_TRUE(first) << first.error().message();
    first_ = *first;
  }

  // A picture of the window for the step, numbered in the order taken.
  void shot(test::PilotPc& pc, const std::string& step) {
    const fs::path file = shots_ / fmt::format("{:02}-{}.png", ++shots_taken_, step);
    std::printf("%5.1f s  %s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count(),
                file.filename().c_str());
    EXPECT_TRUE(pc.pages().screenshot(file)) << step;
    // After a failure, the markup too: what the pilot would have had to click is looked for there.
    if (HasFailure()) {
      std::ofstream(fs::path(file).replace_extension(".html")) << pc.pages().source();
    }
  }

  // The airframe page's own card of this PC. The desk's fleet table carries a small one per row,
  // with its own "Book the aircraft", which this is not.
  static std::string airframe_card() {
    return "//section[@data-testid='on-this-pc' and @aria-label=" +
           test::xpath_text(kReg + " on this PC") + "]";
  }

  // Opens the airframe's page from its row in the fleet desk's table on the tab `tab` ("Your
  // hangar" for an owner, "Shared with you" for a pilot), as the pilot does.
  void open_airframe(test::PilotPc& pc, const std::string& tab) {
    ASSERT_TRUE(pc.pages().click("//aside//a[normalize-space()='Fleet']"));
    ASSERT_TRUE(pc.pages().click("//*[@role='tab' and starts-with(normalize-space(), " +
                                 test::xpath_text(tab) + ")]"));
    const std::string row = "//table[@data-testid='fleet-table']//tr[@data-testid=" +
                            test::xpath_text("row-" + kReg) + "]";
    const bool found =
        pc.pages().click(row + "//a[normalize-space()=" + test::xpath_text(kReg) + "]") &&
        pc.pages().shows(airframe_card());
    if (!found) {
      ADD_FAILURE() << "the airframe's page did not open";
      shot(pc, "no-airframe-page");
    }
    ASSERT_TRUE(found);
  }

  // Presses "Book the aircraft" and waits for the check-out's note; answers the note. The
  // progress messages the pages get meanwhile are kept in the page for `download_progress`.
  std::string book(test::PilotPc& pc) {
    EXPECT_EQ(pc.pages().run("window.__roadTransfers = []; window.__corvane__.listen('transfer', "
                             "(m) => window.__roadTransfers.push(m)); return true;"),
              R"({"value":true})");
    if (!pc.pages().click(airframe_card() + button("Book the aircraft"))) {
      ADD_FAILURE() << "no enabled Book the aircraft button";
      shot(pc, "no-book-button");
      return {};
    }
    std::string note;
    EXPECT_TRUE(wait_until(
        [&] {
          return !(note = pc.pages().text(airframe_card() + "//*[@data-testid='on-this-pc-note']"))
                      .empty();
        },
        120s))
        << log_of(pc);
    return note;
  }

  // The package download's progress as the pages got it: (done, total) in order.
  std::vector<std::pair<std::int64_t, std::int64_t>> download_progress(test::PilotPc& pc) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    auto got = json::parse(pc.pages().run("return window.__roadTransfers;"));
    const json::Value* list = got ? got->find("value") : nullptr;
    if (list == nullptr || !list->as_array()) return out;
    const auto text = [](const json::Value& m, const char* key) {
      const json::Value* v = m.find(key);
      return v != nullptr && v->as_string() ? *v->as_string() : std::string();
    };
    const auto number = [](const json::Value& m, const char* key) {
      const json::Value* v = m.find(key);
      return v != nullptr ? v->as_i64().value_or(-1) : -1;
    };
    for (const auto& m : *list->as_array()) {
      if (text(m, "what") == "package" && text(m, "direction") == "download" &&
          text(m, "hs_uuid") == kUuid) {
        out.emplace_back(number(m, "done"), number(m, "total"));
      }
    }
    return out;
  }

  // Progress of the package's own size reached the pages, and it never went back.
  static void expect_download_progress(
      const std::vector<std::pair<std::int64_t, std::int64_t>>& seen,
      const api::VersionSummary& version) {
    std::int64_t last = -1;
    int counted = 0;
    for (const auto& [done, total] : seen) {
      if (total != *version.bytes) continue;
      EXPECT_LE(done, total);
      EXPECT_GE(done, last);
      last = done;
      ++counted;
    }
    EXPECT_GT(counted, 0) << "no download progress of the package reached the pages";
  }

  testing::TempDir dir_{"road"};
  const fs::path shots_ = fs::path(TDW_BINARY_DIR) / "artifacts" / "road";
  int shots_taken_ = 0;
  const std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
  std::unique_ptr<standin::Platform> platform_;
  api::VersionSummary first_;
};

TEST_F(Road, APilotsEveningFromBookingToTheReturnAndTheNextPcInstallsThatVersion) {
  test::Env env;
  env.set("TDW_TOKEN_STORE", "file");

  // ---- the second PC: Alice, the owner, starts her program and signs in meanwhile ----
  test::PilotPc next(dir_.path() / "pc-2", platform_->url());
  std::string next_ready = "not started";
  std::thread next_start([&] {
    next_ready = next.start(kExe);
    if (next_ready.empty() && !next.pages().shows("//*[@data-testid='welcome']")) {
      next_ready = "no welcome";
    }
    if (next_ready.empty()) next_ready = next.sign_in("m-a");
    if (next_ready.empty()) next_ready = next.welcome("Alice", "Owner");
  });
  struct Join {
    std::thread& t;
    ~Join() { t.join(); }
  } join{next_start};

  // ---- the first PC: Bob, a pilot of the airframe ----
  test::PilotPc pc(dir_.path() / "pc-1", platform_->url());
  ASSERT_EQ(pc.start(kExe), "");
  ASSERT_TRUE(pc.pages().shows("//*[@data-testid='welcome']")) << log_of(pc);
  shot(pc, "welcome");
  ASSERT_EQ(pc.sign_in("m-b"), "") << log_of(pc);
  shot(pc, "signed-in");
  if (const std::string w = pc.welcome("Bob", "Pilot"); !w.empty()) {
    ADD_FAILURE() << w;
    shot(pc, "first-time-form");
    return;
  }

  ASSERT_NO_FATAL_FAILURE(open_airframe(pc, "Shared with you"));
  shot(pc, "airframe-page");
  const std::size_t before_booking = log_of(pc).size();
  const std::string note = book(pc);
  ASSERT_FALSE(note.empty());
  EXPECT_TRUE(note.find("Booked") != std::string::npos ||
              note.find("installed") != std::string::npos)
      << note;
  shot(pc, "checked-out");
  // The check-out installed the owner's version and its progress went to the pages.
  expect_download_progress(download_progress(pc), first_);
  const fs::path folder = pc.airframes() / kUuid;
  ASSERT_TRUE(fs::is_directory(folder)) << log_of(pc);
  {
    std::string why;
    const auto first_files = files_of(platform_->url(), first_.id, why);
    ASSERT_EQ(why, "");
    EXPECT_EQ(test::folder_digests(folder), first_files);
  }
  ASSERT_TRUE(wait_until([&] { return logged(pc, "C-GTWA: WaitingForSim", before_booking); }, 60s))
      << log_of(pc).substr(before_booking);

  // The session on This PC while X-Plane plays the flight.
  ASSERT_TRUE(pc.pages().click("//aside//a[contains(@href, '/pc') and not(contains(@href, '/pc/'))]"));
  ASSERT_TRUE(pc.pages().shows("//*[@data-testid='session-card']"));
  shot(pc, "session-waiting");
  auto& xplane = pc.xplane();
  auto& life = pc.life();
  const auto step = [&](const std::string& name, const std::function<void()>& change) {
    const std::size_t from = xplane.requests().size();
    change();
    EXPECT_TRUE(wait_until([&] { return read_since(xplane, from); }, 60s)) << name;
    shot(pc, name);
  };
  step("loaded", [&] { life.cl650(); });
  ASSERT_TRUE(wait_until([&] { return logged(pc, "C-GTWA: SimRunning", before_booking); }, 60s));
  step("airborne", [&] {
    life.airborne(250);
    // What the CL650 writes of the flight: its state, and one recorder file.
    conf::ConfMap state;
    (void)conf::set_string(state, "abus/1/abus_uptime", "3900");
    (void)conf::set_string(state, "phys/geo/lat", "46.24");
    std::ofstream(folder / "state.bin", std::ios::binary | std::ios::trunc)
        << conf::write(state, true);
    const fs::path fdr = pc.xplane_folder() / "Output" / "CL650" / "FDR";
    fs::create_directories(fdr);
    std::ofstream(fdr / "FDR-1.csv.gz", std::ios::binary) << "recording" << std::string(4000, 'r');
  });
  step("landed", [&] {
    life.on_ground(120);
    // The FMC's flight log gets the flight's line at the landing.
    const std::time_t takeoff = (std::time(nullptr) / 60 + 1) * 60;
    const std::time_t landing = takeoff + 60;
    char off[32], on[32];
    std::strftime(off, sizeof off, "%m/%d/%Y,%H:%M", std::gmtime(&takeoff));
    std::strftime(on, sizeof on, "%m/%d/%Y,%H:%M", std::gmtime(&landing));
    fs::create_directories(folder / "avionics" / "nvram");
    std::ofstream(folder / "avionics" / "nvram" / "FMC_1_flt_log.csv", std::ios::binary)
        << metadata::flight_log_header << "\n"
        << off << ",LSZH,47.46,8.55,12000,0:01,300," << on
        << ",LSGG,46.24,6.11,120.5,118.0,420.5,410.0\n";
  });
  step("parked", [&] { life.parked(); });
  const std::size_t before_close = log_of(pc).size();
  life.closed();
  ASSERT_TRUE(wait_until([&] { return logged(pc, "WaitingQuiet", before_close); }, 60s))
      << log_of(pc).substr(before_close);
  shot(pc, "closed-quiet-hold");
  ASSERT_TRUE(wait_until([&] { return logged(pc, "INFO  Returned C-GTWA", before_close); }, 120s))
      << log_of(pc).substr(before_close);
  EXPECT_TRUE(logged(pc, "1 new flights (1 yours), 1 recording of the aircraft read", before_close))
      << log_of(pc).substr(before_close);
  // The pages follow the return on their own: its note, then the new flight's page. Only then
  // does the pilot go on, or the follow-up would take the window away from where they went.
  ASSERT_TRUE(pc.pages().shows("//*[@data-testid='after-return-done']"));
  ASSERT_TRUE(wait_until(
      [&] { return pc.pages().run("return location.pathname").find("/flights/") != std::string::npos; },
      60s))
      << pc.pages().run("return location.pathname");
  shot(pc, "returned");

  // The platform took the package and the recorder file, and committed one new version.
  std::size_t commits = 0, packages = 0, recorders = 0;
  for (const auto& r : platform_->requests()) {
    const bool ok = r.status >= 200 && r.status < 300;
    commits += ok && r.method == "POST" && r.path == "/api/v1/airframes/" + kId + "/versions";
    packages += ok && r.path.find("/versions/upload-url") != std::string::npos;
    recorders += ok && r.path.find("/fdr/upload-url") != std::string::npos;
  }
  EXPECT_EQ(commits, 2u);  // the owner's first return and this flight
  EXPECT_GE(packages, 2u);
  EXPECT_GE(recorders, 1u);
  const auto listed = versions_of(platform_->url());
  ASSERT_EQ(listed.size(), 2u);
  const api::VersionSummary flown = listed.front();
  EXPECT_EQ(flown.seq, first_.seq + 1);
  EXPECT_EQ(flown.kind, "commit");

  // What this PC returned, with the uploaded files, on the airframe's page; then its history.
  ASSERT_NO_FATAL_FAILURE(open_airframe(pc, "Shared with you"));
  ASSERT_TRUE(pc.pages().click(
      "//*[@data-testid='returned-from-here']/summary[normalize-space()='Returned from this PC (1)']"));
  ASSERT_TRUE(pc.pages().click("//*[@data-testid='upload-record']/summary"));
  ASSERT_TRUE(pc.pages().shows(fmt::format("//table[@aria-label='Files of entry {}']", flown.seq)));
  shot(pc, "uploads-from-this-pc");
  ASSERT_TRUE(pc.pages().click("//a[contains(@href, '/history')]"));
  const std::string row = fmt::format("//tr[@data-testid='version-{}']", flown.seq);
  ASSERT_TRUE(pc.pages().shows(row)) << log_of(pc);
  EXPECT_NE(pc.pages().text(row).find("returned"), std::string::npos) << pc.pages().text(row);
  shot(pc, "history");
  pc.stop();

  // What the flight made, as the platform stores it.
  std::string why;
  const auto flown_files = files_of(platform_->url(), flown.id, why);
  ASSERT_EQ(why, "");
  ASSERT_FALSE(flown_files.empty());

  // ---- the second PC books the airframe next ----
  next_start.join();
  next_start = std::thread([] {});
  ASSERT_EQ(next_ready, "") << log_of(next);
  ASSERT_NO_FATAL_FAILURE(open_airframe(next, "Your hangar"));
  shot(next, "second-pc-airframe-page");
  ASSERT_FALSE(book(next).empty());
  shot(next, "second-pc-checked-out");
  expect_download_progress(download_progress(next), flown);
  const fs::path installed = next.airframes() / kUuid;
  ASSERT_TRUE(fs::is_directory(installed)) << log_of(next);
  EXPECT_EQ(test::folder_digests(installed), flown_files);
  EXPECT_NE(flown_files, files_of(platform_->url(), first_.id, why));
  const std::string state = read_text(next.home() / "state.json");
  EXPECT_NE(state.find(json::write_compact(flown.id)), std::string::npos) << state;
  next.stop();
}

}  // namespace
}  // namespace tdw
