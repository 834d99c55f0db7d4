// The real program killed with SIGKILL at each step of a return, then started again.
//
// Each row is one pilot's evening on a PC of its own (home, X-Plane, airframe, session bus and
// stand-in platform): the program, driven through its window by WebKitWebDriver, starts a fly
// session; the stand-in X-Plane shows the parked CL650 and closes; the session's return is cut off
// by TDW_TEST_KILL_AT at the row's step. The program is started again and the pilot starts the
// fly session once more, whose return resumes the pending return of the outbox. After each row:
// nothing of the flight was lost on the way, the platform holds one version of the flight, the
// outbox is empty and the airframe folder is as it was. Two further roads end with a return held
// under conflicts/: the booking taken back in flight (the flight is packed and kept, never sent),
// and a return of a booking that ended, set aside in a second run cut off at its move and
// checked by a third; each must be held once and never sent again. A return of a booking that
// ended is set aside and never carried into the next version as well, whether or not its flight
// saved anything of the aircraft. A flight flown on under the booking of a return cut off before
// its commit goes up after it, also when a second run is cut off once that return went up and
// before the flight was packed. Each flight's spool event ends in exactly one version or one
// return held on this PC: never both, never nowhere. The rows run side by side
// (each waits on the real 5 s ticks, 15 s quiet hold and 60 s heartbeat of its sessions); the
// table of steps and outcomes is printed at the end.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "support/env.hpp"
#include "support/folder_digests.hpp"
#include "support/process.hpp"
#include "support/return_world.hpp"
#include "support/temp_dir.hpp"
#include "support/window_session.hpp"
#include "tdw/api/client.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/auth/token_store.hpp"
#include "tdw/json.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/local/uploads.hpp"
#include "tdw/sha256.hpp"
#include "tdw/standin/platform.hpp"
#include "tdw/standin/xplane.hpp"
#include "tdw/standin/xplane_life.hpp"
#include "tdw/state/store.hpp"

namespace tdw {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::read_text;
using test::wait_until;
using namespace std::chrono_literals;

const std::string kExe = TDW_COMPANION_EXE;
const std::string kUuid(test::return_uuid);
const std::string kCommitPath = "/api/v1/airframes/af-ret/versions";

using test::folder_digests;

// A file of /proc as read now; empty when the process ended in between (the read of a file whose
// process is gone fails, and the stream throws on it).
std::string proc_text(const fs::path& p) {
  try {
    return read_text(p);
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// The running program whose home is `home`: found among the processes by its environment (the
// driver starts it), so that the test can see it end.
std::optional<pid_t> program_of(const fs::path& home) {
  const std::string wanted = "TDW_HOME=" + home.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) != fs::path(kExe)) continue;
    const std::string env = proc_text(entry.path() / "environ");
    std::size_t at = 0;
    while (at < env.size()) {
      const std::size_t end = env.find('\0', at);
      if (env.compare(at, (end == std::string::npos ? env.size() : end) - at, wanted) == 0) {
        return std::stoi(name);
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  return std::nullopt;
}

// Gone, or a zombie that its parent has not reaped yet.
bool ended(pid_t pid) {
  const std::string stat = proc_text(fs::path("/proc") / std::to_string(pid) / "stat");
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// What the evening of a row is.
enum class Road {
  // The return of the flight, killed at the step; the run again resumes it.
  plain,
  // The booking taken back while the CL650 flies: the flight is packed and kept under conflicts/,
  // killed at the step; the run again keeps it first when that was cut off, then books anew and
  // returns the next flight.
  lost_in_flight,
  // The return killed before its commit; its booking then ends. The run again books anew and
  // sets the old return aside, killed at the step; a third run returns.
  set_aside,
  // The return killed at the step before its commit; its booking then ends. The run again books
  // anew, sets the old return aside and returns its own flight.
  ran_out,
  // As `ran_out`, with a flight flown with the program closed between the two runs: it goes with
  // the run again's return.
  flown_closed,
  // A first evening returned; the second flight saves nothing of the aircraft and its return is
  // killed at the step before its commit; its booking then ends. The run again books anew, sets
  // that flight aside and returns its own.
  saved_nothing,
  // The return killed before its commit. A second run flies on under the same booking, resumes
  // that return (its commit keeps the booking for the second flight) and is killed at the step,
  // before the second flight is packed. The run again returns the second flight with its own.
  flown_on,
};

// One row of the sweep: where the first run is killed.
struct Step {
  std::string kill_at;  // TDW_TEST_KILL_AT
  std::string what;     // the table's text
  bool past_commit = false;
  // What the platform answers in the first run (none in the run again).
  std::vector<standin::Injection> first_run = {};
  Road road = Road::plain;
  // How far the platform's clock is behind this PC's, in seconds.
  std::int64_t platform_behind = 0;
};

// The commit taken, its answer lost on the way: the platform makes the version and the
// connection closes after the answer's head.
std::vector<standin::Injection> commit_answer_lost() {
  standin::Injection lost;
  lost.method = "POST";
  lost.path = kCommitPath;
  lost.drop = true;
  lost.times = 1;
  return {lost};
}

// The commit answered after the client's 30 s time-out: the platform is still at it when the
// client gives up.
std::vector<standin::Injection> commit_answered_late() {
  standin::Injection late;
  late.method = "POST";
  late.path = kCommitPath;
  late.delay_ms = 35000;
  late.times = 1;
  return {late};
}

// The platform down for the recorder files: every upload URL asked for one is answered 503.
std::vector<standin::Injection> recorder_uploads_down() {
  standin::Injection down;
  down.method = "POST";
  down.path = "/api/v1/airframes/af-ret/fdr/upload-url";
  down.status = 503;
  return {down};
}

struct Outcome {
  std::string kill_line;  // what the killed run logged last of its return
  bool killed = false;
  std::string lost;  // empty: nothing of the flight was lost after the kill
  std::int64_t versions_after_kill = -1;
  std::size_t pending_after_kill = 0;
  std::string second_run;  // how the run again ended
  bool resumed = false;
  std::int64_t versions = -1;
  int commits_again = 0;  // commits the platform took in the run again
  std::size_t pending = 99;
  std::size_t held = 99;
  std::size_t outbox_folders = 99;  // folders of any kind left in the outbox at the end
  std::size_t records = 0;  // upload records at the end
  bool folder_intact = false;
  std::string failure;     // what went wrong in the harness, if anything
  bool lock_left = false;  // the killed run left the state file's lock
  std::string log_tail;    // the program's last log lines and output, when something went wrong
  // Commits sent under the booking that was taken back (none without one), whatever the answer.
  int commits_ended = 0;
  std::size_t platform_conflicts = 99;  // conflicts the platform keeps
  std::string held_marks;               // "reason" or "reason+id" of each held return, in order
  // For each flight of the row's runs, in order: the versions and the conflicts the platform
  // took it into (its spool event in a commit answered 2xx, or kept with 412).
  std::vector<std::pair<int, int>> flights;
  // For each flight: the returns held on this PC (conflicts/) whose events hold it.
  std::vector<int> flights_held;
};

// How many programs may be starting their window at once: the rows that wait a minute for a
// heartbeat run beside the others, and a small machine starves a crowd of window start-ups.
class StartGate {
 public:
  explicit StartGate(unsigned open) : open_(open) {}
  void enter() {
    std::unique_lock lock(mutex_);
    free_.wait(lock, [&] { return open_ > 0; });
    --open_;
  }
  void leave() {
    {
      std::lock_guard lock(mutex_);
      ++open_;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  unsigned open_;
};

// The cores this test may run on.
unsigned cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

StartGate& start_gate() {
  static StartGate gate(std::clamp(cores() / 2, 2u, 7u));
  return gate;
}

// One pilot's PC, with its own session bus and stand-in platform.
class Evening {
 public:
  explicit Evening(const fs::path& root, std::int64_t platform_behind = 0) : root_(root) {
    fs::create_directories(root_ / "home");
    for (const char* d : {"data", "config", "cache", "user"}) fs::create_directories(root_ / d);
    standin::Options options;
    options.control = true;
    options.seed = test::return_seed();
    if (platform_behind > 0) {
      // The platform's clock set back and held there; its bookings outlast the row.
      options.now = std::int64_t(std::time(nullptr)) - platform_behind;
      options.lease_seconds = 4 * 3600;
    }
    platform_ = std::make_unique<standin::Platform>(options);
    if (auto started = platform_->start(); !started) problem_ = started.error();
    life_ = std::make_unique<standin::XPlaneLife>(xplane_, root_ / "X-Plane 12",
                                                  [] { return std::int64_t(std::time(nullptr)); });
    // Large enough for the package to go up in several pieces.
    (void)test::write_airframe(life_->airframes_folder(), {.filler_bytes = 1200 * 1024});
    before_ = folder_digests(folder());
    // Two recorder files of this flight (stamped later than the booking the session takes).
    const fs::path fdr = root_ / "X-Plane 12" / "Output" / "CL650" / "FDR";
    fs::create_directories(fdr);
    for (int i = 1; i <= 2; ++i) {
      const fs::path f = fdr / fmt::format("FDR-{}.csv.gz", i);
      std::ofstream(f, std::ios::binary) << "recording " << i << std::string(2000, char('a' + i));
      fs::last_write_time(f, fs::file_time_type::clock::now() + 2h);
      recorder_files_.push_back(f);
    }
  }

  // Stores the credential (reads the environment: call before any row runs).
  void sign_in() {
    auto stored = auth::set_token(auth::choose_token_store(home(), platform_->url()), "tok-a");
    if (!stored) problem_ = "the credential could not be stored";
  }

  // Waits until the wall clock is past the next second, so that what follows is stamped in a
  // later second than what went before; false when the clock does not move.
  bool a_later_second() {
    const std::time_t after = std::time(nullptr) + 1;
    return wait_until([&] { return std::time(nullptr) > after; }, 5s);
  }

  // The first run, killed at `kill_at`, then the run again.
  Outcome run(const Step& step) {
    Outcome o;
    if (!problem_.empty()) return o.failure = problem_, o;
    if (!bus_ready()) return o.failure = "no session bus", o;
    for (const auto& injection : step.first_run) platform_->inject(injection);
    if (step.road == Road::set_aside) {
      if (auto first = killed_run("committing", false, o); !first.empty()) {
        return o.failure = "first run: " + first, o;
      }
      if (!take_booking_back()) return o.failure = "no booking to take back", o;
      // The second flight in a later second than the packing it follows.
      if (!a_later_second()) return o.failure = "the clock stood still", o;
    }
    if (step.road == Road::saved_nothing) {
      if (auto first = returned_run(); !first.empty()) return o.failure = "first run: " + first, o;
    }
    if (step.road == Road::flown_on) {
      if (auto first = killed_run("committing", false, o); !first.empty()) {
        return o.failure = "first run: " + first, o;
      }
      // The second flight in a later second than the packing it follows.
      if (!a_later_second()) return o.failure = "the clock stood still", o;
    }
    if (auto killed = killed_run(step.kill_at, step.road == Road::lost_in_flight, o);
        !killed.empty()) {
      const bool second = step.road == Road::set_aside || step.road == Road::saved_nothing ||
                          step.road == Road::flown_on;
      return o.failure = (second ? "second run: " : "first run: ") + killed, o;
    }
    if ((step.road == Road::ran_out || step.road == Road::flown_closed ||
         step.road == Road::saved_nothing) &&
        !take_booking_back()) {
      return o.failure = "no booking to take back", o;
    }
    if (step.road == Road::flown_closed) {
      // Flown with the program closed, after the last packing: its event stamped in a later
      // second than the packing (a flight takes minutes; the harness only seconds).
      if (!a_later_second()) return o.failure = "the clock stood still", o;
      ++flights_;
      life_->spool_event("engine_start", {{"flight", flight_name(flights_)}});
    }
    {
      // The run again's flight in a later second than the packing or the commit it follows (a
      // flight takes minutes; the harness only seconds).
      if (!a_later_second()) return o.failure = "the clock stood still", o;
    }
    platform_->clear_injections();
    o.lost = lost_what();
    o.versions_after_kill = versions();
    o.pending_after_kill = count(local::pending_returns(home()));

    const std::size_t from = log_size();
    const std::size_t commits_before = commits();
    auto again = fly("", from);
    if (!again.empty()) {
      o.log_tail = tail(from);
      return o.failure = "run again: " + again, o;
    }
    const bool done = wait_until(
        [&] {
          return log_has("INFO  Returned C-GTWA", from) || log_has("ERROR session ended", from);
        },
        150s);
    o.second_run =
        done ? (log_has("INFO  Returned C-GTWA", from) ? "returned" : end_line(from)) : "no end";
    o.resumed = log_has("Resuming", from);
    quit();
    o.versions = versions();
    o.commits_again = static_cast<int>(commits() - commits_before);
    o.pending = count(local::pending_returns(home()));
    o.held = count(local::held_conflicts(home()));
    o.outbox_folders = folders_in(home() / local::outbox_folder_name);
    auto records = local::list_uploads(home(), kUuid);
    o.records = records ? records->size() : 0;
    o.folder_intact = folder_digests(folder()) == before_;
    o.platform_conflicts = platform_->state()["conflicts"].size();
    o.commits_ended = ended_token_ ? commits_under(*ended_token_) : 0;
    for (int flight = 1; flight <= flights_; ++flight) o.flights.push_back(taken_into(flight));
    if (auto held = local::held_conflicts(home())) {
      for (int flight = 1; flight <= flights_; ++flight) {
        int n = 0;
        for (const auto& [where, entry] : *held) {
          n += std::any_of(entry.events.begin(), entry.events.end(), [&](const auto& e) {
            return json::write_compact(e.data).find(flight_mark(flight)) != std::string::npos;
          });
        }
        o.flights_held.push_back(n);
      }
      for (const auto& [where, entry] : *held) {
        if (!o.held_marks.empty()) o.held_marks += ",";
        o.held_marks += entry.conflict ? entry.conflict->reason : "unmarked";
        if (entry.conflict && entry.conflict->conflict_id) o.held_marks += "+id";
      }
    }
    return o;
  }

 private:
  // One run killed at `kill_at`; what went wrong, or nothing.
  std::string killed_run(const std::string& kill_at, bool lose_booking, Outcome& o) {
    const std::size_t from = log_size();
    auto first = fly(kill_at, from, lose_booking);
    if (!first.empty()) {
      o.log_tail = tail(from);
      return first;
    }
    o.killed = wait_until([&] { return log_has("test build: killed at " + kill_at, from); }, 150s);
    if (!o.killed) {
      o.log_tail = tail(from);
      return "not killed";
    }
    if (!wait_gone()) return "the killed program did not end";
    o.kill_line = last_return_line(from);
    // A store of the state file that the kill cut off (a command of the pages, say) leaves its
    // lock file, which the next writer takes over once it is older than the stale age; a store
    // before then fails, as it does for a pilot who starts the program again at once. The run
    // again starts when such a lock would be taken over.
    o.lock_left = o.lock_left || fs::exists(lock_file());
    if (fs::exists(lock_file()) &&
        !wait_until([&] { return lock_stale(); }, state::lock_stale_after + 10s)) {
      return "the state file's lock stayed fresh";
    }
    return {};
  }

  // A whole evening whose return ends well; what went wrong, or nothing.
  std::string returned_run() {
    const std::size_t from = log_size();
    if (auto flown = fly("", from); !flown.empty()) return flown;
    const bool done = wait_until(
        [&] {
          return log_has("INFO  Returned C-GTWA", from) || log_has("ERROR session ended", from);
        },
        150s);
    quit();
    if (!done) return "no end";
    return log_has("INFO  Returned C-GTWA", from) ? std::string() : end_line(from);
  }

  // The name of flight `n` (from 1) in its spool event.
  [[nodiscard]] std::string flight_name(int n) const {
    return fmt::format("flight-{}-of-row-{}", n, root_.filename().string());
  }
  // That name as a commit's body holds it.
  [[nodiscard]] std::string flight_mark(int n) const { return '"' + flight_name(n) + '"'; }
  // The versions and conflicts that the commits of flight `n` made.
  [[nodiscard]] std::pair<int, int> taken_into(int n) const {
    std::pair<int, int> taken{0, 0};
    for (const auto& r : platform_->requests()) {
      if (r.method != "POST" || r.path != kCommitPath) continue;
      if (r.body.find(flight_mark(n)) == std::string::npos) continue;
      taken.first += r.status >= 200 && r.status < 300;
      taken.second += r.status == 412;
    }
    return taken;
  }

  // Ends the airframe's booking as the platform does when it takes an airframe back; its token is
  // kept to count what is sent under it later.
  bool take_booking_back() {
    const standin::Json state = platform_->state();
    for (const auto& [id, lease] : state["leases"].items()) {
      if (lease["state"] != "active") continue;
      ended_token_ = lease["token"].get<std::int64_t>();
      return platform_->revoke_lease(id).has_value();
    }
    return false;
  }

  [[nodiscard]] int commits_under(std::int64_t token) const {
    int n = 0;
    for (const auto& r : platform_->requests()) {
      if (r.method != "POST" || r.path != kCommitPath) continue;
      const auto body = standin::Json::parse(r.body, nullptr, false);
      n += body.is_object() && body.value("lease_token", std::int64_t{0}) == token;
    }
    return n;
  }

  [[nodiscard]] fs::path home() const { return root_ / "home"; }
  [[nodiscard]] fs::path folder() const { return life_->airframes_folder() / kUuid; }
  [[nodiscard]] fs::path lock_file() const { return home() / state::lock_file_name; }
  // Missing, or older than the age at which a writer takes it over.
  [[nodiscard]] bool lock_stale() const {
    std::error_code ec;
    const auto written = fs::last_write_time(lock_file(), ec);
    return ec || fs::file_time_type::clock::now() - written > state::lock_stale_after + 500ms;
  }
  [[nodiscard]] std::string bus() const { return "unix:path=" + (root_ / "bus").string(); }

  bool bus_ready() {
    if (!bus_daemon_) {
      bus_daemon_ = std::make_unique<Child>(std::vector<std::string>{
          "/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + bus()});
    }
    return wait_until([&] { return fs::exists(root_ / "bus"); });
  }

  std::map<std::string, std::optional<std::string>> program_env(const std::string& kill_at) const {
    return {{"TDW_HOME", home().string()},
            {"TDW_API_URL", platform_->url()},
            {"TDW_TOKEN_STORE", "file"},
            {"TDW_AIRFRAMES_DIR", life_->airframes_folder().string()},
            {"TDW_XPLANE_WEBAPI", "127.0.0.1:" + std::to_string(xplane_.port())},
            {"TDW_SIM_PROBE", std::nullopt},
            {"TDW_PLUGIN_WEBAPI", std::nullopt},
            // Nothing listens there: the check for flights without a booking stays quiet.
            {"TDW_TEST_UNLEASED_WEBAPI", "127.0.0.1:9"},
            {"TDW_TEST_KILL_AT", kill_at.empty() ? std::nullopt : std::optional(kill_at)},
            {"HOME", (root_ / "user").string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            {"DBUS_SESSION_BUS_ADDRESS", bus()}};
  }

  // Starts the program through WebKitWebDriver, starts the fly session from the window, and
  // plays the short evening: the parked CL650 until the session has seen it, then X-Plane closed.
  // Answers what went wrong, or nothing.
  // With `lose_booking`, the booking is taken back once the session has seen X-Plane, and X-Plane
  // closes once the session's heartbeat has found it gone.
  std::string fly(const std::string& kill_at, std::size_t from, bool lose_booking = false) {
    life_->cl650();
    {
      struct Through {
        Through() { start_gate().enter(); }
        ~Through() { start_gate().leave(); }
      } through;
      window_ = std::make_unique<test::WindowSession>(kExe, home(), program_env(kill_at), from,
                                                      (root_ / "output.log").string());
    }
    if (window_->base.empty()) return window_->why;
    pid_ = program_of(home());
    if (!pid_) return "the program's process was not found";
    const std::string answer =
        window_->invoke("fly_start", fmt::format("{{hsUuid: {}}}", json::write_compact(kUuid)));
    if (answer != R"({"value":{"ok":null}})") return "fly_start answered " + answer;
    const auto seen = [&] {
      return log_has("C-GTWA: SimRunning", from) || log_has("ERROR session ended", from);
    };
    if (!wait_until(seen, 60s)) return "the session never saw X-Plane";
    if (!log_has("C-GTWA: SimRunning", from)) return end_line(from);
    if (log_has("lost in flight was packed and kept on this PC", from)) {
      // The session's start kept the flight of a lost booking: this flight's event in a later
      // second than that packing (a flight takes minutes; the harness only seconds).
      const std::time_t after = std::time(nullptr);
      if (!wait_until([&] { return std::time(nullptr) > after; }, 5s)) {
        return "the clock stood still";
      }
    }
    // The flight's own spool event, after its booking began.
    ++flights_;
    life_->spool_event("engine_start", {{"flight", flight_name(flights_)}});
    if (lose_booking) {
      if (!take_booking_back()) return "no booking to take back";
      // The session's first heartbeat comes a minute after its start.
      if (!wait_until([&] { return log_has("the flight is kept on this PC", from); }, 120s)) {
        return "the session never found the booking gone";
      }
    }
    life_->sample(true, 0);  // the flight's track, stamped after the booking
    life_->closed();
    return {};
  }

  bool wait_gone() {
    const bool gone = pid_ && wait_until([&] { return ended(*pid_); }, 30s);
    if (window_ && !window_->base.empty()) (void)window_->http.Delete(window_->base);
    window_.reset();
    return gone;
  }

  void quit() {
    if (pid_ && !ended(*pid_)) ::kill(*pid_, SIGTERM);
    (void)wait_gone();
  }

  [[nodiscard]] std::string log() const { return read_text(home() / "logs" / "companion.log"); }
  [[nodiscard]] std::size_t log_size() const { return log().size(); }
  [[nodiscard]] bool log_has(std::string_view part, std::size_t from) const {
    const std::string text = log();
    return text.size() > from && text.find(part, from) != std::string::npos;
  }
  // The last line about the return (or the kill) after `from`.
  [[nodiscard]] std::string last_return_line(std::size_t from) const {
    std::string text = log().substr(std::min(from, log_size()));
    std::string last;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.find("Checkin(") != std::string::npos) last = line.substr(line.find("Checkin("));
    }
    return last.empty() ? "before the first check-in event" : "after " + last.substr(0, 60);
  }
  // The program's log after `from`, then what the program and the driver wrote to their output;
  // the last 60 lines of each at most.
  [[nodiscard]] std::string tail(std::size_t from) const {
    const auto last_lines = [](const std::string& text) {
      std::size_t at = text.size();
      for (int lines = 0; at > 0 && lines <= 60; --at) lines += text[at - 1] == '\n';
      return text.substr(at);
    };
    return last_lines(log().substr(std::min(from, log_size()))) + "-- output:\n" +
           last_lines(read_text(root_ / "output.log"));
  }
  [[nodiscard]] std::string end_line(std::size_t from) const {
    const std::string text = log().substr(std::min(from, log_size()));
    const auto at = text.find("session ended: ");
    if (at == std::string::npos) return "?";
    return text.substr(at, text.find('\n', at) - at);
  }

  static std::size_t count(const Result<local::Listing>& listing) {
    return listing ? listing->size() : 99;
  }
  static std::size_t folders_in(const fs::path& folder) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }

  [[nodiscard]] std::int64_t versions() const {
    auto client = api::new_client(platform_->url(), "tok-a");
    if (!client) return -1;
    auto list = api::list_versions(*client, std::string(test::return_platform_id), 50);
    return list ? list->total : -1;
  }
  [[nodiscard]] std::size_t commits() const {
    std::size_t n = 0;
    for (const auto& r : platform_->requests()) {
      n += r.method == "POST" && r.path == kCommitPath && r.status >= 200 && r.status < 300;
    }
    return n;
  }

  // Nothing of the flight is lost: the platform has the commit, or a pending return holds the
  // package and both recorder copies, or nothing was taken yet (the recorder files are where they
  // were and the airframe folder is unchanged).
  [[nodiscard]] std::string lost_what() const {
    if (versions() >= 1) return {};
    auto pending = local::pending_returns(home());
    if (!pending) return "the outbox listing fails: " + pending.error().message();
    for (const auto& [where, entry] : *pending) {
      if (sha256::hex(read_text(where / local::package_file_name)) != entry.sha256) {
        return "the package";
      }
      if (entry.fdr.size() != recorder_files_.size()) return "recorder copies";
      for (const auto& copy : entry.fdr) {
        if (sha256::hex(read_text(where / copy.name)) != copy.sha256) return copy.name;
      }
      return {};
    }
    for (const auto& f : recorder_files_) {
      if (!fs::exists(f)) return f.string();
    }
    if (folder_digests(folder()) != before_) return "the airframe folder";
    return {};
  }

  fs::path root_;
  std::string problem_;
  std::unique_ptr<standin::Platform> platform_;
  standin::StandInXPlane xplane_{test::port_outside_ephemeral()};
  std::unique_ptr<standin::XPlaneLife> life_;
  std::map<std::string, std::string> before_;
  std::vector<fs::path> recorder_files_;
  std::optional<std::int64_t> ended_token_;  // the booking taken back
  int flights_ = 0;                          // the flights flown so far
  std::unique_ptr<Child> bus_daemon_;
  std::unique_ptr<test::WindowSession> window_;
  std::optional<pid_t> pid_;
};

TEST(CrashSweep, TheRealProgramKilledAtEachStepOfAReturnResumesItOnceStartedAgain) {
  ASSERT_TRUE(std::getenv("XDG_DATA_HOME")) << "run inside scripts/with-desktop";
  std::vector<Step> steps = {
      {"track", "write of track.json"},
      {"recorder_copy:1", "copy of recorder file 1"},
      {"recorder_copy:2", "copy of recorder file 2"},
      {"package", "write of package.tdwpkg"},
      {"entry:1", "entry.json: the packed return"},
      {"uploading", "package upload URL asked"},
      {"upload_progress", "package upload, half sent"},
      {"entry:2", "entry.json: package uploaded"},
      {"entry:3", "entry.json: recorder file 1 uploaded"},
      {"entry:4", "entry.json: recorder file 2 uploaded"},
      {"entry:5", "entry.json: the commit's send recorded"},
      {"retrying", "recorder upload retried while the platform is down", false,
       recorder_uploads_down()},
      {"committing", "commit about to be sent"},
      {"upload_record", "right after the commit's answer", true},
      {"entry:6", "entry.json: the commit answered, before its mark", true},
      {"remove", "removal of the committed return", true},
      {"removed", "state.json after the commit", true},
      {"returned", "the fly session's flow ended well", true},
      // The booking taken back in flight: the flight is packed and held, never sent.
      {"track", "lost booking: write of track.json", false, {}, Road::lost_in_flight},
      {"recorder_copy:1", "lost booking: copy of recorder file 1", false, {}, Road::lost_in_flight},
      {"package", "lost booking: write of package.tdwpkg", false, {}, Road::lost_in_flight},
      {"entry:1", "lost booking: entry.json, the packed flight", false, {}, Road::lost_in_flight},
      {"move_to_conflicts", "lost booking: move to conflicts/", false, {}, Road::lost_in_flight},
      {"entry:2", "lost booking: entry.json in conflicts/", false, {}, Road::lost_in_flight},
      // A return of an ended booking set aside, cut off at its move to conflicts/.
      {"move_to_conflicts", "set aside: move to conflicts/", false, {}, Road::set_aside},
      // The commit taken, the program killed before its answer came.
      {"retrying", "commit taken, its answer lost", true, commit_answer_lost()},
      // The same with this PC's clock ten minutes ahead of the platform's.
      {"retrying", "commit taken, its answer lost, the PC's clock 10 min ahead", true,
       commit_answer_lost(), Road::plain, 600},
      // The commit answered after the client's time-out: the flight in one version, no conflict.
      {"returned", "a 35 s commit answer", true, commit_answered_late()},
      // A return of a booking that ended: held, never in the next version too.
      {"committing", "ran out: commit about to be sent", false, {}, Road::ran_out},
      // The same, and a flight flown after that packing with the program closed.
      {"committing", "ran out, then a flight with the program closed", false, {},
       Road::flown_closed},
      // The same for a flight that saved nothing.
      {"committing", "saved nothing: commit about to be sent", false, {}, Road::saved_nothing},
      // A flight flown after a resumed packing, cut off once that return went up and before the
      // flight was packed.
      {"removed", "flown on: the resumed return up, the next flight not yet packed", true, {},
       Road::flown_on},
  };
  // TDW_TEST_SWEEP_ROWS=<text>[|<text>...]: only the rows whose text holds one of them (a
  // developer's quick run).
  std::vector<std::string> only;
  if (const char* wanted = std::getenv("TDW_TEST_SWEEP_ROWS"); wanted && *wanted) {
    std::istringstream parts(wanted);
    for (std::string part; std::getline(parts, part, '|');) only.push_back(part);
  }
  std::vector<Step> chosen;
  for (const auto& step : steps) {
    // The rows of the plain road answer to "return: " too.
    const std::string text = (step.road == Road::plain ? "return: " : "") + step.what;
    if (only.empty() || std::any_of(only.begin(), only.end(), [&](const std::string& part) {
          return text.find(part) != std::string::npos;
        })) {
      chosen.push_back(step);
    }
  }
  steps = std::move(chosen);
  ASSERT_FALSE(steps.empty());
  test::Env env;
  env.set("TDW_TOKEN_STORE", "file");
  testing::TempDir dir("crash-sweep");
  std::vector<std::unique_ptr<Evening>> evenings;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    evenings.push_back(
        std::make_unique<Evening>(dir.path() / std::to_string(i), steps[i].platform_behind));
    evenings.back()->sign_in();
  }
  // Side by side, a few at a time: each row spends most of its time waiting on its sessions. The
  // rows of a booking lost in flight spend a minute of it waiting for the heartbeat, with their
  // program idle: each has a thread of its own beside the seven workers, which take the rows of
  // several runs first. The start gate keeps the window start-ups from crowding the machine.
  std::vector<std::size_t> order;
  std::vector<Outcome> outcomes(steps.size());
  std::vector<std::thread> workers;
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].road == Road::lost_in_flight) {
      workers.emplace_back([&, i] { outcomes[i] = evenings[i]->run(steps[i]); });
    } else {
      order.push_back(i);
    }
  }
  std::stable_partition(order.begin(), order.end(),
                        [&](std::size_t i) { return steps[i].road != Road::plain; });
  std::atomic<std::size_t> next{0};
  for (int w = 0; w < 7; ++w) {
    workers.emplace_back([&] {
      for (std::size_t n; (n = next++) < order.size();) {
        outcomes[order[n]] = evenings[order[n]]->run(steps[order[n]]);
      }
    });
  }
  for (auto& t : workers) t.join();
  const auto took =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);

  std::string table =
      "| step killed at | killed run | pending after the kill | run again | resumed | versions "
      "| nothing lost | outbox | conflicts | on the platform | folder intact "
      "|\n|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const Outcome& o = outcomes[i];
    SCOPED_TRACE(s.what + " (" + s.kill_at + ")");
    EXPECT_EQ(o.failure, "");
    EXPECT_TRUE(o.killed);
    EXPECT_EQ(o.lost, "");
    EXPECT_EQ(o.second_run, "returned");
    EXPECT_EQ(o.pending, 0u);
    EXPECT_TRUE(o.folder_intact);
    // Every version of the flights has its upload record on this PC.
    EXPECT_EQ(static_cast<std::int64_t>(o.records), o.versions);
    // Each flight's events are in exactly one version or one return held on this PC: never both,
    // never nowhere; the platform keeps no conflict of them.
    for (std::size_t f = 0; f < o.flights.size(); ++f) {
      SCOPED_TRACE(fmt::format("flight {}", f + 1));
      const int held = f < o.flights_held.size() ? o.flights_held[f] : 0;
      EXPECT_EQ(o.flights[f].second, 0);
      EXPECT_EQ(o.flights[f].first + held, 1);
    }
    const auto in_versions = [&](std::size_t flight) {
      return flight <= o.flights.size() ? o.flights[flight - 1].first : -1;
    };
    if (s.road == Road::ran_out || s.road == Road::flown_closed) {
      // The old return set aside, never sent under either booking; the version holds the flights
      // after it alone.
      EXPECT_EQ(o.commits_ended, 0);
      EXPECT_EQ(o.platform_conflicts, 0u);
      EXPECT_EQ(o.held_marks, "stale_lease");
      EXPECT_EQ(o.versions, 1);
      EXPECT_EQ(in_versions(1), 0);
      EXPECT_EQ(in_versions(2), 1);
      if (s.road == Road::flown_closed) {
        EXPECT_EQ(in_versions(3), 1);
      }
    } else if (s.road == Road::saved_nothing) {
      // Nothing sent under the booking that ended: the second flight is set aside, the third
      // flight's version follows the first's.
      EXPECT_EQ(o.commits_ended, 0);
      EXPECT_EQ(o.platform_conflicts, 0u);
      EXPECT_EQ(o.held_marks, "stale_lease");
      EXPECT_EQ(o.versions_after_kill, 1);
      EXPECT_EQ(o.versions, 2);
      EXPECT_EQ(in_versions(1), 1);
      EXPECT_EQ(in_versions(2), 0);
      EXPECT_EQ(in_versions(3), 1);
    } else if (s.road == Road::flown_on) {
      // The first flight went up with the resumed return, alone; the second goes with the run
      // again's flight in the next version under the same booking.
      EXPECT_EQ(o.held, 0u);
      EXPECT_EQ(o.platform_conflicts, 0u);
      EXPECT_EQ(o.pending_after_kill, 0u);
      EXPECT_EQ(o.versions_after_kill, 1);
      EXPECT_EQ(o.versions, 2);
      EXPECT_EQ(in_versions(1), 1);
      EXPECT_EQ(in_versions(2), 1);
      EXPECT_EQ(in_versions(3), 1);
    } else if (s.road == Road::lost_in_flight) {
      // Nothing of the flight went up under the booking taken back, nor under the next one: it
      // is held, marked from its first entry.json on; a keeping cut off before that is done by
      // the run again's start, before it books. The next flight's version holds that flight
      // alone, and nothing of the keeping is left in the outbox.
      EXPECT_EQ(o.commits_ended, 0);
      EXPECT_EQ(o.platform_conflicts, 0u);
      EXPECT_EQ(o.held_marks, "booking_lost");
      EXPECT_EQ(o.versions_after_kill, 0);
      EXPECT_EQ(o.versions, 1);
      EXPECT_EQ(in_versions(1), 0);
      EXPECT_EQ(in_versions(2), 1);
      EXPECT_EQ(o.outbox_folders, 0u);
    } else if (s.road == Road::set_aside) {
      // Set aside once, never sent under the ended booking nor kept by the platform.
      EXPECT_EQ(o.commits_ended, 0);
      EXPECT_EQ(o.platform_conflicts, 0u);
      EXPECT_EQ(o.held_marks, "stale_lease");
      EXPECT_EQ(o.versions, 1);
    } else if (!s.past_commit) {
      // Nothing is set aside: a return cut off before its commit is resumed.
      EXPECT_EQ(o.held, 0u);
      // The flight becomes exactly one version, from the resumed return when one was pending;
      // the flight of the run again then goes as the next version under the same booking.
      EXPECT_EQ(o.versions_after_kill, 0);
      EXPECT_EQ(o.resumed, o.pending_after_kill == 1);
      EXPECT_EQ(o.versions, o.resumed ? 2 : 1);
      if (o.resumed) {
        EXPECT_EQ(in_versions(1), 1);
        EXPECT_EQ(in_versions(2), 1);
      }
    } else {
      // One cut off after its commit is done.
      EXPECT_EQ(o.held, 0u);
      EXPECT_EQ(o.platform_conflicts, 0u);
      // The platform had the flight before the kill; the run again is a second evening, which
      // adds its own version, and the first flight is not committed a second time, nor carried
      // into the second flight's version.
      EXPECT_EQ(o.versions_after_kill, 1);
      EXPECT_EQ(o.commits_again, 1);
      EXPECT_EQ(o.versions, 2);
      EXPECT_EQ(in_versions(1), 1);
      EXPECT_EQ(in_versions(2), 1);
    }
    table += fmt::format(
        "| {} ({}) | {} | {} | {} | {} | {} | {} | {} | {} | {} | {} |\n", s.what, s.kill_at,
        o.killed ? "killed " + o.kill_line + (o.lock_left ? "; state lock left" : "")
                 : "not killed",
        o.pending_after_kill, o.failure.empty() ? o.second_run : o.failure,
        o.resumed ? "yes" : "no", o.versions, o.lost.empty() ? "yes" : o.lost, o.pending,
        o.held_marks.empty() ? std::to_string(o.held) : o.held_marks, o.platform_conflicts,
        o.folder_intact ? "yes" : "no");
  }
  std::printf("%s", table.c_str());
  std::printf("%zu rows in %lld s on %u cores\n", steps.size(),
              static_cast<long long>(took.count()), cores());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (outcomes[i].log_tail.empty()) continue;
    std::printf("\n%s: the program's log and output\n%s", steps[i].what.c_str(),
                outcomes[i].log_tail.c_str());
  }
}

}  // namespace
}  // namespace tdw
