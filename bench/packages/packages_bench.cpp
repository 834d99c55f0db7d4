// Times the heavy file work of packages and liveries against standard tools doing the same.
// Usage: packages-bench [--livery-mib N] [--package-runs N] [--no-livery] [--work FOLDER]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tdw/conf.hpp"
#include "tdw/install/install.hpp"
#include "tdw/livery/livery.hpp"
#include "tdw/package/package.hpp"

namespace fs = std::filesystem;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double run(const std::string& command) {
  double start = now();
  int rc = std::system(command.c_str());
  double took = now() - start;
  if (rc != 0) {
    std::fprintf(stderr, "command failed (%d): %s\n", rc, command.c_str());
    std::exit(1);
  }
  return took;
}

// Text-like data that deflates well, and noise that does not, in fixed proportions.
void fill(std::string& out, std::size_t size, std::mt19937_64& rng, bool noisy) {
  out.resize(size);
  if (noisy) {
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      std::uint64_t v = rng();
      std::memcpy(out.data() + i, &v, 8);
    }
    return;
  }
  static const char* words[] = {"fuselage ", "wing ", "0.125 ",         "texture ",
                                "normal ",   "\n",    "rgba(12,34,56) "};
  std::size_t at = 0;
  while (at < size) {
    const char* w = words[rng() % 7];
    for (const char* p = w; *p && at < size; ++p) out[at++] = *p;
  }
}

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string a;
  in >> a;
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t livery_mib = 600;
  fs::path work = fs::temp_directory_path() / ("tdw-packages-bench-" + std::to_string(getpid()));
  int package_runs = 5;
  bool do_livery = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--no-livery") {
      do_livery = false;
    } else if (i + 1 < argc && a == "--livery-mib") {
      livery_mib = std::stoull(argv[++i]);
    } else if (i + 1 < argc && a == "--package-runs") {
      package_runs = std::max(1, std::stoi(argv[++i]));
    } else if (i + 1 < argc && a == "--work") {
      work = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: packages-bench [--livery-mib N] [--package-runs N] [--no-livery] "
                   "[--work FOLDER]\n");
      return 2;
    }
  }
  fs::remove_all(work);
  std::mt19937_64 rng(650);
  std::printf("cores: %u, load before: %s\n", std::thread::hardware_concurrency(), load().c_str());

  double t_zip = 0, t_pack = 0, t_unzip = 0, t_unpack = 0, size_ratio = 0;
  std::string buf;
  double start = 0;
  if (do_livery) {
    // Livery: ~1000 files, a third noisy, sizes spread around the mean.
    const fs::path aircraft = work / "aircraft";
    const fs::path livery = aircraft / "liveries" / "Bench";
    const std::uint64_t total = livery_mib * 1048576;
    const int files = 1000;
    std::uint64_t written = 0;
    for (int i = 0; i < files && written < total; ++i) {
      std::uint64_t size = (i % 10 == 0) ? total / 40 : total / (files * 2);
      if (written + size > total - 1048576 * 0)
        size = std::min<std::uint64_t>(size, total - written);
      fill(buf, size, rng, i % 3 == 0);
      write(livery / ("dir" + std::to_string(i % 17)) / ("tex" + std::to_string(i) + ".dds"), buf);
      written += size;
    }
    std::printf("livery: %d files, %.1f MiB\n", files, static_cast<double>(written) / 1048576.0);

    const fs::path ours = work / "ours.zip";
    const fs::path theirs = work / "theirs.zip";
    t_zip = run("cd '" + (aircraft / "liveries").string() + "' && zip -r -6 -X -q '" +
                theirs.string() + "' Bench");
    start = now();
    auto packed = tdw::livery::pack_livery_file(ours, aircraft, "Bench");
    t_pack = now() - start;
    if (!packed) {
      std::fprintf(stderr, "%s\n", packed.error().message().c_str());
      return 1;
    }
    size_ratio =
        static_cast<double>(fs::file_size(ours)) / static_cast<double>(fs::file_size(theirs));

    const fs::path unz = work / "unzip-target";
    fs::create_directories(unz);
    t_unzip = run("unzip -o -q '" + theirs.string() + "' -d '" + unz.string() + "'");
    const fs::path other = work / "other-aircraft";
    start = now();
    auto unpacked = tdw::livery::unpack_livery_file(ours, other, "Bench");
    t_unpack = now() - start;
    if (!unpacked) {
      std::fprintf(stderr, "%s\n", unpacked.error().message().c_str());
      return 1;
    }
    fs::remove_all(unz);
    fs::remove_all(other);
    fs::remove_all(aircraft);
  }

  // Airframe of 20 MiB less the package's own overhead.
  const std::string uuid = "0123456789abcdef01234567";
  const fs::path airframes = work / "airframes";
  const fs::path source = work / "source";
  // Its own generator, so that the airframe is the same with or without the livery part.
  std::mt19937_64 airframe_rng(6500);
  write(source / uuid / "state.bin", "a = 1\n");
  for (int i = 0; i < 40; ++i) {
    fill(buf, 500 * 1024, airframe_rng, i % 2 == 0);
    write(source / uuid / "avionics" / ("file" + std::to_string(i) + ".bin"), buf);
  }
  write(airframes / "airframe.db", tdw::conf::write(tdw::conf::ConfMap{}, true));
  tdw::registry::RegistryBlock block;
  block.uuid = uuid;
  block.reg = "N650TW";
  block.states = {tdw::registry::StateEntry{
      0, "<latest state>", 1700000000, "1.9.3", true, true, 0, 0, {0, 0, 0}}};
  // Side by side, `package_runs` times: the floor, then our line into a fresh airframes folder
  // (a first install each time, as at a first check-out).
  std::vector<double> ratios;
  double t_openssl = 0, t_package = 0, t_build = 0, t_verify = 0, t_install = 0;
  std::uint64_t package_bytes = 0;
  std::string package_sha256;
  for (int r = 0; r < package_runs; ++r) {
    fs::remove_all(airframes / uuid);
    write(airframes / "airframe.db", tdw::conf::write(tdw::conf::ConfMap{}, true));
    const double floor = run("find '" + (source / uuid).string() +
                             "' -type f -exec cat {} + | openssl dgst -sha256 >/dev/null && "
                             "find '" +
                             (source / uuid).string() +
                             "' -type f -exec cat {} + | openssl dgst -sha256 >/dev/null");
    start = now();
    std::vector<std::uint8_t> bytes;
    auto built = tdw::package::build_package(source, block, "tdw-client 0.1.0", bytes);
    if (!built) {
      std::fprintf(stderr, "%s\n", built.error().message().c_str());
      return 1;
    }
    const double built_at = now();
    auto verified = tdw::install::check_download(bytes, uuid, built->sha256, 1);
    if (!verified) {
      std::fprintf(stderr, "%s\n", verified.error().message().c_str());
      return 1;
    }
    const double verified_at = now();
    auto installed = tdw::install::install_package(airframes, uuid, bytes, *verified, true);
    const double end = now();
    if (!installed) {
      std::fprintf(stderr, "%s\n", installed.error().message().c_str());
      return 1;
    }
    const double took = end - start;
    std::printf(
        "package run %d: %.3f s (build %.3f, verify %.3f, install %.3f) vs %.3f s -> %.2fx\n",
        r + 1, took, built_at - start, verified_at - built_at, end - verified_at, floor,
        took / floor);
    ratios.push_back(took / floor);
    t_openssl += floor;
    t_package += took;
    t_build += built_at - start;
    t_verify += verified_at - built_at;
    t_install += end - verified_at;
    package_bytes = built->bytes;
    package_sha256 = built->sha256;
  }
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios[ratios.size() / 2];
  fs::remove_all(work);

  if (do_livery) {
    std::printf("livery pack:   %.2f s vs zip -r -6 %.2f s  -> %.2fx (size %.3fx)\n", t_pack, t_zip,
                t_pack / t_zip, size_ratio);
    std::printf("livery unpack: %.2f s vs unzip -o %.2f s -> %.2fx\n", t_unpack, t_unzip,
                t_unpack / t_unzip);
  }
  const double n = package_runs;
  std::printf(
      "package build+verify+install of %.1f MiB: %.3f s (build %.3f, verify %.3f, install %.3f) "
      "vs openssl sha256 twice %.3f s -> %.2fx (mean of %d), median ratio %.2fx\n",
      static_cast<double>(package_bytes) / 1048576.0, t_package / n, t_build / n, t_verify / n,
      t_install / n, t_openssl / n, t_package / t_openssl, package_runs, median);
  // The package's hash is the same from run to run and from build to build of this program: a
  // change means the archive's bytes changed.
  std::printf("package sha256: %s\n", package_sha256.c_str());
  std::printf("load after: %s\n", load().c_str());
  return 0;
}
