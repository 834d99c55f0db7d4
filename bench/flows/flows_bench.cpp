// Times the check-out against its parts run alone, and measures its peak memory.
// Usage: flows-bench [--runs N] [--work FOLDER] [--limit-rate BYTES[K|M|G]]
//
// The stand-in platform runs as its own program on loopback. An owner returns a ~19.5 MiB
// airframe once; then, side by side and `--runs` times, each a first install into a fresh
// airframes folder:
//   - the check-out (flow::check_out: list, lease, download into memory, verify, back up,
//     install), run in a child process whose peak resident memory is read when it ends;
//   - a plain HTTP GET of the same stored object with curl to /dev/null, following the store's
//     redirect to where the object is served, as the check-out does;
//   - install::install_package of the same bytes (already verified).
// Prints the ratio of the check-out to the sum of the two parts, and the check-out's own peak
// memory (the child's peak less that of a child that does nothing) against the package's size.
// Each run also shows where the check-out's time went: before the first byte of the package (the
// platform's requests), the download, and after the last byte (verify, back up, install).
// --limit-rate holds both downloads to that many bytes a second (suffixes 1024-based, as curl's),
// the store through the stand-in's own limit and curl through its --limit-rate.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_machine.hpp"
#include "support/flow_platform.hpp"
#include "support/standin_program.hpp"
#include "tdw/api/client.hpp"
#include "tdw/api/storage.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/conf.hpp"
#include "tdw/flow/checkout.hpp"
#include "tdw/flow/env.hpp"
#include "tdw/install/install.hpp"
#include "tdw/sha256.hpp"
#include "tdw/state/store.hpp"

namespace fs = std::filesystem;

namespace {

const std::string uuid = "0123456789abcdef01234567";

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

using tdw::bench::load;

// The stand-in platform's program, ended on every way out.
std::unique_ptr<tdw::test::StandInProgram> platform;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "flows-bench: %s\n", what.c_str());
  platform.reset();
  std::exit(1);
}

void fresh_airframes(const fs::path& airframes) {
  fs::remove_all(airframes);
  fs::create_directories(airframes);
  std::ofstream(airframes / "airframe.db") << tdw::conf::write({}, true);
}

// "50M" as curl reads it: bytes, with K, M or G for 1024, 1024^2 or 1024^3 of them.
std::optional<std::uint64_t> byte_rate(std::string_view text) {
  std::uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K':
        unit = 1024;
        break;
      case 'm':
      case 'M':
        unit = 1024 * 1024;
        break;
      case 'g':
      case 'G':
        unit = 1024 * 1024 * 1024;
        break;
      default:
        break;
    }
    if (unit != 1) text.remove_suffix(1);
  }
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n == 0 ||
      n > UINT64_MAX / unit)
    return std::nullopt;
  return n * unit;
}

// Notes when the package's first and last bytes arrived, for the trace of a run's phases.
class PhaseReporter : public tdw::flow::Reporter {
 public:
  double first = 0;
  double last = 0;

  tdw::api::TransferProgress transfer(std::string_view, tdw::flow::TransferWhat what,
                                      tdw::flow::TransferDirection) override {
    if (what != tdw::flow::TransferWhat::package) return nullptr;
    return std::make_shared<const std::function<void(std::uint64_t, std::uint64_t)>>(
        [this](std::uint64_t, std::uint64_t) {
          last = now();
          if (first == 0) first = last;
        });
  }
};

// A check-out's time in its three phases, as the child measured them.
struct Phases {
  double before = 0;    // from the start to the package's first byte
  double download = 0;  // from its first byte to its last
  double after = 0;     // from its last byte to the end
};

struct ChildRun {
  double seconds = 0;
  long peak_kib = 0;
  Phases phases;
};

// Runs `body` in a child process; its time (measured inside), the phases `body` found, and its
// peak resident memory.
template <class F>
ChildRun in_child(F&& body) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) die("pipe");
  pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    ::close(pipefd[0]);
    double start = now();
    Phases phases;
    bool ok = body(start, phases);
    double took[4] = {now() - start, phases.before, phases.download, phases.after};
    if (::write(pipefd[1], took, sizeof took) != sizeof took) ::_exit(2);
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipefd[1]);
  ChildRun out;
  double took[4] = {-1, 0, 0, 0};
  if (::read(pipefd[0], took, sizeof took) != sizeof took) took[0] = -1;
  out.seconds = took[0];
  out.phases = {took[1], took[2], took[3]};
  ::close(pipefd[0]);
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) die("wait4");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("the child run failed");
  out.peak_kib = usage.ru_maxrss;
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int runs = 5;
  fs::path work;
  std::uint64_t rate = 0;  // bytes a second; 0: no limit
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (a == "--limit-rate" && i + 1 < argc && byte_rate(argv[i + 1])) {
      rate = *byte_rate(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: flows-bench [--runs N] [--work FOLDER] [--limit-rate BYTES[K|M|G]]\n");
      return 2;
    }
  }
  if (work.empty())
    work = fs::temp_directory_path() / ("flows-bench-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  std::printf("cores: %ld, load before: %s\n", ::sysconf(_SC_NPROCESSORS_ONLN), load().c_str());

  std::ofstream(work / "seed.json") << R"({
    "members": [{"id": "m-own", "handle": "owner", "token": "tok-own"},
                {"id": "m-pilot", "handle": "pilot", "token": "tok-pilot"}],
    "airframes": [{"id": "af-bench", "owner": "m-own", "name": "Bench", "visibility": "private",
      "join_policy": "closed", "members": [{"id": "m-pilot", "role": "pilot"}],
      "identity": {"hs_uuid": "0123456789abcdef01234567", "reg": "N650TW", "msn": 6001,
                   "selcal": "", "livery": "", "isi_sn": "", "cl650_version": "1.9.3"}}]
  })";
  platform = std::make_unique<tdw::test::StandInProgram>(work / "seed.json");
  if (platform->url().empty()) die("the stand-in platform did not start");
  auto owner = tdw::api::new_client(platform->url(), std::string("tok-own"));
  auto pilot = tdw::api::new_client(platform->url(), std::string("tok-pilot"));
  if (!owner || !pilot) die("client");

  // The owner returns the airframe: 40 files of 500 KiB of noise, which does not deflate.
  const fs::path source = work / "source";
  auto block = tdw::test::write_airframe(source, uuid, "N650TW", 0, 0);
  std::mt19937_64 rng(6500);
  std::string noise(500 * 1024, '\0');
  for (int i = 0; i < 40; ++i) {
    for (auto& c : noise) c = static_cast<char>(rng());
    std::ofstream(source / uuid / ("noise" + std::to_string(i) + ".bin"), std::ios::binary)
        .write(noise.data(), static_cast<std::streamsize>(noise.size()));
  }
  auto version = tdw::test::return_airframe(*owner, "af-bench", source, block);
  if (!version) die(version.error().message());
  fs::remove_all(source);
  const auto package_bytes = static_cast<std::uint64_t>(version->bytes.value_or(0));

  // The same stored object, for curl and for the install alone.
  auto grant = tdw::api::version_download_url(*pilot, version->id);
  if (!grant) die(tdw::api::format_error(grant.error()));
  tdw::sha256::Hasher digest;
  auto bytes = tdw::api::download_package(*pilot, *grant, {}, &digest);
  if (!bytes) die(tdw::api::format_error(bytes.error()));
  // The verify as the check-out runs it (with the digest of the download), timed for the trace.
  double start = now();
  auto verified = tdw::install::check_download(*bytes, uuid, *version->sha256, version->seq,
                                               digest.finish_hex());
  std::printf("verify of the downloaded package alone: %.3f s\n", now() - start);
  if (!verified) die(verified.error().message());
  // Both downloads at the same rate, from here on: the store's limit, curl's own.
  std::string curl = "curl -s -f -L -o /dev/null";
  if (rate > 0) {
    if (!platform->control("POST", "store-rate",
                           "{\"bytes_per_second\": " + std::to_string(rate) + "}"))
      die("the stand-in platform takes no download rate");
    curl += " --limit-rate " + std::to_string(rate);
    std::printf("downloads limited to %.1f MB/s (%llu bytes a second)\n",
                static_cast<double>(rate) / 1e6, static_cast<unsigned long long>(rate));
  }
  curl += " '" + grant->url + "'";

  const fs::path home = work / "home";
  const fs::path airframes = work / "X-Plane 12" / "Output" / "CL650" / "airframes";
  const fs::path install_alone = work / "alone" / "airframes";
  std::vector<double> ratios, t_checkout, t_curl, t_install, t_before, t_download, t_after;
  long peak_kib = 0, idle_kib = 0;

  for (int r = 0; r < runs; ++r) {
    // The check-out, in a child whose memory is its own measure.
    fresh_airframes(airframes);
    auto checkout = in_child([&](double start, Phases& phases) {
      PhaseReporter reporter;
      tdw::state::LocalState state;
      tdw::flow::StopSignal stop;
      tdw::flow::RealSleeper sleeper(stop);
      tdw::flow::Env env{tdw::SystemClock::instance(),
                         sleeper,
                         stop,
                         *pilot,
                         tdw::flow::fixed_probe_factory(tdw::simwatch::FixedProbe::Form::Closed),
                         reporter};
      auto outcome =
          tdw::flow::check_out(env, state, {uuid, "N650TW"}, {home, airframes, std::nullopt}, {});
      phases = {reporter.first - start, reporter.last - reporter.first, now() - reporter.last};
      if (!outcome) std::fprintf(stderr, "check-out: %s\n", outcome.error().message().c_str());
      return outcome.has_value() &&
             outcome->install.get<tdw::flow::InstallOutcome::Installed>() != nullptr;
    });
    auto idle = in_child([](double, Phases&) { return true; });

    // The parts alone.
    start = now();
    if (std::system(curl.c_str()) != 0) die("curl failed: " + curl);
    const double curl_s = now() - start;
    fresh_airframes(install_alone);
    start = now();
    auto installed = tdw::install::install_package(install_alone, uuid, *bytes, *verified, false);
    const double install_s = now() - start;
    if (!installed) die(installed.error().message());

    const double ratio = checkout.seconds / (curl_s + install_s);
    std::printf(
        "run %d: check-out %.3f s vs curl %.3f s + install %.3f s = %.3f s -> %.2fx; "
        "peak %ld KiB (idle child %ld KiB)\n"
        "       check-out: %.3f s to the first byte, %.3f s download, %.3f s after the last\n",
        r + 1, checkout.seconds, curl_s, install_s, curl_s + install_s, ratio, checkout.peak_kib,
        idle.peak_kib, checkout.phases.before, checkout.phases.download, checkout.phases.after);
    ratios.push_back(ratio);
    t_checkout.push_back(checkout.seconds);
    t_curl.push_back(curl_s);
    t_install.push_back(install_s);
    t_before.push_back(checkout.phases.before);
    t_download.push_back(checkout.phases.download);
    t_after.push_back(checkout.phases.after);
    peak_kib = std::max(peak_kib, checkout.peak_kib);
    idle_kib = std::max(idle_kib, idle.peak_kib);
  }

  const double package_kib = static_cast<double>(package_bytes) / 1024.0;
  const double own_kib = static_cast<double>(peak_kib - idle_kib);
  std::printf(
      "check-out of %.2f MiB: median %.3f s vs curl %.3f s + install_package %.3f s -> median "
      "ratio %.2fx (limit 1.25x), runs %d\n",
      package_kib / 1024.0, median(t_checkout), median(t_curl), median(t_install), median(ratios),
      runs);
  std::printf(
      "check-out phases (medians): %.3f s to the first byte, %.3f s download, %.3f s after the "
      "last (verify, back up, install)\n",
      median(t_before), median(t_download), median(t_after));
  std::printf(
      "peak memory of the check-out: %.1f MiB over an idle child (%.1f MiB raw) -> %.2fx the "
      "package (limit 2.5x)\n",
      own_kib / 1024.0, static_cast<double>(peak_kib) / 1024.0, own_kib / package_kib);
  std::printf("load after: %s\n", load().c_str());
  platform.reset();
  fs::remove_all(work);
  return 0;
}
