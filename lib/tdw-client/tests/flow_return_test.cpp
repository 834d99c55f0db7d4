// The return against the stand-in platform's real server, under the fake clock: packing, the
// uploads, the commit, what a failure at each of them leaves on disk and in the local state, and
// how the next return resumes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/api_client.hpp"
#include "support/return_world.hpp"
#include "support/temp_dir.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/flow/return.hpp"
#include "tdw/fs.hpp"
#include "tdw/install/install.hpp"
#include "tdw/json.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/local/uploads.hpp"
#include "tdw/sha256.hpp"
#include "tdw/standin/platform.hpp"

namespace {

namespace sfs = std::filesystem;
namespace flow = tdw::flow;
namespace local = tdw::local;
namespace standin = tdw::standin;
using namespace std::chrono_literals;
using tdw::test::return_uuid;

standin::Injection refuse(std::string method, std::string path, int status,
                          std::optional<std::int64_t> times = 1, std::string body = {}) {
  standin::Injection i;
  i.method = std::move(method);
  i.path = std::move(path);
  i.status = status;
  i.times = times;
  if (!body.empty()) i.body = std::move(body);
  return i;
}

const std::string commit_path = "/api/v1/airframes/af-ret/versions";
const std::string package_grant_path = "/api/v1/airframes/af-ret/versions/upload-url";
const std::string recorder_grant_path = "/api/v1/airframes/af-ret/fdr/upload-url";

std::string envelope(std::string_view code, std::string_view details = "null") {
  return R"({"error":{"code":")" + std::string(code) + R"(","message":"refused: )" +
         std::string(code) + R"(","details":)" + std::string(details) + "}}";
}

struct HookGuard {
  explicit HookGuard(local::FileFaultHook hook) { local::set_file_fault_hook(std::move(hook)); }
  ~HookGuard() { local::set_file_fault_hook({}); }
};

class Return : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Options options;
    options.control = true;
    options.seed = tdw::test::return_seed();
    platform = std::make_unique<standin::Platform>(options);
    ASSERT_TRUE(platform->start());
    client = tdw::test::client_for(platform->url(), "tok-a");
    home = dir.path() / "home";
    airframes = dir.path() / "airframes";
    block = tdw::test::write_airframe(airframes);
    auto leased = tdw::test::lease_into(client, state, block);
    ASSERT_TRUE(leased) << leased.error().message();
    input.recorder_files = {write_recorder("a.csv.gz", "first recording"),
                            write_recorder("b.csv.gz", "second recording")};
  }

  sfs::path write_recorder(const std::string& name, std::string_view bytes) {
    const sfs::path path = dir.path() / "fdr" / name;
    sfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  flow::FlowResult<flow::ReturnResult> check_in(bool sim_running = false) {
    probes = flow::fixed_probe_factory(sim_running ? tdw::simwatch::FixedProbe::Form::Running
                                                   : tdw::simwatch::FixedProbe::Form::Closed);
    flow::Env env{clock, sleeper, stop, client, probes, reporter};
    return flow::check_in(env, state, home, airframes, block, input);
  }

  std::vector<local::Listed> pending() {
    auto listed = local::pending_returns(home);
    EXPECT_TRUE(listed) << listed.error().message();
    return listed ? *listed : std::vector<local::Listed>{};
  }
  std::vector<local::Listed> conflicts() {
    auto listed = local::held_conflicts(home);
    EXPECT_TRUE(listed) << listed.error().message();
    return listed ? *listed : std::vector<local::Listed>{};
  }
  std::int64_t platform_versions() {
    auto list = tdw::api::list_versions(client, "af-ret", 50);
    return list ? list->total : -1;
  }
  bool lease_kept() const { return state.airframes.at(std::string(return_uuid)).lease.has_value(); }
  // The seqs of the upload records of the airframe, newest first.
  std::vector<std::int64_t> upload_seqs() {
    std::vector<std::int64_t> seqs;
    auto records = local::list_uploads(home, return_uuid);
    EXPECT_TRUE(records) << records.error().message();
    if (records)
      for (const auto& r : *records) seqs.push_back(r.version.seq);
    return seqs;
  }

  tdw::testing::TempDir dir{"return"};
  std::unique_ptr<standin::Platform> platform;
  tdw::api::ApiClient client;
  sfs::path home, airframes;
  tdw::registry::RegistryBlock block;
  tdw::state::LocalState state;
  tdw::FakeClock clock;
  flow::StopSignal stop;
  flow::ClockSleeper sleeper{clock, stop};
  flow::ProbeFactory probes;
  tdw::test::CheckinRecorder reporter;
  flow::ReturnInput input;
};

TEST_F(Return, PacksUploadsCommitsAndLeavesNothingPending) {
  const auto hashes_before = [&] {
    std::vector<std::string> names;
    for (auto& e : sfs::recursive_directory_iterator(airframes / std::string(return_uuid)))
      names.push_back(e.path().string());
    return names;
  }();
  auto done = check_in();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(reporter.names(),
            (std::vector<std::string>{"packed", "uploading", "uploaded", "committing"}));
  EXPECT_EQ(done->commit.version.seq, 1);
  EXPECT_EQ(done->commit.recordings_read, 2);
  ASSERT_TRUE(done->package);
  EXPECT_FALSE(done->package->resumed);
  EXPECT_FALSE(done->package->same_as);
  EXPECT_EQ(done->commit.version.sha256, done->package->sha256);
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(conflicts().empty());
  // The commit released the lease; this PC now has the returned version installed.
  const auto& record = state.airframes.at(std::string(return_uuid));
  EXPECT_FALSE(record.lease);
  EXPECT_EQ(record.last_checkin_seq, 1);
  ASSERT_TRUE(record.installed);
  EXPECT_EQ(record.installed->sha256, done->package->sha256);
  EXPECT_TRUE(
      tdw::install::hash_folder(airframes / std::string(return_uuid), record.installed->hashes));
  EXPECT_EQ(record.installed->hashes.size(), done->package->files);
}

TEST_F(Return, RefusesBeforeAnythingWhenNotBookedOrTheSimulatorRuns) {
  platform->clear_requests();
  auto running = check_in(true);
  ASSERT_FALSE(running);
  EXPECT_TRUE(running.error().is<flow::FlowError::SimStillRunning>());
  state.airframes.at(std::string(return_uuid)).lease.reset();
  auto unbooked = check_in();
  ASSERT_FALSE(unbooked);
  EXPECT_TRUE(unbooked.error().is<flow::FlowError::NotBooked>());
  EXPECT_TRUE(platform->requests().empty());
  EXPECT_FALSE(sfs::exists(home / "outbox"));
}

// The waits are 2, 4 and 8 s on the injected clock; the entry counts the attempts.
TEST_F(Return, PackageUploadIsRetriedAfterTwoFourAndEightSeconds) {
  platform->inject(refuse("PUT", "/o/*", 503, 3));
  platform->inject(refuse("POST", commit_path, 403));  // keeps the pending return to look at
  auto done = check_in();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().api());
  EXPECT_EQ(reporter.names(), (std::vector<std::string>{
                                  "packed", "uploading", "retrying", "uploading", "retrying",
                                  "uploading", "retrying", "uploading", "uploaded", "committing"}));
  std::vector<tdw::Clock::Duration> waits;
  for (const auto& r : reporter.all<flow::CheckinEvent::Retrying>()) waits.push_back(r.wait);
  EXPECT_EQ(waits, (std::vector<tdw::Clock::Duration>{2s, 4s, 8s}));
  EXPECT_EQ(clock.slept(), 14s);
  auto listed = pending();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].second.attempts, 4u);
  EXPECT_FALSE(listed[0].second.last_error);
  EXPECT_TRUE(listed[0].second.uploaded);
}

TEST_F(Return, UploadFailuresThatOutlastTheWaitsKeepTheReturn) {
  platform->inject(refuse("POST", package_grant_path, 503, std::nullopt));
  auto done = check_in();
  ASSERT_FALSE(done);
  const auto* kept = done.error().get<flow::FlowError::ReturnKept>();
  ASSERT_TRUE(kept) << done.error().message();
  EXPECT_EQ(clock.slept(), 14s);
  auto listed = pending();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(kept->folder, listed[0].first);
  EXPECT_EQ(listed[0].second.attempts, 4u);
  ASSERT_TRUE(listed[0].second.last_error);
  EXPECT_NE(listed[0].second.last_error->find("503"), std::string::npos);
  EXPECT_TRUE(sfs::exists(listed[0].first / "package.tdwpkg"));
  EXPECT_TRUE(lease_kept());
  EXPECT_EQ(platform_versions(), 0);
}

// Writing entry.json in the retried branch: the failure is the outbox's, and the entry written
// before stays as it was.
TEST_F(Return, AnEntryThatCannotBeRewrittenAfterAFailedAttemptEndsWithOutbox) {
  int entry_writes = 0;
  HookGuard guard([&](local::FileStep step, const sfs::path&) -> std::optional<tdw::Error> {
    if (step == local::FileStep::entry && ++entry_writes == 2) {
      return tdw::Error("cannot write entry.json: No space left on device (os error 28)");
    }
    return std::nullopt;
  });
  platform->inject(refuse("PUT", "/o/*", 503));
  auto done = check_in();
  ASSERT_FALSE(done);
  ASSERT_TRUE(done.error().is<flow::FlowError::Outbox>()) << done.error().message();
  EXPECT_NE(done.error().message().find("No space left on device"), std::string::npos);
  auto listed = pending();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].second.attempts, 0u);
  EXPECT_FALSE(listed[0].second.last_error);
  EXPECT_EQ(reporter.names(), (std::vector<std::string>{"packed", "uploading"}));
}

// How a failed commit is told apart, and what each leaves on disk and in the local state.
TEST_F(Return, CommitFailuresAreToldApart) {
  struct Case {
    const char* what;
    std::vector<standin::Injection> injections;
    std::string error;   // the FlowError's variant
    std::string reason;  // StateHeld / UploadHeld reason, or ReturnRefused code
    std::optional<std::string> conflict_id;
    int pending = 0;  // returns left in the outbox
    int held = 0;     // returns moved to conflicts
    bool lease = true;
  };
  const std::vector<Case> cases = {
      {"412 with a conflict id",
       {refuse("POST", commit_path, 412, 1, envelope("stale_lease", R"({"conflict_id":42})"))},
       "UploadHeld",
       "stale_lease",
       "42",
       0,
       1,
       false},
      {"412 without a conflict id",
       {refuse("POST", commit_path, 412, 1, envelope("stale_lease"))},
       "StateHeld",
       "stale_lease",
       std::nullopt,
       0,
       1,
       false},
      {"412 with any other code",
       {refuse("POST", commit_path, 412, 1, envelope("superseded"))},
       "StateHeld",
       "superseded",
       std::nullopt,
       0,
       1,
       false},
      {"409 lease_closed",
       {refuse("POST", commit_path, 409, 1, envelope("lease_closed"))},
       "StateHeld",
       "lease_closed",
       std::nullopt,
       0,
       1,
       false},
      {"403 not_holder",
       {refuse("POST", commit_path, 403, 1, envelope("not_holder"))},
       "StateHeld",
       "not_holder",
       std::nullopt,
       0,
       1,
       false},
      {"404 not_found is no lost lease",
       {refuse("POST", commit_path, 404, 1, envelope("not_found"))},
       "Api",
       "",
       std::nullopt,
       1,
       0,
       true},
      {"422 refused",
       {refuse("POST", commit_path, 422, 1, envelope("not_eligible_now"))},
       "ReturnRefused",
       "not_eligible_now",
       std::nullopt,
       0,
       0,
       true},
      {"422 without an envelope",
       {refuse("POST", commit_path, 422, 1, "<html>no</html>")},
       "ReturnRefused",
       "not_eligible",
       std::nullopt,
       0,
       0,
       true},
      {"bad_package twice",
       {refuse("POST", commit_path, 422, 2, envelope("bad_package"))},
       "ReturnRefused",
       "bad_package",
       std::nullopt,
       0,
       0,
       true},
      {"429 until the waits are over",
       {refuse("POST", commit_path, 429, std::nullopt)},
       "ReturnKept",
       "",
       std::nullopt,
       1,
       0,
       true},
      {"500 storage_not_configured is not retried",
       {refuse("POST", commit_path, 500, 1, envelope("storage_not_configured"))},
       "Api",
       "",
       std::nullopt,
       1,
       0,
       true},
      {"upload URL 404 is a lost lease",
       {refuse("POST", package_grant_path, 404, 1)},
       "StateHeld",
       "not_found",
       std::nullopt,
       0,
       1,
       false},
      {"upload URL 403 ends at once",
       {refuse("POST", package_grant_path, 403, 1)},
       "Api",
       "",
       std::nullopt,
       1,
       0,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    client = {};  // its open connections would keep the old server's stop waiting
    platform.reset();
    dir = tdw::testing::TempDir("return");
    state = {};
    reporter.events.clear();
    SetUp();
    for (const auto& i : c.injections) platform->inject(i);
    auto done = check_in();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().name(), c.error) << done.error().message();
    if (const auto* held = done.error().get<flow::FlowError::StateHeld>()) {
      EXPECT_EQ(held->reason, c.reason);
    }
    if (const auto* held = done.error().get<flow::FlowError::UploadHeld>()) {
      EXPECT_EQ(held->reason, c.reason);
      EXPECT_EQ(std::optional<std::string>(held->conflict_id), c.conflict_id);
    }
    if (const auto* refused = done.error().get<flow::FlowError::ReturnRefused>()) {
      EXPECT_EQ(refused->code, c.reason);
    }
    EXPECT_EQ(pending().size(), static_cast<std::size_t>(c.pending));
    auto held = conflicts();
    ASSERT_EQ(held.size(), static_cast<std::size_t>(c.held));
    if (!held.empty()) {
      ASSERT_TRUE(held[0].second.conflict);
      EXPECT_EQ(held[0].second.conflict->reason, c.reason);
      EXPECT_EQ(held[0].second.conflict->conflict_id, c.conflict_id);
      EXPECT_TRUE(sfs::exists(held[0].first / "package.tdwpkg"));
    }
    EXPECT_EQ(lease_kept(), c.lease);
    EXPECT_EQ(platform_versions(), 0);
  }
}

TEST_F(Return, BadPackageSendsThePackageOnceMore) {
  platform->inject(refuse("POST", commit_path, 422, 1, envelope("bad_package")));
  auto done = check_in();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(reporter.names(),
            (std::vector<std::string>{"packed", "uploading", "uploaded", "committing", "retrying",
                                      "uploading", "uploaded", "committing"}));
  auto retrying = reporter.all<flow::CheckinEvent::Retrying>();
  ASSERT_EQ(retrying.size(), 1u);
  EXPECT_EQ(retrying[0].wait, tdw::Clock::Duration(0));
  auto uploading = reporter.all<flow::CheckinEvent::Uploading>();
  ASSERT_EQ(uploading.size(), 2u);
  EXPECT_EQ(uploading[1].attempt, 1u);
  EXPECT_EQ(platform_versions(), 1);
}

// A refusal removes the pending return and nothing else: the airframe's own folder stays as it
// was, file for file.
TEST_F(Return, ARefusedReturnLeavesTheAirframeFolderUntouched) {
  std::map<std::string, std::string> before;
  const sfs::path folder = airframes / std::string(return_uuid);
  for (auto& e : sfs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) {
      before[sfs::relative(e.path(), folder).generic_string()] =
          tdw::sha256::hex(*tdw::fs::read_file(e.path()));
    }
  }
  platform->inject(refuse("POST", commit_path, 422, 1, envelope("not_eligible_now")));
  auto done = check_in();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is<flow::FlowError::ReturnRefused>());
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(tdw::install::hash_folder(folder, before));
  EXPECT_TRUE(sfs::exists(airframes / "airframe.db"));
}

TEST_F(Return, ARecorderFileTheStoreCannotTakeIsLeftOutWithAWarning) {
  input.recorder_files.resize(1);
  platform->inject(refuse("POST", recorder_grant_path, 503, 1, envelope("storage_not_configured")));
  auto done = check_in();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(reporter.names(),
            (std::vector<std::string>{"packed", "uploading", "uploaded", "warning", "committing"}));
  EXPECT_EQ(done->commit.recordings_read, 0);
  for (const auto& r : platform->requests()) {
    if (r.path == commit_path) {
      EXPECT_EQ(r.body.find("\"fdr\""), std::string::npos);
    }
  }
}

// A recorder file that cannot go up for a passing failure (the platform down through every
// wait, or one 503 under a stop request, as a logout sets it) ends the return before its commit:
// the pending return keeps the file, and the next start sends it and commits with all of them.
class ReturnRecorderKept : public Return {
 protected:
  void second_file_refused(std::int64_t times, bool stop_first) {
    auto down = refuse("POST", recorder_grant_path, 503, times);
    down.skip = 1;
    platform->inject(down);
    flow::StopSignal own_stop;
    if (stop_first) own_stop.request();
    flow::ClockSleeper own_sleeper{clock, own_stop};
    probes = flow::fixed_probe_factory(tdw::simwatch::FixedProbe::Form::Closed);
    flow::Env env{clock, own_sleeper, own_stop, client, probes, reporter};
    auto first = flow::check_in(env, state, home, airframes, block, input);
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().is<flow::FlowError::ReturnKept>()) << first.error().message();
    for (const auto& r : platform->requests()) {
      EXPECT_FALSE(r.method == "POST" && r.path == commit_path);
    }
    auto kept = pending();
    ASSERT_EQ(kept.size(), 1u);
    const auto& fdr = kept[0].second.fdr;
    ASSERT_EQ(fdr.size(), 2u);
    EXPECT_TRUE(fdr[0].s3_key);
    EXPECT_FALSE(fdr[1].s3_key);
    EXPECT_TRUE(sfs::exists(kept[0].first / fdr[1].name));
    EXPECT_TRUE(lease_kept());

    platform->clear_injections();
    reporter.events.clear();
    auto again = check_in();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(reporter.names(), (std::vector<std::string>{"resuming", "committing"}));
    EXPECT_EQ(again->commit.recordings_read, 2);
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(platform_versions(), 1);
  }
};

TEST_F(ReturnRecorderKept, WhileThePlatformIsDownThroughEveryWait) {
  second_file_refused(4, false);
}

TEST_F(ReturnRecorderKept, UnderAStopRequestSetBeforeTheReturn) { second_file_refused(1, true); }

TEST_F(Return, AKeptReturnIsResumedWithoutPackingOrUploadingAgain) {
  platform->inject(refuse("POST", commit_path, 503, 4));
  auto first = check_in();
  ASSERT_FALSE(first);
  ASSERT_TRUE(first.error().is<flow::FlowError::ReturnKept>()) << first.error().message();
  auto kept = pending();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].second.attempts, 5u);  // the package's one attempt and four commits
  reporter.events.clear();

  auto second = check_in();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(reporter.names(), (std::vector<std::string>{"resuming", "committing"}));
  auto resuming = reporter.all<flow::CheckinEvent::Resuming>();
  EXPECT_TRUE(resuming[0].uploaded);
  EXPECT_EQ(resuming[0].path, kept[0].first);
  EXPECT_TRUE(second->package->resumed);
  EXPECT_EQ(second->commit.recordings_read, 2);
  EXPECT_EQ(platform_versions(), 1);
  EXPECT_TRUE(pending().empty());
}

// The program ended before a return's commit and ran again; a second flight under the same
// booking left the airframe's files as they were, so the pending return is resumed. It holds the
// first flight alone: the second flight's spool event and recording go as the next entry under
// the same booking, which that entry ends; nothing of the first goes twice.
TEST_F(Return, AFlightFlownAfterAResumedPackingGoesAsTheNextEntry) {
  input.events = {{1, 1, "engine_start", *tdw::json::parse(R"({"flight":"first"})")}};
  platform->inject(refuse("POST", commit_path, 503, 4));
  ASSERT_FALSE(check_in());
  ASSERT_EQ(pending().size(), 1u);
  clock.advance(10min);
  input.events.push_back({2, 2, "engine_start", *tdw::json::parse(R"({"flight":"second"})")});
  input.recorder_files.push_back(write_recorder("c.csv.gz", "third recording"));
  reporter.events.clear();

  auto again = check_in();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->package->resumed);
  EXPECT_EQ(again->commit.version.seq, 2);
  EXPECT_EQ(platform_versions(), 2);
  EXPECT_EQ(again->commit.recordings_read, 1);
  std::vector<std::pair<bool, bool>> flights;  // each version's commit: first, second flight
  std::vector<bool> kept;
  for (const auto& r : platform->requests()) {
    if (r.method != "POST" || r.path != commit_path || r.status != 201) continue;
    flights.emplace_back(r.body.find(R"("first")") != std::string::npos,
                         r.body.find(R"("second")") != std::string::npos);
    kept.push_back(nlohmann::json::parse(r.body).value("keep_lease", false));
  }
  EXPECT_EQ(flights, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));
  EXPECT_EQ(kept, (std::vector<bool>{true, false}));
  EXPECT_FALSE(lease_kept());
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(conflicts().empty());
  EXPECT_EQ(upload_seqs(), (std::vector<std::int64_t>{2, 1}));
}

TEST_F(Return, APendingReturnOfAnotherLeaseOrAChangedFolderIsSetAside) {
  platform->inject(refuse("POST", commit_path, 503, 4));
  ASSERT_FALSE(check_in());
  // The airframe changed since: the old return goes to conflicts as superseded.
  std::ofstream(airframes / std::string(return_uuid) / "new-file.txt") << "saved later";
  platform->inject(refuse("POST", commit_path, 503, 4));
  reporter.events.clear();
  ASSERT_FALSE(check_in());
  EXPECT_EQ(reporter.names().front(), "entry_replaced");
  // Another token for the same lease id is another lease; the platform refuses that token too,
  // so the new return is held as well.
  state.airframes.at(std::string(return_uuid)).lease->token += 1;
  reporter.events.clear();
  auto third = check_in();
  ASSERT_FALSE(third);
  EXPECT_TRUE(third.error().is<flow::FlowError::StateHeld>()) << third.error().message();
  EXPECT_EQ(reporter.names().front(), "stale_entry_kept");
  auto held = conflicts();
  ASSERT_EQ(held.size(), 3u);
  std::vector<std::string> reasons;
  for (const auto& [folder, e] : held) reasons.push_back(e.conflict->reason);
  std::sort(reasons.begin(), reasons.end());
  EXPECT_EQ(reasons, (std::vector<std::string>{"stale_lease", "stale_lease", "superseded"}));
  EXPECT_TRUE(pending().empty());
}

// The commits the platform received under the token, whatever it answered.
int commits_under(const standin::Platform& platform, std::int64_t token) {
  int n = 0;
  for (const auto& r : platform.requests()) {
    if (r.method != "POST" || r.path != commit_path) continue;
    const auto body = nlohmann::json::parse(r.body, nullptr, false);
    n += body.is_object() && body.value("lease_token", std::int64_t{0}) == token;
  }
  return n;
}

// A return kept under a booking that then ran out (the PC was away too long) and a new booking:
// the platform does not hold it, so the old return is set aside for the owner ("stale_lease",
// no conflict id), with its recorder copy that never went up; nothing of it is sent under either
// booking, and the new booking's return goes on as ever.
TEST_F(Return, AReturnOfABookingThatRanOutIsSetAsideAndNeverSentAgain) {
  input.recorder_files = {write_recorder("a.csv.gz", "first recording")};
  platform->inject(refuse("POST", commit_path, 503, 4));
  platform->inject(refuse("POST", recorder_grant_path, 503, 4));
  ASSERT_FALSE(check_in());
  platform->clear_injections();
  auto kept = pending();
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_TRUE(kept[0].second.uploaded);
  ASSERT_FALSE(kept[0].second.fdr.at(0).s3_key);
  const auto first = *state.airframes.at(std::string(return_uuid)).lease;
  ASSERT_TRUE(platform->revoke_lease(first.id));
  ASSERT_TRUE(tdw::test::lease_into(client, state, block));
  reporter.events.clear();

  auto done = check_in();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(reporter.names().front(), "stale_entry_kept");
  // The recording held the first run back before its commit; nothing was sent since.
  EXPECT_EQ(commits_under(*platform, first.token), 0);
  EXPECT_TRUE(platform->state()["conflicts"].empty());
  auto held = conflicts();
  ASSERT_EQ(held.size(), 1u);
  ASSERT_TRUE(held[0].second.conflict);
  EXPECT_EQ(held[0].second.conflict->reason, "stale_lease");
  EXPECT_FALSE(held[0].second.conflict->conflict_id);
  EXPECT_TRUE(sfs::exists(held[0].first / held[0].second.fdr.at(0).name));
  EXPECT_EQ(platform_versions(), 1);
  EXPECT_TRUE(pending().empty());
}

// What a program ended at the step would have left: the step answers an error in place of doing it.
local::FileFaultHook fail_once(local::FileStep step, std::string_view under) {
  auto done = std::make_shared<bool>(false);
  return [=, under = std::string(under)](local::FileStep s,
                                         const sfs::path& path) -> std::optional<tdw::Error> {
    if (*done || s != step || path.string().find(under) == std::string::npos) return std::nullopt;
    *done = true;
    return tdw::Error("killed");
  };
}

// The flight of a booking lost in flight, cut off before its folder reached conflicts/ or before
// its entry was written there: its mark is in its first entry.json, so the next return (under a
// new booking) only moves it to conflicts/ as marked; nothing of it is sent under the lost booking.
TEST_F(Return, AFlightOfALostBookingIsMarkedFromItsFirstEntryAndNeverSent) {
  struct Case {
    std::string what;
    local::FileStep step;
    std::string under;
    bool left_pending;
  };
  const std::vector<Case> cases = {
      {"cut off before the move", local::FileStep::move_to_conflicts, "conflicts", true},
      {"cut off right after the move", local::FileStep::entry, "conflicts", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    if (i > 0) {  // a PC of its own
      dir = tdw::testing::TempDir{"return"};
      state = {};
      reporter.events.clear();
      SetUp();
    }
    probes = flow::fixed_probe_factory(tdw::simwatch::FixedProbe::Form::Closed);
    const auto lost = *state.airframes.at(std::string(return_uuid)).lease;
    {
      HookGuard guard(fail_once(c.step, c.under));
      flow::Env env{clock, sleeper, stop, client, probes, reporter};
      ASSERT_FALSE(flow::keep_lost_flight(env, home, airframes, block, "af-ret", lost, input));
    }
    auto left = c.left_pending ? pending() : conflicts();
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(left[0].second.conflict);
    EXPECT_EQ(left[0].second.conflict->reason, flow::booking_lost_reason);
    const auto mark = *left[0].second.conflict;

    ASSERT_TRUE(platform->revoke_lease(lost.id));
    ASSERT_TRUE(tdw::test::lease_into(client, state, block));
    reporter.events.clear();
    auto next = check_in();
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(commits_under(*platform, lost.token), 0);
    EXPECT_TRUE(platform->state()["conflicts"].empty());
    EXPECT_EQ(platform_versions(), 1);
    EXPECT_TRUE(pending().empty());
    auto held = conflicts();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].second.conflict, mark);
    EXPECT_EQ(held[0].second.fdr.size(), 2u);
  }
}

// A return of an ended booking whose move to conflicts/ was cut off stays where it was: the
// next return judges it again and sets it aside, never sending it.
TEST_F(Return, ASetAsideCutOffBeforeTheMoveIsSetAsideByTheNextReturn) {
  platform->inject(refuse("POST", commit_path, 503, 4));
  ASSERT_FALSE(check_in());
  platform->clear_injections();
  const auto first = *state.airframes.at(std::string(return_uuid)).lease;
  ASSERT_TRUE(platform->revoke_lease(first.id));
  ASSERT_TRUE(tdw::test::lease_into(client, state, block));
  const auto second = *state.airframes.at(std::string(return_uuid)).lease;
  {
    HookGuard guard(fail_once(local::FileStep::move_to_conflicts, "conflicts"));
    auto cut = check_in();
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().is<flow::FlowError::Outbox>()) << cut.error().message();
  }
  ASSERT_EQ(pending().size(), 1u);
  *state.airframes.at(std::string(return_uuid)).lease = second;
  reporter.events.clear();

  auto again = check_in();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(reporter.names().front(), "stale_entry_kept");
  EXPECT_EQ(commits_under(*platform, first.token), 4);  // the first run's, never another
  EXPECT_TRUE(platform->state()["conflicts"].empty());
  auto held = conflicts();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].second.conflict->reason, "stale_lease");
  EXPECT_FALSE(held[0].second.conflict->conflict_id);
  EXPECT_EQ(platform_versions(), 1);
  EXPECT_TRUE(pending().empty());
}

// A commit refused with the conflict the platform kept, cut off before the return reached
// conflicts/: the next start finds it marked where it lay and holds it, never sending it again.
TEST_F(Return, AHoldCutOffBeforeTheMoveIsNeverSentAgain) {
  const auto first = *state.airframes.at(std::string(return_uuid)).lease;
  platform->inject(
      refuse("POST", commit_path, 412, 1, envelope("stale_lease", R"({"conflict_id":42})")));
  {
    HookGuard guard(fail_once(local::FileStep::move_to_conflicts, "conflicts"));
    auto cut = check_in();
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().is<flow::FlowError::Outbox>()) << cut.error().message();
  }
  platform->clear_injections();
  ASSERT_EQ(pending().size(), 1u);
  ASSERT_TRUE(pending()[0].second.conflict);
  EXPECT_EQ(pending()[0].second.conflict->reason, "stale_lease");
  EXPECT_EQ(pending()[0].second.conflict->conflict_id, std::optional<std::string>("42"));
  ASSERT_TRUE(platform->revoke_lease(first.id));
  ASSERT_TRUE(tdw::test::lease_into(client, state, block));
  reporter.events.clear();

  auto again = check_in();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(reporter.names().front(), "stale_entry_kept");
  EXPECT_EQ(commits_under(*platform, first.token), 1);  // the refused one, never a second
  auto held = conflicts();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].second.conflict->conflict_id, std::optional<std::string>("42"));
  EXPECT_TRUE(pending().empty());
}

// A pending return that carries a mark is never resumed, even under the booking it was made under
// with the folder unchanged: it is moved to conflicts/ as marked and the airframe packed anew.
TEST_F(Return, AMarkedPendingReturnIsMovedAsMarkedAndNeverResumed) {
  platform->inject(refuse("POST", commit_path, 503, 4));
  ASSERT_FALSE(check_in());
  platform->clear_injections();
  auto kept = pending();
  ASSERT_EQ(kept.size(), 1u);
  auto entry = kept[0].second;
  entry.conflict = local::LocalConflict{"stale_lease", "c-7", "2026-12-14T08:15:00Z"};
  ASSERT_TRUE(local::write_entry(kept[0].first, entry));
  reporter.events.clear();
  auto done = check_in();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_FALSE(done->package->resumed);
  EXPECT_EQ(reporter.names().front(), "stale_entry_kept");
  auto held = conflicts();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].second.conflict, entry.conflict);
  EXPECT_EQ(held[0].second.id, entry.id);
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(platform_versions(), 1);
}

TEST_F(Return, AFolderThatCannotBeRemovedAfterTheCommitIsMarkedCommitted) {
  HookGuard guard([](local::FileStep step, const sfs::path&) -> std::optional<tdw::Error> {
    if (step == local::FileStep::remove) return tdw::Error("Device or resource busy (os error 16)");
    return std::nullopt;
  });
  auto done = check_in();
  ASSERT_TRUE(done) << done.error().message();
  auto warnings = reporter.all<flow::CheckinEvent::Warning>();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].text.ends_with("; it is marked committed and can be deleted"))
      << warnings[0].text;
  EXPECT_TRUE(pending().empty());
  auto all = local::read_entries(home / "outbox");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().second.committed_seq, 1);
}

// A return that finds its lease gone asks whether the platform's newest version is this very
// package (committed before the answer was lost). The version the lease started from can hold the
// same bytes, when the folder did not change: that is no commit of this flight, which is held.
TEST_F(Return, ALostLeaseWithTheVersionItStartedFromIsStillHeld) {
  auto first = check_in();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(tdw::test::lease_into(client, state, block));
  const auto& lease = state.airframes.at(std::string(return_uuid)).lease;
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->base_version_id, first->commit.version.id);
  ASSERT_TRUE(platform->revoke_lease(lease->id));

  auto again = check_in();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().name(), "StateHeld") << again.error().message();
  auto held = conflicts();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].second.sha256, first->package->sha256);  // the same bytes as version 1
  EXPECT_EQ(platform_versions(), 1);
  EXPECT_FALSE(lease_kept());
}

// A return whose commit the platform took, on a PC that ended before it heard so or marked the
// return: the answer arrives, then every later write of the outbox fails, and the local state is
// put back as it was stored before the return (the program never stored it again).
class ReturnCutOffAfterItsCommit : public Return {
 protected:
  void commit_and_end_before_the_mark() {
    const tdw::state::LocalState stored = state;
    HookGuard guard([&](local::FileStep, const sfs::path&) -> std::optional<tdw::Error> {
      const auto names = reporter.names();
      if (std::find(names.begin(), names.end(), "committing") == names.end()) return std::nullopt;
      return tdw::Error("killed");
    });
    auto first = check_in();
    ASSERT_TRUE(first) << first.error().message();
    state = stored;
    reporter.events.clear();
    ASSERT_EQ(pending().size(), 1u);
    ASSERT_FALSE(pending()[0].second.committed_seq);
    ASSERT_EQ(platform_versions(), 1);
    // Ended before it could write its upload record.
    sfs::remove_all(home / local::uploads_folder_name);
  }
  int commits() const {
    int n = 0;
    for (const auto& r : platform->requests())
      n += r.method == "POST" && r.path == commit_path && r.status >= 200 && r.status < 300;
    return n;
  }
  std::int64_t last_checkin() const {
    return state.airframes.at(std::string(return_uuid)).last_checkin_seq.value_or(0);
  }
};

TEST_F(ReturnCutOffAfterItsCommit, ResumedUnderTheSameBookingItFinishesWithoutCommittingAgain) {
  commit_and_end_before_the_mark();
  auto again = check_in();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(reporter.names(), (std::vector<std::string>{"resuming", "warning"}));
  EXPECT_EQ(again->commit.version.seq, 1);
  EXPECT_TRUE(again->package->resumed);
  EXPECT_EQ(commits(), 1);
  EXPECT_EQ(platform_versions(), 1);
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(conflicts().empty());
  EXPECT_EQ(last_checkin(), 1);
  EXPECT_FALSE(lease_kept());  // the commit ended the booking
  EXPECT_EQ(upload_seqs(), std::vector<std::int64_t>{1});
}

// The next booking of the airframe finds the return of the ended one: the platform holds it, so
// it is done, not a conflict, and the new flight goes up as the next version.
TEST_F(ReturnCutOffAfterItsCommit, ALaterBookingFindsItReturnedAndNotAConflict) {
  commit_and_end_before_the_mark();
  ASSERT_TRUE(tdw::test::lease_into(client, state, block));
  std::ofstream(airframes / std::string(return_uuid) / "new-file.txt") << "the next flight";
  auto next = check_in();
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(reporter.names(),
            (std::vector<std::string>{"warning", "packed", "uploading", "uploaded", "committing"}));
  const auto warnings = reporter.all<flow::CheckinEvent::Warning>();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].text.find("was returned already as entry 1"), std::string::npos)
      << warnings[0].text;
  EXPECT_EQ(next->commit.version.seq, 2);
  EXPECT_EQ(commits(), 2);
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(conflicts().empty());
  EXPECT_TRUE(platform->state()["conflicts"].empty());
  EXPECT_EQ(last_checkin(), 2);
  EXPECT_EQ(upload_seqs(), (std::vector<std::int64_t>{2, 1}));
}

// A marked pending return that the platform holds as a version after all (an offer taken, a
// program ended before it heard so) is done, not moved to conflicts/.
TEST_F(ReturnCutOffAfterItsCommit, AMarkedReturnThePlatformHoldsIsDoneAndNotHeld) {
  commit_and_end_before_the_mark();
  auto kept = pending();
  ASSERT_EQ(kept.size(), 1u);
  auto entry = kept[0].second;
  entry.conflict = local::LocalConflict{"stale_lease", std::nullopt, "2026-12-14T08:15:00Z"};
  ASSERT_TRUE(local::write_entry(kept[0].first, entry));
  ASSERT_TRUE(tdw::test::lease_into(client, state, block));
  std::ofstream(airframes / std::string(return_uuid) / "new-file.txt") << "the next flight";
  auto next = check_in();
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(reporter.names().front(), "warning");
  EXPECT_EQ(next->commit.version.seq, 2);
  EXPECT_EQ(commits(), 2);
  EXPECT_TRUE(conflicts().empty());
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(platform->state()["conflicts"].empty());
  EXPECT_EQ(upload_seqs(), (std::vector<std::int64_t>{2, 1}));
}

// With the booking kept, a flight flown on after it changes the folder: the old return is done,
// and the new one goes up under the same booking.
TEST_F(ReturnCutOffAfterItsCommit, AKeptBookingFlownOnFindsItReturnedAndNotSuperseded) {
  input.keep_lease = true;
  commit_and_end_before_the_mark();
  std::ofstream(airframes / std::string(return_uuid) / "new-file.txt") << "flown on";
  auto next = check_in();
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(reporter.names().front(), "warning");
  EXPECT_EQ(next->commit.version.seq, 2);
  EXPECT_TRUE(conflicts().empty());
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(lease_kept());
}

// This PC's clock ten minutes ahead of the platform's: the version is told to be the flight's by
// the platform's own times, and the flight goes up once.
TEST_F(ReturnCutOffAfterItsCommit, ALaterBookingFindsItReturnedWithThePcClockAhead) {
  clock.set_wall(tdw::Clock::Wall(std::chrono::seconds(platform->now() + 600)));
  commit_and_end_before_the_mark();
  ASSERT_TRUE(tdw::test::lease_into(client, state, block));
  std::ofstream(airframes / std::string(return_uuid) / "new-file.txt") << "the next flight";
  auto next = check_in();
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(next->commit.version.seq, 2);
  EXPECT_EQ(commits(), 2);
  EXPECT_TRUE(conflicts().empty());
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(upload_seqs(), (std::vector<std::int64_t>{2, 1}));
}

// The version after the booking's base holds the flight's bytes, but was made far from any send
// this PC recorded: nobody can tell whether it is this flight. The return is held with the
// sentence that says so, never removed and never sent again.
TEST_F(ReturnCutOffAfterItsCommit, AVersionThatCannotBeToldToBeTheFlightsKeepsItHeld) {
  commit_and_end_before_the_mark();
  auto kept = pending();
  ASSERT_EQ(kept.size(), 1u);
  auto entry = kept[0].second;
  ASSERT_TRUE(entry.commits_sent);
  entry.commits_sent = std::vector<std::string>{"2001-01-01T00:00:00Z"};
  ASSERT_TRUE(local::write_entry(kept[0].first, entry));
  ASSERT_TRUE(tdw::test::lease_into(client, state, block));
  std::ofstream(airframes / std::string(return_uuid) / "new-file.txt") << "the next flight";
  auto next = check_in();
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(next->commit.version.seq, 2);
  EXPECT_EQ(commits(), 2);
  EXPECT_TRUE(pending().empty());
  auto held = conflicts();
  ASSERT_EQ(held.size(), 1u);
  ASSERT_TRUE(held[0].second.conflict);
  EXPECT_EQ(held[0].second.conflict->reason, "unsure");
  EXPECT_EQ(held[0].second.last_error, "could not tell whether entry 1 is this flight");
}

// A flight that saved nothing packs the bytes of the version it started from, the first
// flight's. When its commit never went through (answered 503 after its package went up) and its
// booking ended, that version must not pass for the flight's own when the airframe is booked
// again: the return is never taken for returned and removed. Nor is it committed under the new
// booking: it is set aside as a return of another booking, for the owner.
class ReturnOfAnEndedBooking : public Return {
 protected:
  // The second flight is packed `packed_after` seconds after the first flight's version. With
  // `older_program`, its entry.json is as a program before this one wrote it: a `return_id` of
  // its own, and nothing of the booking's base, end or sends.
  void second_flight_set_aside(std::int64_t packed_after, bool older_program = false) {
    clock.set_wall(tdw::Clock::Wall(std::chrono::seconds(platform->now())));
    auto first = check_in();
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(tdw::test::lease_into(client, state, block));
    clock.set_wall(tdw::Clock::Wall(std::chrono::seconds(platform->now() + packed_after)));
    platform->inject(refuse("POST", commit_path, 503, 4));
    auto kept = check_in();
    ASSERT_FALSE(kept);
    ASSERT_TRUE(kept.error().is<flow::FlowError::ReturnKept>()) << kept.error().message();
    ASSERT_EQ(pending().size(), 1u);
    const auto [folder, entry] = pending()[0];
    EXPECT_TRUE(entry.uploaded);
    EXPECT_EQ(entry.sha256, first->package->sha256);
    ASSERT_TRUE(entry.commits_sent);
    EXPECT_EQ(entry.commits_sent->size(), 4u);
    EXPECT_EQ(entry.base_version_id, first->commit.version.id);
    if (older_program) {
      auto text = nlohmann::json::parse(*tdw::fs::read_file(folder / "entry.json"));
      for (const char* key : {"base_version_id", "lease_expires_at", "commits_sent"})
        text.erase(key);
      text["return_id"] = "9f2c0d41aa7be3105c6e88d2a1f0b4c7";
      std::ofstream(folder / "entry.json", std::ios::trunc) << text.dump(2);
      ASSERT_EQ(pending().size(), 1u);
      EXPECT_FALSE(pending()[0].second.lease_expires_at);
    }
    ASSERT_TRUE(platform->revoke_lease(state.airframes.at(std::string(return_uuid)).lease->id));
    ASSERT_TRUE(tdw::test::lease_into(client, state, block));
    platform->clear_requests();
    platform->inject(refuse("POST", package_grant_path, 403));  // stops the new return early
    reporter.events.clear();
    ASSERT_FALSE(check_in());
    for (const auto& w : reporter.all<flow::CheckinEvent::Warning>()) {
      EXPECT_EQ(w.text.find("returned already"), std::string::npos) << w.text;
    }
    EXPECT_EQ(reporter.all<flow::CheckinEvent::StaleEntryKept>().size(), 1u);
    // Never sent again, under either booking.
    for (const auto& r : platform->requests())
      EXPECT_FALSE(r.method == "POST" && r.path == commit_path) << r.body;
    EXPECT_TRUE(platform->state()["conflicts"].empty());
    EXPECT_EQ(platform_versions(), 1);
    // Only the new flight's, stopped early.
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(pending()[0].second.lease_token, state.airframes.at(std::string(return_uuid)).lease->token);
    auto held = conflicts();
    ASSERT_EQ(held.size(), 1u);
    const auto& mark = held[0].second.conflict;
    ASSERT_TRUE(mark);
    EXPECT_FALSE(mark->conflict_id);
    // Both recorder copies stay with it.
    EXPECT_EQ(held[0].second.fdr.size(), 2u);
    for (const auto& copy : held[0].second.fdr) EXPECT_TRUE(sfs::exists(held[0].first / copy.name));
    if (older_program) {
      // Its bytes are those of entry 1, and nothing tells whose flight that is.
      EXPECT_EQ(mark->reason, "unsure");
      EXPECT_EQ(held[0].second.last_error, "could not tell whether entry 1 is this flight");
    } else {
      EXPECT_EQ(mark->reason, "stale_lease");
    }
    EXPECT_TRUE(lease_kept());
  }
};

// Packed an hour after the version was made.
TEST_F(ReturnOfAnEndedBooking, PackedAnHourAfterTheVersionIsSetAsideAsAStaleLease) {
  second_flight_set_aside(3600);
}

// Packed a minute after it: the version it started from is not taken for its own.
TEST_F(ReturnOfAnEndedBooking, PackedAMinuteAfterTheVersionIsNeverTakenForIt) {
  second_flight_set_aside(60);
}

// Packed by an older program: it reads, and is held with the sentence that says what cannot be
// told.
TEST_F(ReturnOfAnEndedBooking, PackedByAnOlderProgramIsHeldAsUnsure) {
  second_flight_set_aside(60, true);
}

// A commit answered after the client's time-out (the platform still at it when the client gave
// up): before it is sent again the booking is checked, the commit is given its time, and the
// versions are read, which hold it. It is never sent again: sent again, one of the two would be
// refused and kept as a conflict of its own flight, which an owner's accept would make a second
// version.
TEST_F(Return, ACommitAnsweredAfterTheTimeOutIsNeverAConflictOfItsOwnFlight) {
  auto quick = tdw::api::build_http_client(platform->url(), 1);
  ASSERT_TRUE(quick);
  client.rest_client = *quick;
  input.answer_wait = 4s;
  input.retry_waits = {0s, 0s, 0s};
  auto late = refuse("POST", commit_path, 0);
  late.delay_ms = 1500;
  platform->inject(late);
  flow::RealSleeper real(stop);
  probes = flow::fixed_probe_factory(tdw::simwatch::FixedProbe::Form::Closed);
  flow::Env env{tdw::SystemClock::instance(), real, stop, client, probes, reporter};
  auto done = flow::check_in(env, state, home, airframes, block, input);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->commit.version.seq, 1);
  std::vector<std::string> asked;
  for (const auto& r : platform->requests()) {
    if (r.path.ends_with("/heartbeat")) {
      asked.push_back("heartbeat");
    } else if (r.path == commit_path && r.method == "POST") {
      asked.push_back("commit " + std::to_string(r.status));
    } else if (r.path == commit_path && r.method == "GET" &&
               r.target.find("limit=1") == std::string::npos) {
      asked.push_back("versions");
    }
  }
  // Requests are listed as they were answered: a heartbeat before the commit and one before
  // it could be sent again (answered before or after the late commit's answer, as the machine
  // runs them), the commit once, and the versions read after its answer left.
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked.front(), "heartbeat");
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "heartbeat"), 2);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "commit 201"), 1);
  EXPECT_EQ(asked.back(), "versions");
  EXPECT_EQ(platform_versions(), 1);
  EXPECT_TRUE(platform->state()["conflicts"].empty());
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(conflicts().empty());
}

// A commit whose answer was lost, then the booking ended before it could be sent again: it is
// never sent again under that booking (the platform would only keep it as a conflict). The
// platform does not hold it, so it is held on this PC for the owner.
TEST_F(Return, ACommitWhoseBookingEndedBeforeItsResendIsHeldAndNotSentAgain) {
  auto lost = refuse("POST", commit_path, 503);
  lost.drop = true;
  platform->inject(lost);
  bool revoked = false;
  HookGuard guard([&](local::FileStep, const sfs::path&) -> std::optional<tdw::Error> {
    const auto names = reporter.names();
    if (!revoked && std::find(names.begin(), names.end(), "committing") != names.end()) {
      revoked = true;
      (void)platform->revoke_lease(state.airframes.at(std::string(return_uuid)).lease->id);
    }
    return std::nullopt;
  });
  auto done = check_in();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is<flow::FlowError::StateHeld>()) << done.error().message();
  int sent = 0;
  for (const auto& r : platform->requests()) sent += r.method == "POST" && r.path == commit_path;
  EXPECT_EQ(sent, 1);
  EXPECT_TRUE(platform->state()["conflicts"].empty());
  EXPECT_EQ(platform_versions(), 0);
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(conflicts().size(), 1u);
  EXPECT_FALSE(lease_kept());
}

// A commit whose answer was lost is not sent again while the booking cannot be checked: the
// return is kept for the next one, which checks it first.
TEST_F(Return, ACommitWhoseAnswerWasLostIsNotSentAgainUnchecked) {
  auto lost = refuse("POST", commit_path, 503);
  lost.drop = true;
  platform->inject(lost);
  auto down = refuse("POST", "/api/v1/leases/*/heartbeat", 503);
  down.skip = 1;
  platform->inject(down);
  auto done = check_in();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is<flow::FlowError::ReturnKept>()) << done.error().message();
  int sent = 0;
  for (const auto& r : platform->requests()) sent += r.method == "POST" && r.path == commit_path;
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(pending().size(), 1u);
  EXPECT_TRUE(lease_kept());
}

TEST_F(Return, AReadOnlyReturnSendsTheNumbersOnly) {
  // A pending return of the airframe stays as it is.
  platform->inject(refuse("POST", commit_path, 503, 4));
  ASSERT_FALSE(check_in());
  const auto before = pending();
  reporter.events.clear();
  platform->clear_requests();
  input.read_only = true;
  auto done = check_in();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_FALSE(done->package);
  EXPECT_TRUE(reporter.events.empty());
  auto requests = platform->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, commit_path);
  for (const char* key : {"\"s3_key\"", "\"sha256\"", "\"bytes\"", "\"fdr\""})
    EXPECT_EQ(requests[0].body.find(key), std::string::npos) << key;
  EXPECT_EQ(pending(), before);
}

TEST_F(Return, PackingRefusesWhatWouldDamageTheHistory) {
  // Not parked: nothing is written.
  block = tdw::test::write_airframe(airframes, {.parked = false});
  auto not_parked = check_in();
  ASSERT_FALSE(not_parked);
  EXPECT_TRUE(not_parked.error().is<flow::FlowError::NotParked>());
  EXPECT_FALSE(sfs::exists(home / "outbox"));

  // A first return stores APU hours 3600; a later airframe with fewer is refused.
  block = tdw::test::write_airframe(airframes);
  ASSERT_TRUE(check_in());
  ASSERT_TRUE(tdw::test::lease_into(client, state, block));
  block = tdw::test::write_airframe(airframes, {.apu_hobbs = 1800});
  auto went_back = check_in();
  ASSERT_FALSE(went_back);
  EXPECT_EQ(went_back.error().message(),
            "cannot return C-GTWA: apu_hobbs_s went from 3600 to 1800; the aircraft stays yours, "
            "nothing was sent");
  EXPECT_TRUE(pending().empty());
  // A latest-version query that fails in passing skips the comparison; a refusal ends it.
  platform->inject(refuse("GET", commit_path, 503));
  ASSERT_TRUE(check_in());
  ASSERT_TRUE(tdw::test::lease_into(client, state, block));
  platform->inject(refuse("GET", commit_path, 403));
  auto refused = check_in();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().api());
}

// The platform may keep a version's counters as an array of the three values in their order
// (APU hobbs, ISI run time, A-bus uptime); one that went back refuses the return all the same.
TEST_F(Return, CountersKeptAsAnArrayStillRefuseAReturnThatWentBack) {
  const std::string latest =
      R"({"items":[{"id":"v-9","seq":9,"kind":"commit","cl650_version":"1.9.3",)"
      R"("last_saved_utc":1700000000,"on_gnd":true,"parked":true,)"
      R"("created_at":"2026-12-15T05:00:00Z","counters":[3600,9000,5]}],"total":1})";
  platform->inject(refuse("GET", commit_path, 200, 1, latest));
  auto went_back = check_in();
  ASSERT_FALSE(went_back);
  EXPECT_EQ(went_back.error().message(),
            "cannot return C-GTWA: isi_run_time_s went from 9000 to 7200; the aircraft stays "
            "yours, nothing was sent");
  EXPECT_TRUE(pending().empty());
}

// A flight held for the owner is never sent: another pilot's later version, whose counters are
// ahead (the usual way a booking is lost in flight), does not keep the only copy of it from being
// packed and held.
TEST_F(Return, ALaterVersionAheadDoesNotKeepTheFlightOfALostBookingFromBeingHeld) {
  const std::string latest =
      R"({"items":[{"id":"v-9","seq":9,"kind":"commit","cl650_version":"1.9.3",)"
      R"("last_saved_utc":1700000000,"on_gnd":true,"parked":true,)"
      R"("created_at":"2026-12-15T05:00:00Z","counters":[3600,9000,5]}],"total":1})";
  platform->inject(refuse("GET", commit_path, 200, std::nullopt, latest));
  probes = flow::fixed_probe_factory(tdw::simwatch::FixedProbe::Form::Closed);
  const auto lost = *state.airframes.at(std::string(return_uuid)).lease;
  flow::Env env{clock, sleeper, stop, client, probes, reporter};
  auto kept = flow::keep_lost_flight(env, home, airframes, block, "af-ret", lost, input);
  ASSERT_TRUE(kept) << kept.error().message();
  auto held = conflicts();
  ASSERT_EQ(held.size(), 1u);
  ASSERT_TRUE(held[0].second.conflict);
  EXPECT_EQ(held[0].second.conflict->reason, flow::booking_lost_reason);
  EXPECT_EQ(commits_under(*platform, lost.token), 0);
  EXPECT_TRUE(pending().empty());
}

TEST_F(Return, RecorderFilesAreCopiedByTheirPositionWithinTheLimit) {
  input.recorder_files = {write_recorder("0.gz", "zero"), dir.path() / "fdr" / "missing.gz",
                          write_recorder("2.gz", std::string(flow::recorder_file_limit, 'x')),
                          write_recorder("3.gz", std::string(flow::recorder_file_limit + 1, 'y')),
                          write_recorder("4.gz", "")};
  platform->inject(refuse("POST", commit_path, 403));  // keeps the pending return
  ASSERT_FALSE(check_in());
  auto warnings = reporter.all<flow::CheckinEvent::Warning>();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].text.find("missing.gz could not be read"), std::string::npos);
  auto listed = pending();
  ASSERT_EQ(listed.size(), 1u);
  std::vector<std::string> names;
  for (const auto& f : listed[0].second.fdr) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"fdr-0.csv.gz", "fdr-2.csv.gz"}));
  EXPECT_EQ(*tdw::fs::read_file(listed[0].first / "fdr-0.csv.gz"), "zero");
  // hashes hold the airframe's files by their path inside its folder.
  for (const auto& [path, sha] : listed[0].second.hashes)
    EXPECT_FALSE(path.starts_with("airframe/"));
  EXPECT_EQ(listed[0].second.hashes.size(), listed[0].second.files);
}

// entry.json makes the folder a pending return, so packing writes it once and last: a return cut
// off before it is listed nowhere and the next one packs anew with the recorder files, instead of
// resuming an entry that does not name them.
TEST_F(Return, PackingWritesTheEntryOnceAfterEverythingItNames) {
  input.track = tdw::events::Track{};
  input.track->t = {1};
  std::vector<std::vector<std::string>> present_at_entry;
  HookGuard guard([&](local::FileStep step, const sfs::path& path) -> std::optional<tdw::Error> {
    if (step != local::FileStep::entry) return std::nullopt;
    std::vector<std::string> names;
    for (auto& e : sfs::directory_iterator(path.parent_path()))
      if (!e.path().filename().string().starts_with(".")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    present_at_entry.push_back(names);
    return std::nullopt;
  });
  platform->inject(refuse("POST", package_grant_path, 403));  // stop after the packing
  ASSERT_FALSE(check_in());
  ASSERT_EQ(present_at_entry.size(), 1u);
  EXPECT_EQ(present_at_entry[0], (std::vector<std::string>{"fdr-0.csv.gz", "fdr-1.csv.gz",
                                                           "package.tdwpkg", "track.json"}));
  auto listed = pending();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].second.fdr.size(), 2u);
}

// A damaged entry.json stops the return before anything is sent, and the sentence names the file.
TEST_F(Return, ADamagedPendingReturnStopsTheReturnNamingItsFile) {
  const sfs::path damaged = home / "outbox" / "2026-01-01T000000Z-01234567" / "entry.json";
  sfs::create_directories(damaged.parent_path());
  std::ofstream(damaged) << "{";
  platform->clear_requests();
  auto done = check_in();
  ASSERT_FALSE(done);
  ASSERT_TRUE(done.error().is<flow::FlowError::Outbox>());
  EXPECT_TRUE(done.error().message().starts_with(
      "the pending returns under the companion home: " + damaged.string() + ": "))
      << done.error().message();
  EXPECT_TRUE(platform->requests().empty());
  EXPECT_TRUE(lease_kept());
}

// The commits the platform took as versions.
int versions_made(const standin::Platform& platform) {
  int n = 0;
  for (const auto& r : platform.requests()) {
    n += r.method == "POST" && r.path == commit_path && r.status >= 200 && r.status < 300;
  }
  return n;
}

// A commit that kept the booking went up, and the program ended before state.json was stored:
// the booking's base there is still the one before that version. A second flight under the same
// booking saved nothing (its package is the first flight's, byte for byte), and the booking was
// taken back before its package went up. The version after the stored base is the first
// flight's, which this PC recorded as its own return, but it does not hold the second flight:
// that flight is held for the owner, never taken for returned and removed.
TEST_F(Return, ASecondFlightOfTheSameBytesIsNotTakenForTheVersionThisPcRecorded) {
  input.keep_lease = true;
  input.events = {{1, 1, "engine_start", *tdw::json::parse(R"({"flight":"first"})")}};
  const tdw::state::LocalState stored = state;
  auto first = check_in();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(lease_kept());
  ASSERT_EQ(upload_seqs(), std::vector<std::int64_t>{1});
  state = stored;
  input.keep_lease = false;
  input.events = {{2, 2, "engine_start", *tdw::json::parse(R"({"flight":"second"})")}};
  input.recorder_files.clear();
  ASSERT_TRUE(platform->revoke_lease(state.airframes.at(std::string(return_uuid)).lease->id));
  reporter.events.clear();

  auto second = check_in();
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is<flow::FlowError::StateHeld>()) << second.error().message();
  for (const auto& w : reporter.all<flow::CheckinEvent::Warning>()) {
    EXPECT_EQ(w.text.find("already holds this return"), std::string::npos) << w.text;
  }
  EXPECT_EQ(platform_versions(), 1);
  EXPECT_EQ(versions_made(*platform), 1);
  EXPECT_TRUE(pending().empty());
  auto held = conflicts();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].second.sha256, first->package->sha256);
  ASSERT_EQ(held[0].second.events.size(), 1u);
  EXPECT_EQ(tdw::json::write_compact(held[0].second.events[0].data), R"({"flight":"second"})");
}

// The commit that ended the booking went up, and the program ended before state.json was stored,
// which still names the booking; the airframe is packed anew under it. With nothing of a flight
// in it (what was flown went with that version), it is the state of that version, which this PC
// recorded as its own return: done, neither held nor sent again. With anything of a flight in it
// (a spool event, a recorder file, a track), it is not told by that record: never sent under the
// booking gone, it is held for the owner.
enum class FlownSince { nothing, spool_event, recorder_file, track };

class PackedAnew : public Return, public ::testing::WithParamInterface<FlownSince> {};

TEST_P(PackedAnew, UnderTheEndedBookingIsDoneOnlyWithNothingOfAFlightInIt) {
  input.events = {{1, 1, "engine_start", *tdw::json::parse(R"({"flight":"first"})")}};
  const tdw::state::LocalState stored = state;
  auto first = check_in();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_FALSE(lease_kept());
  state = stored;
  input = {};
  switch (GetParam()) {
    case FlownSince::nothing:
      break;
    case FlownSince::spool_event:
      input.events = {{2, 2, "engine_start", *tdw::json::parse(R"({"flight":"later"})")}};
      break;
    case FlownSince::recorder_file:
      input.recorder_files = {write_recorder("c.csv.gz", "third recording")};
      break;
    case FlownSince::track:
      input.track = tdw::events::Track{};
      input.track->t = {1700000000, 1700000001};
      input.track->lat = {47.5, 47.6};
      input.track->on_ground = {true, false};
      break;
  }
  const bool done = GetParam() == FlownSince::nothing;
  reporter.events.clear();

  auto again = check_in();
  ASSERT_EQ(again.has_value(), done) << (again ? "returned" : again.error().message());
  if (again) {
    EXPECT_EQ(again->commit.version.seq, 1);
  } else {
    EXPECT_TRUE(again.error().is<flow::FlowError::StateHeld>()) << again.error().message();
  }
  EXPECT_EQ(platform_versions(), 1);
  EXPECT_EQ(versions_made(*platform), 1);
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(conflicts().size(), done ? 0u : 1u);
  EXPECT_TRUE(platform->state()["conflicts"].empty());
  EXPECT_FALSE(lease_kept());
}

INSTANTIATE_TEST_SUITE_P(What, PackedAnew,
                         ::testing::Values(FlownSince::nothing, FlownSince::spool_event,
                                           FlownSince::recorder_file, FlownSince::track),
                         [](const ::testing::TestParamInfo<FlownSince>& info) {
                           switch (info.param) {
                             case FlownSince::nothing:
                               return std::string("Nothing");
                             case FlownSince::spool_event:
                               return std::string("ASpoolEvent");
                             case FlownSince::recorder_file:
                               return std::string("ARecorderFile");
                             case FlownSince::track:
                               return std::string("ATrack");
                           }
                           return std::string("Unknown");
                         });

TEST(NonBlank, KeepsTextWithSomethingInIt) {
  EXPECT_EQ(flow::non_blank(" a "), " a ");
  EXPECT_EQ(flow::non_blank(std::nullopt), std::nullopt);
  EXPECT_EQ(flow::non_blank(""), std::nullopt);
  EXPECT_EQ(flow::non_blank(" \t\r\n\u3000"), std::nullopt);
}

}  // namespace
