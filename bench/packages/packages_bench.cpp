// Times the heavy file work of packages and liveries against standard tools doing the same work,
// each run a fresh process, in pairs whose order alternates, on the shapes that users have.
// Usage: packages-bench [--pairs N] [--only airframes|liveries|memory] [--livery-mib LIST]
//                       [--memory-mib N] [--work FOLDER]
// The other verbs (make-airframe, make-livery, package, pack, unpack) are the single runs that
// the driver starts as processes of their own.
#include <sys/resource.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tdw/conf.hpp"
#include "tdw/install/install.hpp"
#include "tdw/livery/livery.hpp"
#include "tdw/package/package.hpp"

namespace fs = std::filesystem;

namespace {

const std::string kUuid = "0123456789abcdef01234567";

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string shell_word(const fs::path& p) { return "'" + p.string() + "'"; }

// Runs a shell command as a process of its own: its wall time and the peak memory of the
// process tree's largest member (KiB).
struct Took {
  double seconds = 0;
  long max_rss_kib = 0;
};

Took run(const std::string& command) {
  const double start = now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "command failed: %s\n", command.c_str());
    std::exit(1);
  }
  return {now() - start, usage.ru_maxrss};
}

// Text-like data that deflates well, or noise that does not.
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

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

// <root>/<uuid>: `files` files of `mib` MiB in all, half text-like and half noise, in a tree of
// folders like an airframe's (state files, nvram, many small logs).
void make_airframe(const fs::path& root, int files, double mib) {
  std::mt19937_64 rng(6500 + static_cast<unsigned>(files));
  std::string buf;
  write(root / kUuid / "state.bin", "a = 1\n");
  const auto each = static_cast<std::size_t>(mib * 1048576.0 / files);
  for (int i = 1; i < files; ++i) {
    fill(buf, each, rng, i % 2 == 0);
    write(root / kUuid / ("d" + std::to_string(i % 23)) / ("s" + std::to_string(i % 7)) /
              ("file" + std::to_string(i) + ".bin"),
          buf);
  }
}

// <aircraft>/liveries/Bench of `mib` MiB: two large textures of 14.5 MB each (at 20 MiB, a
// quarter of the livery each), and 183 smaller files, a third of them noise.
void make_livery(const fs::path& aircraft, double mib) {
  std::mt19937_64 rng(650);
  std::string buf;
  const fs::path livery = aircraft / "liveries" / "Bench";
  const auto total = static_cast<std::uint64_t>(mib * 1048576.0);
  const std::uint64_t large = std::min<std::uint64_t>(14500000, total / 4);
  for (int i = 0; i < 2; ++i) {
    fill(buf, large, rng, false);
    write(livery / "objects" / ("fuselage" + std::to_string(i) + ".dds"), buf);
  }
  const std::uint64_t rest = total - 2 * large;
  for (int i = 0; i < 183; ++i) {
    fill(buf, rest / 183, rng, i % 3 == 0);
    write(livery / ("dir" + std::to_string(i % 17)) / ("tex" + std::to_string(i) + ".dds"), buf);
  }
}

// One package line: build from <source>, verify, and install as a first install into
// <airframes>, which the driver has removed beforehand (outside the timed run: removing a tree
// just flushed to the disk can take longer than writing it).
int package_once(const fs::path& source, const fs::path& airframes) {
  write(airframes / "airframe.db", tdw::conf::write(tdw::conf::ConfMap{}, true));
  tdw::registry::RegistryBlock block;
  block.uuid = kUuid;
  block.reg = "N650TW";
  block.states = {tdw::registry::StateEntry{
      0, "<latest state>", 1700000000, "1.9.3", true, true, 0, 0, {0, 0, 0}}};
  const double start = now();
  std::vector<std::uint8_t> bytes;
  auto built = tdw::package::build_package(source, block, "tdw-client 0.1.0", bytes);
  if (!built) return fail(built.error().message());
  const double built_at = now();
  auto verified = tdw::install::check_download(bytes, kUuid, built->sha256, 1);
  if (!verified) return fail(verified.error().message());
  const double verified_at = now();
  auto installed = tdw::install::install_package(airframes, kUuid, bytes, *verified, true);
  if (!installed) return fail(installed.error().message());
  const double end = now();
  std::printf("build %.3f verify %.3f install %.3f sha256 %s\n", built_at - start,
              verified_at - built_at, end - verified_at, built->sha256.c_str());
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// `pairs` pairs of fresh processes, ours and the reference, the order alternating; prints each
// pair's ratio and the median, with the load before and after.
struct Pairing {
  double median_ratio = 0;
  double ours_s = 0;
  double reference_s = 0;
  long ours_rss_kib = 0;
};

// `before_ours` and `before_reference`, when not empty, run untimed before each run of ours and
// of the reference (removing what the previous run left).
Pairing pair_up(const std::string& what, const std::string& ours, const std::string& reference,
                const std::string& reference_name, int pairs, const std::string& before_ours,
                const std::string& before_reference) {
  std::vector<double> ratios, mine, theirs;
  long rss = 0;
  const std::string load_before = load();
  auto timed = [](const std::string& before, const std::string& command) {
    if (!before.empty()) (void)run(before);
    return run(command);
  };
  for (int p = 0; p < pairs; ++p) {
    Took a, b;
    if (p % 2 == 0) {
      a = timed(before_ours, ours);
      b = timed(before_reference, reference);
    } else {
      b = timed(before_reference, reference);
      a = timed(before_ours, ours);
    }
    ratios.push_back(a.seconds / b.seconds);
    mine.push_back(a.seconds);
    theirs.push_back(b.seconds);
    rss = std::max(rss, a.max_rss_kib);
  }
  Pairing out{median(ratios), median(mine), median(theirs), rss};
  std::printf("%-44s ours %.3f s, %s %.3f s: %.2fx median of %d pairs (load %s -> %s)\n",
              what.c_str(), out.ours_s, reference_name.c_str(), out.reference_s, out.median_ratio,
              pairs, load_before.c_str(), load().c_str());
  std::fflush(stdout);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "make-airframe" && args.size() == 4) {
    make_airframe(args[1], std::stoi(args[2]), std::stod(args[3]));
    return 0;
  }
  if (!args.empty() && args[0] == "make-livery" && args.size() == 3) {
    make_livery(args[1], std::stod(args[2]));
    return 0;
  }
  if (!args.empty() && args[0] == "package" && args.size() == 3) {
    return package_once(args[1], args[2]);
  }
  if (!args.empty() && args[0] == "pack" && args.size() == 3) {
    // The driver removes the archive of the previous run beforehand, as it does zip's.
    auto packed = tdw::livery::pack_livery_file(args[2], args[1], "Bench");
    return packed ? 0 : fail(packed.error().message());
  }
  if (!args.empty() && args[0] == "unpack" && args.size() == 3) {
    fs::remove_all(fs::path(args[2]) / "liveries");
    auto unpacked = tdw::livery::unpack_livery_file(args[1], args[2], "Bench");
    return unpacked ? 0 : fail(unpacked.error().message());
  }

  int pairs = 5;
  std::string only;
  std::vector<double> livery_mib = {20, 80, 200};
  double memory_mib = 565;
  fs::path work = fs::temp_directory_path() / ("tdw-packages-bench-" + std::to_string(getpid()));
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i + 1 < args.size() && args[i] == "--pairs") {
      pairs = std::max(1, std::stoi(args[++i]));
    } else if (i + 1 < args.size() && args[i] == "--only") {
      only = args[++i];
    } else if (i + 1 < args.size() && args[i] == "--livery-mib") {
      livery_mib.clear();
      std::stringstream list(args[++i]);
      for (std::string item; std::getline(list, item, ',');) livery_mib.push_back(std::stod(item));
    } else if (i + 1 < args.size() && args[i] == "--memory-mib") {
      memory_mib = std::stod(args[++i]);
    } else if (i + 1 < args.size() && args[i] == "--work") {
      work = args[++i];
    } else {
      std::fprintf(stderr,
                   "usage: packages-bench [--pairs N] [--only airframes|liveries|memory] "
                   "[--livery-mib 20,80,200] [--memory-mib 565] [--work FOLDER]\n");
      return 2;
    }
  }
  fs::remove_all(work);
  fs::create_directories(work);
  std::printf("cores: %u, load: %s\n", std::thread::hardware_concurrency(), load().c_str());

  if (only.empty() || only == "airframes") {
    struct Shape {
      const char* name;
      int files;
      double mib;
    };
    for (const Shape shape :
         {Shape{"many small files", 1425, 18}, Shape{"few large files", 41, 20}}) {
      const fs::path source = work / "source";
      fs::remove_all(source);
      (void)run(shell_word(self) + " make-airframe " + shell_word(source) + " " +
                std::to_string(shape.files) + " " + std::to_string(shape.mib));
      const std::string floor =
          "find " + shell_word(source / kUuid) + " -type f -exec sha256sum {} + >/dev/null";
      pair_up(std::string("package line, ") + shape.name + " (" + std::to_string(shape.files) +
                  " files)",
              shell_word(self) + " package " + shell_word(source) + " " +
                  shell_word(work / "airframes") + " >/dev/null",
              floor, "sha256sum", pairs, "rm -rf " + shell_word(work / "airframes"),
              "rm -rf " + shell_word(work / "airframes"));
      fs::remove_all(work / "airframes");
    }
  }

  if (only.empty() || only == "liveries") {
    const bool have_pigz = std::system("command -v pigz >/dev/null 2>&1") == 0;
    for (double mib : livery_mib) {
      const fs::path aircraft = work / "aircraft";
      fs::remove_all(aircraft);
      (void)run(shell_word(self) + " make-livery " + shell_word(aircraft) + " " +
                std::to_string(mib));
      const fs::path ours = work / "ours.zip", theirs = work / "theirs.zip";
      const std::string label = "livery " + std::to_string(static_cast<int>(mib)) + " MiB";
      auto packed =
          pair_up(label + " pack",
                  shell_word(self) + " pack " + shell_word(aircraft) + " " + shell_word(ours),
                  "cd " + shell_word(aircraft / "liveries") + " && zip -r -6 -X -q " +
                      shell_word(theirs) + " Bench",
                  "zip -r -6", pairs, "rm -f " + shell_word(ours), "rm -f " + shell_word(theirs));
      if (have_pigz) {
        pair_up(label + " pack",
                shell_word(self) + " pack " + shell_word(aircraft) + " " + shell_word(ours),
                "cd " + shell_word(aircraft / "liveries") +
                    " && tar -cf - Bench | pigz -6 -p 8 >/dev/null",
                "tar | pigz -6 -p 8", pairs, "rm -f " + shell_word(ours), "");
      }
      std::printf(
          "  size %.4fx zip's, pack peak memory %.1f MiB\n",
          static_cast<double>(fs::file_size(ours)) / static_cast<double>(fs::file_size(theirs)),
          static_cast<double>(packed.ours_rss_kib) / 1024.0);
      pair_up(label + " unpack",
              shell_word(self) + " unpack " + shell_word(ours) + " " + shell_word(work / "into"),
              "rm -rf " + shell_word(work / "unz") + " && mkdir -p " + shell_word(work / "unz") +
                  " && unzip -q " + shell_word(ours) + " -d " + shell_word(work / "unz"),
              "unzip -q", pairs, "", "");
      fs::remove_all(work / "into");
      fs::remove_all(work / "unz");
      fs::remove_all(aircraft);
    }
  }
  if (only.empty() || only == "memory") {
    // The peak memory of one pack of a large livery, whose bytes in flight the budget bounds.
    const fs::path aircraft = work / "aircraft";
    fs::remove_all(aircraft);
    (void)run(shell_word(self) + " make-livery " + shell_word(aircraft) + " " +
              std::to_string(memory_mib));
    fs::remove(work / "ours.zip");
    const std::string load_before = load();
    const Took packed = run(shell_word(self) + " pack " + shell_word(aircraft) + " " +
                            shell_word(work / "ours.zip"));
    std::printf("livery %d MiB pack peak memory %.1f MiB (goal 160 MiB), %.1f s (load %s -> %s)\n",
                static_cast<int>(memory_mib), static_cast<double>(packed.max_rss_kib) / 1024.0,
                packed.seconds, load_before.c_str(), load().c_str());
    fs::remove_all(aircraft);
  }
  fs::remove_all(work);
  std::printf("load after: %s\n", load().c_str());
  return 0;
}
