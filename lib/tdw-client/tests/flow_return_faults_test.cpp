// The return cut off at each of its steps: a refusal of the stand-in platform, a full disk, a
// dropped connection, and a real child process killed with SIGKILL there; then the return is run
// again (as the next start does). After each, nothing of the flight may be lost, no flight may
// become two versions, and the return run again must finish the job.
//
// The child is this test program itself, started with TDW_RETURN_CHILD naming a job file.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "tdw/flow/session.hpp"
#include "tdw/fs.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/local/uploads.hpp"
#include "tdw/sha256.hpp"
#include "tdw/standin/platform.hpp"
#include "tdw/state/store.hpp"

namespace {

namespace sfs = std::filesystem;
namespace flow = tdw::flow;
namespace local = tdw::local;
namespace standin = tdw::standin;
using Json = nlohmann::ordered_json;

constexpr const char* child_variable = "TDW_RETURN_CHILD";

// ---- the child: one return, with a fault at one step ----

// Where the child stops (kill) or fails (a full disk) and at which occurrence of its step.
struct Fault {
  std::string step;  // a file step, "uploading", "upload_progress", "uploaded", "committing",
                     // "returned", or empty for none
  int nth = 1;
  std::string action = "kill";  // "kill" or "fail"
};

[[noreturn]] void die() {
  std::fflush(nullptr);
  ::raise(SIGKILL);
  std::_Exit(99);
}

class ChildReporter final : public flow::Reporter {
 public:
  explicit ChildReporter(const Fault& fault) : fault_(fault) {}
  void session_event(const flow::SessionEvent& event) override {
    const auto* checkin = event.get<flow::SessionEvent::Checkin>();
    if (!checkin) return;
    if (checkin->event.record_name() == fault_.step && ++seen_ == fault_.nth) die();
  }

 private:
  const Fault& fault_;
  int seen_ = 0;
};

int run_child(const char* job_file) {
  auto text = tdw::fs::read_file(job_file);
  if (!text) return 3;
  const Json job = Json::parse(*text);
  const sfs::path home = job["home"].get<std::string>();
  const sfs::path airframes = job["airframes"].get<std::string>();
  Fault fault{job["fault"]["step"], job["fault"]["nth"], job["fault"]["action"]};

  int file_seen = 0;
  local::set_file_fault_hook(
      [&](local::FileStep step, const sfs::path&) -> std::optional<tdw::Error> {
        if (local::file_step_name(step) != fault.step || ++file_seen != fault.nth) return std::nullopt;
        if (fault.action == "kill") die();
        return tdw::Error("No space left on device (os error 28)");
      });

  auto client =
      tdw::api::new_client(job["url"].get<std::string>(), job["token"].get<std::string>());
  if (!client) return 4;
  auto state = tdw::state::read(home);
  if (!state) return 5;
  tdw::registry::RegistryBlock given;
  given.uuid = std::string(tdw::test::return_uuid);
  given.reg = std::string(tdw::test::return_reg);
  const auto block = flow::airframe_block(airframes, given);

  flow::ReturnInput input;
  input.track = tdw::events::Track{};
  input.track->t = {1700000000, 1700000001};
  input.track->lat = {47.5, 47.6};
  input.track->on_ground = {true, false};
  for (const auto& f : job["recorder_files"])
    input.recorder_files.emplace_back(f.get<std::string>());
  // A run after this PC recorded the flight's return (the run before was cut off once its commit
  // was answered): the fly session's window opens after that return's packing, so its input
  // holds nothing of the flight.
  if (auto records = local::list_uploads(home, given.uuid); records && !records->empty()) {
    input.track.reset();
    input.recorder_files.clear();
  }
  if (fault.step == "upload_progress") {
    input.transfer_reporter =
        std::make_shared<const std::function<void(std::uint64_t, std::uint64_t)>>(
            [](std::uint64_t done, std::uint64_t total) {
              if (done > 0 && done < total) die();
            });
  }
  tdw::FakeClock clock;
  flow::StopSignal stop;
  flow::ClockSleeper sleeper(clock, stop);
  ChildReporter reporter(fault);
  flow::Env env{clock,
                sleeper,
                stop,
                *client,
                flow::fixed_probe_factory(tdw::simwatch::FixedProbe::Form::Closed),
                reporter};
  auto done = flow::check_in(env, *state, home, airframes, block, input);
  if (fault.step == "returned") die();
  Json outcome;
  if (done) {
    outcome = {{"outcome", "returned"},
               {"seq", done->commit.version.seq},
               {"recordings", done->commit.recordings_read}};
  } else {
    outcome = {{"outcome", std::string(done.error().name())}, {"message", done.error().message()}};
  }
  (void)tdw::state::store_airframe(*state, home, block.uuid);
  // The receipt, as the session task writes it after a return.
  if (done && done->package) {
    (void)local::record_upload(home, block.uuid, block.reg, done->commit,
                               local::UploadedPackage{done->package->sha256, done->package->bytes,
                                                      done->package->manifest},
                               clock);
  }
  std::ofstream(job["outcome"].get<std::string>()) << outcome.dump();
  return 0;
}

// ---- the parent ----

struct ChildEnd {
  bool killed = false;
  Json outcome;  // what the child wrote, when it got that far
};

class Sweep {
 public:
  Sweep() {
    standin::Options options;
    options.control = true;
    options.seed = tdw::test::return_seed();
    platform = std::make_unique<standin::Platform>(options);
    started = platform->start().has_value();
    home = dir.path() / "home";
    airframes = dir.path() / "airframes";
    // Large enough for the package upload to go out in several chunks.
    block = tdw::test::write_airframe(airframes, {.filler_bytes = 1200 * 1024});
    auto client = tdw::test::client_for(platform->url(), "tok-a");
    tdw::state::LocalState state;
    leased = tdw::test::lease_into(client, state, block).has_value() &&
             tdw::state::save(state, home).has_value();
    for (int i = 0; i < 2; ++i) {
      const sfs::path f = dir.path() / "fdr" / ("rec" + std::to_string(i) + ".csv.gz");
      sfs::create_directories(f.parent_path());
      std::ofstream(f, std::ios::binary) << "recording " << i << std::string(1000, char('a' + i));
      recorder_files.push_back(f);
    }
  }

  // Starts the child; `while_running`, when given, runs before waiting for it (and may kill it).
  ChildEnd run(const Fault& fault, const std::function<void(pid_t)>& while_running = {}) {
    const sfs::path job_file = dir.path() / "job.json";
    const sfs::path outcome_file = dir.path() / "outcome.json";
    sfs::remove(outcome_file);
    Json job = {{"url", platform->url()},
                {"token", "tok-a"},
                {"home", home.string()},
                {"airframes", airframes.string()},
                {"outcome", outcome_file.string()},
                {"recorder_files", Json::array()},
                {"fault", {{"step", fault.step}, {"nth", fault.nth}, {"action", fault.action}}}};
    for (const auto& f : recorder_files) job["recorder_files"].push_back(f.string());
    std::ofstream(job_file) << job.dump();
    // Everything the child needs is made before the fork: only exec follows it.
    std::vector<std::string> env_texts;
    for (char** e = environ; *e; ++e) env_texts.emplace_back(*e);
    env_texts.push_back(std::string(child_variable) + "=" + job_file.string());
    std::vector<char*> envp;
    for (auto& t : env_texts) envp.push_back(t.data());
    envp.push_back(nullptr);
    std::string exe = sfs::read_symlink("/proc/self/exe").string();
    char* argv[] = {exe.data(), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
      execve(exe.c_str(), argv, envp.data());
      _exit(127);
    }
    if (while_running) while_running(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    ChildEnd end;
    end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (auto text = tdw::fs::read_file(outcome_file)) end.outcome = Json::parse(*text);
    return end;
  }

  [[nodiscard]] std::int64_t versions() {
    auto client = tdw::test::client_for(platform->url(), "tok-a");
    auto list = tdw::api::list_versions(client, "af-ret", 50);
    return list ? list->total : -1;
  }

  // Nothing of the flight is lost: the platform has the commit, or a return on disk holds the
  // package and every copy its entry names, or nothing was taken yet (the airframe folder and the
  // recorder's own files are where they were).
  [[nodiscard]] std::string lost_what() {
    if (versions() >= 1) return {};
    for (const auto& listing : {local::pending_returns(home), local::held_conflicts(home)}) {
      if (!listing) return "a listing fails: " + listing.error().message();
      for (const auto& [folder, entry] : *listing) {
        auto package = tdw::fs::read_file(folder / local::package_file_name);
        if (!package || tdw::sha256::hex(*package) != entry.sha256) return "the package";
        for (const auto& copy : entry.fdr) {
          auto bytes = tdw::fs::read_file(folder / copy.name);
          if (!bytes || tdw::sha256::hex(*bytes) != copy.sha256) return copy.name;
        }
        if (entry.fdr.size() != recorder_files.size()) return "recorder copies";
        return {};
      }
    }
    for (const auto& f : recorder_files) {
      if (!sfs::exists(f)) return f.string();
    }
    return {};
  }

  [[nodiscard]] std::size_t held() {
    auto listing = local::held_conflicts(home);
    return listing ? listing->size() : 99;
  }
  [[nodiscard]] std::size_t pending() {
    auto listing = local::pending_returns(home);
    return listing ? listing->size() : 99;
  }
  // Whatever is left in the outbox, listed or not, but for a return marked committed (whose
  // folder could not be removed, and which the user may delete).
  [[nodiscard]] std::size_t in_outbox() {
    const sfs::path outbox = home / local::outbox_folder_name;
    std::error_code ec;
    std::size_t n = 0;
    for (sfs::directory_iterator it(outbox, ec), end; !ec && it != end; it.increment(ec)) ++n;
    auto listing = local::read_entries(outbox);
    if (!listing) return 99;
    for (const auto& [folder, entry] : *listing) n -= entry.committed_seq ? 1 : 0;
    return n;
  }
  [[nodiscard]] std::size_t platform_conflicts() const {
    return platform->state()["conflicts"].size();
  }
  [[nodiscard]] std::vector<std::int64_t> upload_seqs() {
    std::vector<std::int64_t> seqs;
    if (auto records = local::list_uploads(home, block.uuid)) {
      for (const auto& r : *records) seqs.push_back(r.version.seq);
    }
    return seqs;
  }

  // Waits until the pending return's entry satisfies the test (polling the disk).
  bool wait_for_entry(const std::function<bool(const local::Entry&)>& test) {
    for (int i = 0; i < 4000; ++i) {
      auto listing = local::pending_returns(home);
      if (listing && !listing->empty() && test(listing->front().second)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  tdw::testing::TempDir dir{"return-sweep"};
  std::unique_ptr<standin::Platform> platform;
  bool started = false;
  bool leased = false;
  sfs::path home, airframes;
  tdw::registry::RegistryBlock block;
  std::vector<sfs::path> recorder_files;
};

standin::Injection inject_at(std::string method, std::string path, int status, std::int64_t times,
                             std::int64_t skip = 0) {
  standin::Injection i;
  i.method = std::move(method);
  i.path = std::move(path);
  i.status = status;
  i.times = times;
  i.skip = skip;
  return i;
}

standin::Injection drop_at(std::string method, std::string path, std::int64_t skip = 0) {
  auto i = inject_at(std::move(method), std::move(path), 0, 1, skip);
  i.drop = true;
  return i;
}

standin::Injection delay_at(std::string method, std::string path, std::int64_t skip = 0) {
  auto i = inject_at(std::move(method), std::move(path), 0, 1, skip);
  i.delay_ms = 20000;
  return i;
}

const std::string grant_path = "/api/v1/airframes/af-ret/versions/upload-url";
const std::string fdr_grant_path = "/api/v1/airframes/af-ret/fdr/upload-url";
const std::string commit_path = "/api/v1/airframes/af-ret/versions";

// One way of cutting the return off at a step.
struct Cut {
  std::string fault;  // the table's column
  Fault child;        // the fault inside the child
  std::vector<standin::Injection> injections;
  std::function<void(Sweep&, pid_t)> while_running;  // a kill from outside
};

struct Row {
  std::string step;
  std::vector<Cut> cuts;
};

std::function<void(Sweep&, pid_t)> kill_when(std::function<bool(const local::Entry&)> test) {
  return [test = std::move(test)](Sweep& s, pid_t pid) {
    EXPECT_TRUE(s.wait_for_entry(test));
    kill(pid, SIGKILL);
  };
}

std::string outcome_text(const ChildEnd& end) {
  if (end.killed) return "killed";
  if (end.outcome.is_null()) return "no outcome";
  return end.outcome["outcome"].get<std::string>();
}

// The steps of a return and the ways each is cut off. Each row is a test of its own, so that the
// rows run side by side.
const std::vector<Row>& sweep_rows() {
  auto file = [](std::string step, int nth) {
    return std::vector<Cut>{
        {"full disk", {step, nth, "fail"}, {}, {}},
        {"SIGKILL", {step, nth, "kill"}, {}, {}},
    };
  };
  auto marked = [](std::size_t index) {
    return [index](const local::Entry& e) { return e.fdr.size() > index && e.fdr[index].s3_key; };
  };
  static const std::vector<Row> rows = {
      {"copy of recorder file 0", file("recorder_copy", 1)},
      {"copy of recorder file 1", file("recorder_copy", 2)},
      {"write of track.json", file("track", 1)},
      {"write of package.tdwpkg", file("package", 1)},
      {"entry.json: the packed return", file("entry", 1)},
      {"package upload URL",
       {{"injected 503 x4", {}, {inject_at("POST", grant_path, 503, 4)}, {}},
        {"dropped connection", {}, {drop_at("POST", grant_path)}, {}},
        {"SIGKILL", {"uploading", 1, "kill"}, {}, {}}}},
      {"package upload to the store",
       {{"injected 503 x4", {}, {inject_at("PUT", "/o/*", 503, 4)}, {}},
        {"dropped connection", {}, {drop_at("PUT", "/o/*")}, {}},
        {"SIGKILL", {"upload_progress", 1, "kill"}, {}, {}}}},
      {"entry.json: package uploaded", file("entry", 2)},
      {"recorder file 0 upload",
       {{"injected 503 x1", {}, {inject_at("POST", fdr_grant_path, 503, 1)}, {}},
        {"dropped connection", {}, {drop_at("PUT", "/o/*", 1)}, {}},
        {"SIGKILL", {}, {delay_at("POST", fdr_grant_path)}, kill_when([](const local::Entry& e) {
           return e.uploaded.has_value();
         })}}},
      {"entry.json: recorder file 0 uploaded", file("entry", 3)},
      {"recorder file 1 upload",
       {{"injected 503 x1", {}, {inject_at("POST", fdr_grant_path, 503, 1, 1)}, {}},
        {"platform down through every wait", {}, {inject_at("POST", fdr_grant_path, 503, 4, 1)},
         {}},
        {"dropped connection", {}, {drop_at("PUT", "/o/*", 2)}, {}},
        {"SIGKILL", {}, {delay_at("POST", fdr_grant_path, 1)}, kill_when(marked(0))}}},
      {"entry.json: recorder file 1 uploaded", file("entry", 4)},
      {"commit",
       {{"injected 503 x4", {}, {inject_at("POST", commit_path, 503, 4)}, {}},
        {"dropped connection", {}, {drop_at("POST", commit_path)}, {}},
        {"SIGKILL", {"committing", 1, "kill"}, {}, {}}}},
      {"entry.json: the commit's send recorded", file("entry", 5)},
      {"entry.json: commit attempt failed", file("entry", 6)},
      {"upload record: right after the commit's answer",
       {{"SIGKILL", {"upload_record", 1, "kill"}, {}, {}}}},
      {"entry.json: commit answered, before its mark", file("entry", 6)},
      {"removal of the committed return",
       {{"write fault", {"remove", 1, "fail"}, {}, {}},
        {"SIGKILL", {"remove", 1, "kill"}, {}, {}}}},
      {"release: state.json after the commit", {{"SIGKILL", {"returned", 1, "kill"}, {}, {}}}},
  };
  return rows;
}

class ReturnFaults : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ReturnFaults, EveryStepCutOffLosesNothingAndTheNextReturnFinishes) {
  std::string table =
      "| step | fault | cut-off run | run again | versions | nothing lost |\n"
      "|---|---|---|---|---|---|\n";
  const Row& row = sweep_rows()[GetParam()];
  for (const auto& cut : row.cuts) {
    SCOPED_TRACE(row.step + " / " + cut.fault);
    Sweep s;
    ASSERT_TRUE(s.started && s.leased);
    std::vector<standin::Injection> injections = cut.injections;
    // The entry's sixth write exists only once a commit attempt failed.
    if (row.step == "entry.json: commit attempt failed") {
      injections.push_back(inject_at("POST", commit_path, 503, 1));
    }
    for (const auto& i : injections) s.platform->inject(i);
    const ChildEnd first = s.run(
        cut.child, cut.while_running
                       ? std::function<void(pid_t)>([&](pid_t pid) { cut.while_running(s, pid); })
                       : std::function<void(pid_t)>());
    const std::string lost = s.lost_what();
    EXPECT_EQ(lost, "") << outcome_text(first);
    const std::int64_t committed_before = s.versions();
    s.platform->clear_injections();
    const ChildEnd again = s.run({});
    const auto versions = s.versions();
    EXPECT_EQ(versions, 1) << outcome_text(first) << " / " << outcome_text(again)
                           << again.outcome.dump();
    EXPECT_EQ(s.pending(), 0u);
    // The flight is returned exactly once: by the cut-off run (the run again then finds no
    // booking left), else by the run again, which finishes a commit the platform already had
    // without sending it twice. Nothing is held as a conflict, here or on the platform, where
    // an owner's acceptance would make the flight a second version.
    const std::string after = outcome_text(again);
    if (committed_before == 1 && outcome_text(first) == "returned") {
      EXPECT_EQ(after, "NotBooked") << again.outcome.dump();
    } else {
      EXPECT_EQ(after, "returned") << outcome_text(first) << " / " << again.outcome.dump();
    }
    EXPECT_EQ(s.held(), 0u);
    EXPECT_EQ(s.platform_conflicts(), 0u);
    // Nothing is left behind in the outbox, not even a folder cut off before its entry.json.
    EXPECT_EQ(s.in_outbox(), 0u);
    EXPECT_EQ(s.upload_seqs(), std::vector<std::int64_t>{1});
    std::string run_again = after;
    if (after == "returned") {
      run_again += " (recordings " + std::to_string(again.outcome["recordings"].get<int>()) + ")";
    }
    table += "| " + row.step + " | " + cut.fault + " | " + outcome_text(first) + " | " +
             run_again + " | " + std::to_string(versions) + " | " +
             (lost.empty() ? "yes" : lost) + " |\n";
  }
  std::printf("%s", table.c_str());
}

// Named by the row's step: letters and digits, the rest as underscores.
INSTANTIATE_TEST_SUITE_P(Rows, ReturnFaults, ::testing::Range<std::size_t>(0, sweep_rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name = std::to_string(info.param) + "_";
                           for (char c : sweep_rows()[info.param].step) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

}  // namespace

int main(int argc, char** argv) {
  if (const char* job = std::getenv(child_variable)) return run_child(job);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
