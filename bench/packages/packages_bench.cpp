// Times the heavy file work of packages and liveries against standard tools doing the same.
// Usage: packages-bench [--livery-mib N] [--work FOLDER]
#include <sys/wait.h>
#include <unistd.h>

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
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--livery-mib")
      livery_mib = std::stoull(argv[i + 1]);
    else if (a == "--work")
      work = argv[i + 1];
  }
  fs::remove_all(work);
  std::mt19937_64 rng(650);
  std::printf("cores: %u, load before: %s\n", std::thread::hardware_concurrency(), load().c_str());

  // Livery: ~1000 files, a third noisy, sizes spread around the mean.
  const fs::path aircraft = work / "aircraft";
  const fs::path livery = aircraft / "liveries" / "Bench";
  const std::uint64_t total = livery_mib * 1048576;
  const int files = 1000;
  std::string buf;
  std::uint64_t written = 0;
  for (int i = 0; i < files && written < total; ++i) {
    std::uint64_t size = (i % 10 == 0) ? total / 40 : total / (files * 2);
    if (written + size > total - 1048576 * 0) size = std::min<std::uint64_t>(size, total - written);
    fill(buf, size, rng, i % 3 == 0);
    write(livery / ("dir" + std::to_string(i % 17)) / ("tex" + std::to_string(i) + ".dds"), buf);
    written += size;
  }
  std::printf("livery: %d files, %.1f MiB\n", files, static_cast<double>(written) / 1048576.0);

  const fs::path ours = work / "ours.zip";
  const fs::path theirs = work / "theirs.zip";
  double t_zip = run("cd '" + (aircraft / "liveries").string() + "' && zip -r -6 -X -q '" +
                     theirs.string() + "' Bench");
  double start = now();
  auto packed = tdw::livery::pack_livery_file(ours, aircraft, "Bench");
  double t_pack = now() - start;
  if (!packed) {
    std::fprintf(stderr, "%s\n", packed.error().message().c_str());
    return 1;
  }
  const double size_ratio =
      static_cast<double>(fs::file_size(ours)) / static_cast<double>(fs::file_size(theirs));

  const fs::path unz = work / "unzip-target";
  fs::create_directories(unz);
  double t_unzip = run("unzip -o -q '" + theirs.string() + "' -d '" + unz.string() + "'");
  const fs::path other = work / "other-aircraft";
  start = now();
  auto unpacked = tdw::livery::unpack_livery_file(ours, other, "Bench");
  double t_unpack = now() - start;
  if (!unpacked) {
    std::fprintf(stderr, "%s\n", unpacked.error().message().c_str());
    return 1;
  }
  fs::remove_all(unz);
  fs::remove_all(other);
  fs::remove_all(aircraft);

  // Airframe of 20 MiB less the package's own overhead.
  const std::string uuid = "0123456789abcdef01234567";
  const fs::path airframes = work / "airframes";
  const fs::path source = work / "source";
  write(source / uuid / "state.bin", "a = 1\n");
  for (int i = 0; i < 40; ++i) {
    fill(buf, 500 * 1024, rng, i % 2 == 0);
    write(source / uuid / "avionics" / ("file" + std::to_string(i) + ".bin"), buf);
  }
  write(airframes / "airframe.db", tdw::conf::write(tdw::conf::ConfMap{}, true));
  tdw::registry::RegistryBlock block;
  block.uuid = uuid;
  block.reg = "N650TW";
  block.states = {tdw::registry::StateEntry{
      0, "<latest state>", 1700000000, "1.9.3", true, true, 0, 0, {0, 0, 0}}};
  double t_openssl =
      run("find '" + (source / uuid).string() +
          "' -type f -exec cat {} + | openssl dgst -sha256 >/dev/null && "
          "find '" +
          (source / uuid).string() + "' -type f -exec cat {} + | openssl dgst -sha256 >/dev/null");
  start = now();
  std::vector<std::uint8_t> bytes;
  auto built = tdw::package::build_package(source, block, "tdw-client 0.1.0", bytes);
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().message().c_str());
    return 1;
  }
  auto verified = tdw::install::check_download(bytes, uuid, built->sha256, 1);
  if (!verified) {
    std::fprintf(stderr, "%s\n", verified.error().message().c_str());
    return 1;
  }
  auto installed = tdw::install::install_package(airframes, uuid, bytes, *verified, true);
  double t_package = now() - start;
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().message().c_str());
    return 1;
  }
  fs::remove_all(work);

  std::printf("livery pack:   %.2f s vs zip -r -6 %.2f s  -> %.2fx (size %.3fx)\n", t_pack, t_zip,
              t_pack / t_zip, size_ratio);
  std::printf("livery unpack: %.2f s vs unzip -o %.2f s -> %.2fx\n", t_unpack, t_unzip,
              t_unpack / t_unzip);
  std::printf(
      "package build+verify+install of %.1f MiB: %.3f s vs openssl sha256 twice %.3f s -> %.2fx\n",
      static_cast<double>(built->bytes) / 1048576.0, t_package, t_openssl, t_package / t_openssl);
  std::printf("load after: %s\n", load().c_str());
  return 0;
}
