// Times a whole return of a ~19.5 MiB airframe to the stand-in platform over loopback (pack,
// upload of the package and a recorder file, commit, the lease settled) against the floor of the
// same work done by hand: building the package of the same folder and a plain HTTP PUT of its
// bytes to the stand-in's store with curl.
// Usage: return-bench [--runs N] [--work FOLDER]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tdw/api/leases.hpp"
#include "tdw/api/storage.hpp"
#include "tdw/conf.hpp"
#include "tdw/flow/env.hpp"
#include "tdw/flow/return.hpp"
#include "tdw/package/package.hpp"
#include "tdw/registry.hpp"
#include "tdw/standin/platform.hpp"

namespace fs = std::filesystem;

namespace {

// Must match hs_uuid in the platform's seed in main. It also names the airframe's folder and is
// the key of its record in the local state.
constexpr const char* uuid = "0123456789abcdef01234567";

// Seconds on the steady clock, whose zero means nothing by itself, so only the difference of two
// calls is a duration. Changes to the system time don't disturb it.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Reads just the first field, the one-minute average. The string is empty if the file cannot be
// read.
std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string a;
  in >> a;
  return a;
}

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the function returns and can be read at once.
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void conf_file(const fs::path& p, std::initializer_list<std::pair<std::string, std::string>> kv) {
  tdw::conf::ConfMap map;
  for (const auto& [k, v] : kv) (void)tdw::conf::set_string(map, k, v);
  write(p, tdw::conf::write(map, true));
}

// The same airframe as the packages bench: 40 files of 500 KiB, every other one noise.
tdw::registry::RegistryBlock make_airframe(const fs::path& airframes) {
  // The fixed seed makes each run of the bench pack the same bytes, so that figures from different
  // runs can be compared.
  std::mt19937_64 rng(6500);
  const fs::path folder = airframes / uuid;
  conf_file(folder / "state.bin", {{"abus/1/abus_uptime", "10"}});
  conf_file(folder / "abus" / "nvram" / "APU_ECU_0.nvram", {{"hobbs", "3600"}});
  std::string buf;
  static const char* words[] = {"fuselage ", "wing ", "0.125 ", "texture ", "normal ", "\n"};
  for (int i = 0; i < 40; ++i) {
    // 40 files of 512,000 bytes are 20,480,000 bytes, or 19.5 MiB before packing.
    buf.assign(500 * 1024, '\0');
    for (std::size_t j = 0; j < buf.size();) {
      if (i % 2 == 0) {
        // Keeps the low byte of each 64-bit draw. Such noise hardly compresses, while the odd
        // files, made of six repeated words, compress well, so packing meets both kinds.
        buf[j++] = static_cast<char>(rng());
      } else {
        // The copy stops at the word's end or when the buffer is full, so the last word may be
        // cut. No word is empty, so j advances on each pass and the outer loop ends.
        for (const char* w = words[rng() % 6]; *w && j < buf.size(); ++w) buf[j++] = *w;
      }
    }
    write(folder / "avionics" / ("file" + std::to_string(i) + ".bin"), buf);
  }
  tdw::registry::RegistryBlock block;
  block.uuid = uuid;
  block.reg = "N650TW";
  block.states = {tdw::registry::StateEntry{
      0, "<latest state>", 1700000000, "1.9.3", true, true, 0, 0, {0, 0, 0}}};
  // Lays down a database without entries first, for install_block to add the airframe's block to.
  write(airframes / "airframe.db", tdw::conf::write(tdw::conf::ConfMap{}, true));
  (void)tdw::registry::install_block(airframes / "airframe.db", block, folder, false);
  return block;
}

// std::exit does not unwind main: the removal of the work folder at its end is skipped, and the
// files of a failed run stay on disk.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  // The process id keeps the default folders of two benches running at once apart.
  fs::path work = fs::temp_directory_path() / ("tdw-return-bench-" + std::to_string(getpid()));
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 < argc && a == "--runs") {
      // At least one run is needed: the averages divide by this number, and the median reads an
      // element of ratios.
      runs = std::max(1, std::stoi(argv[++i]));
    } else if (i + 1 < argc && a == "--work") {
      work = argv[++i];
    } else {
      std::fprintf(stderr, "usage: return-bench [--runs N] [--work FOLDER]\n");
      return 2;
    }
  }
  // Clears what an earlier run may have left. The folder is removed again at the end, so --work
  // must name one that holds nothing worth keeping.
  fs::remove_all(work);
  std::printf("cores: %u, load before: %s\n", std::thread::hardware_concurrency(), load().c_str());

  tdw::standin::Options options;
  // The token is the one the client is given below, and the airframe's id is the one each lease is
  // requested for. The uuid and registration repeat those of the block from make_airframe.
  options.seed = tdw::standin::Json::parse(R"({
    "members": [{"id": "m-a", "handle": "alice", "token": "tok-a"}],
    "airframes": [{"id": "af-bench", "owner": "m-a",
                   "identity": {"hs_uuid": "0123456789abcdef01234567", "reg": "N650TW",
                                "msn": 6001, "cl650_version": "1.9.3"}}]
  })");
  tdw::standin::Platform platform(options);
  if (auto started = platform.start(); !started) die(started.error());
  auto client = tdw::api::new_client(platform.url(), std::string("tok-a"));
  if (!client) die(client.error().message());

  const fs::path airframes = work / "airframes";
  const auto block = make_airframe(airframes);
  const fs::path recorder = work / "fdr" / "flight.csv.gz";
  // The recorder file is 200 KiB of one letter. It goes only into the return, not into the floor,
  // so its upload counts against the return.
  write(recorder, std::string(200 * 1024, 'r'));

  double sum_floor = 0, sum_ours = 0;
  std::vector<double> ratios;
  std::uint64_t package_bytes = 0;
  for (int r = 0; r < runs; ++r) {
    // The floor: the package of the same folder, and one PUT of its bytes with curl.
    auto lease = tdw::api::request_lease(*client, "af-bench");
    if (!lease || !lease->token) die("no lease");
    double start = now();
    std::vector<std::uint8_t> bytes;
    auto built = tdw::package::build_package(airframes, block, "tdw-client 0.1.0", bytes);
    if (!built) die(built.error().message());
    // Taken before the package is written to disk and the upload address is requested, so that
    // neither counts in the floor.
    const double built_at = now();
    package_bytes = bytes.size();
    const fs::path file = work / "package.tdwpkg";
    write(file, std::string(bytes.begin(), bytes.end()));
    auto grant = tdw::api::version_upload_url(
        *client, "af-bench", {*lease->token, static_cast<std::int64_t>(bytes.size())});
    if (!grant) die(grant.error().message());
    // With -f, curl exits with an error on an HTTP status of 400 or more, so a refused upload ends
    // the bench instead of passing for a quick one.
    std::string command = "curl -sS -f -o /dev/null -X PUT --data-binary @'" + file.string() + "'";
    // The grant comes with the headers for the upload, and the PUT carries each of them.
    for (const auto& [name, value] : grant->headers.pairs)
      command += " -H '" + name + ": " + value + "'";
    command += " '" + grant->url + "'";
    const double put_start = now();
    if (std::system(command.c_str()) != 0) die("curl failed: " + command);
    const double t_build = built_at - start;
    // Covers starting the shell and curl as well as the transfer.
    const double t_put = now() - put_start;
    const double floor = t_build + t_put;
    (void)tdw::api::release_lease(*client, lease->id, *lease->token, std::nullopt);

    // Ours: the whole return from a booked airframe.
    tdw::state::LocalState state;
    // A second lease on the same airframe, requested once the floor's has been released. Its id
    // and token go into the record below, and the request itself is not timed.
    lease = tdw::api::request_lease(*client, "af-bench");
    if (!lease || !lease->token) die("no lease");
    // The state is new in each run, so the booking check_in works from is written by hand: the
    // platform's id for the airframe, its registration and the lease just obtained.
    auto& record = state.airframes[uuid];
    record.platform_id = "af-bench";
    record.reg = block.reg;
    record.lease = tdw::state::LeaseState{lease->id,         *lease->token,    lease->acquired_at,
                                          lease->expires_at, lease->max_until, std::nullopt};
    tdw::flow::StopSignal stop;
    tdw::flow::RealSleeper sleeper(stop);
    tdw::flow::Env env{tdw::SystemClock::instance(),
                       sleeper,
                       stop,
                       *client,
                       tdw::flow::fixed_probe_factory(tdw::simwatch::FixedProbe::Form::Closed),
                       tdw::flow::quiet_reporter()};
    tdw::flow::ReturnInput input;
    input.recorder_files = {recorder};
    // A home of its own for each run, so that no return finds files left by the one before.
    const fs::path home = work / ("home" + std::to_string(r));
    start = now();
    auto done = tdw::flow::check_in(env, state, home, airframes, block, input);
    const double ours = now() - start;
    if (!done) die(done.error().message());
    sum_floor += floor;
    sum_ours += ours;
    ratios.push_back(ours / floor);
    std::printf("run %d: return %.3f s, build %.3f s + curl PUT %.3f s = %.3f s, ratio %.2fx\n",
                r + 1, ours, t_build, t_put, floor, ours / floor);
  }
  // Sorted for the median below: five runs give the third ratio, and four give the third too, the
  // higher of the middle two.
  std::sort(ratios.begin(), ratios.end());
  std::printf("package: %.1f MiB; %d runs\n", static_cast<double>(package_bytes) / 1048576.0, runs);
  // The mean is the ratio of the two sums, so slow runs weigh more. Returns of 1 s and 3 s against
  // floors of 1 s and 2 s give 4 / 3 = 1.33x, where the average of the two ratios would be 1.25x.
  std::printf(
      "return (pack + uploads + commit) %.3f s against build_package + curl PUT %.3f s: "
      "%.2fx mean, %.2fx median (goal at most 1.30x)\n",
      sum_ours / runs, sum_floor / runs, sum_ours / sum_floor, ratios[ratios.size() / 2]);
  std::printf("load after: %s\n", load().c_str());
  fs::remove_all(work);
  return 0;
}
