/*
 * Plays the owner's side for flow tests: it writes airframe and livery folders to disk and sends
 * them to the platform through the client's own API calls. Both uploads follow one path: pack, ask
 * for a grant for that size, put the bytes in the store, then commit with the grant's key and the
 * package's hash. The first failing step ends the sequence and returns its error labelled with the
 * step or converted from the package's own. RecordingReporter collects events and progress under
 * one mutex, so flows may report from several threads.
 */
#include "support/flow_platform.hpp"

#include <fstream>
#include <random>

#include "tdw/api/leases.hpp"
#include "tdw/api/liveries.hpp"
#include "tdw/api/storage.hpp"
#include "tdw/livery/livery.hpp"
#include "tdw/metadata.hpp"
#include "tdw/package/package.hpp"

namespace tdw::test {
namespace {

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Noise takes the low byte of a fresh draw per character. The text-like form picks one of three
// neighbouring letters, so position 0 becomes 'a', 'p' or 'u', and the index wraps at the end of
// words. Using the engine directly, without a standard distribution, keeps the bytes the same
// across standard libraries for one seed.
std::string content(std::size_t size, std::mt19937_64& rng, bool noisy) {
  std::string out(size, '\0');
  if (noisy) {
    for (auto& c : out) c = static_cast<char>(rng());
  } else {
    static constexpr std::string_view words = "apu hobbs isi fmc nvram state cl650 airframe ";
    for (std::size_t i = 0; i < size; ++i) out[i] = words[(i + rng() % 3) % words.size()];
  }
  return out;
}

Error failed(std::string_view what, const api::ApiClientError& e) {
  return Error::because(what, api::format_error(e));
}

}  // namespace

registry::RegistryBlock write_airframe(const std::filesystem::path& airframes,
                                       const std::string& uuid, const std::string& reg,
                                       std::size_t files, std::size_t file_bytes,
                                       std::uint64_t seed) {
  // One generator runs through the files in turn, so changing file_bytes or the number of files
  // before a given one changes its content too. Even-numbered files are noise: three files give
  // two noisy and one text-like.
  std::mt19937_64 rng(seed);
  const auto folder = airframes / uuid;
  write_file(folder / "state.bin", "a = 1\n");
  for (std::size_t i = 0; i < files; ++i) {
    write_file(folder / "avionics" / ("file" + std::to_string(i) + ".bin"),
               content(file_bytes, rng, i % 2 == 0));
  }
  registry::RegistryBlock block;
  block.uuid = uuid;
  block.reg = reg;
  block.msn = 6001;
  block.livery = "House";
  block.states = {
      registry::StateEntry{0, "<latest state>", 1700000000, "1.9.3", true, true, 0, 0, {}}};
  return block;
}

// The order matters: the lease supplies the token for grant and commit, the package has to exist
// before its size can be requested, and the commit names the key under which the upload was
// stored.
Result<api::VersionSummary> return_airframe(const api::ApiClient& client,
                                            std::string_view platform_id,
                                            const std::filesystem::path& airframes,
                                            const registry::RegistryBlock& block) {
  auto lease = api::request_lease(client, platform_id);
  if (!lease) return std::unexpected(failed("lease", lease.error()));
  std::vector<std::uint8_t> bytes;
  // Fills bytes as well as returning the hash. The grant, the upload and the commit use this same
  // buffer, so their sizes agree.
  auto built = package::build_package(airframes, block, "tdw-client test", bytes);
  if (!built) return std::unexpected(built.error().to_error());
  const std::int64_t token = lease->token.value_or(0);
  auto grant = api::version_upload_url(client, platform_id,
                                       {token, static_cast<std::int64_t>(bytes.size())});
  if (!grant) return std::unexpected(failed("upload grant", grant.error()));
  if (auto up = api::upload_to_store(client, *grant, bytes); !up) {
    return std::unexpected(failed("upload", up.error()));
  }
  api::CommitRequest commit;
  commit.lease_token = token;
  // Reads the folder a second time, after packing; it must not change in between, or metadata and
  // package would describe different contents.
  auto meta = metadata::read_airframe_folder(airframes, block);
  if (!meta) return std::unexpected(meta.error().to_error());
  commit.metadata = *meta;
  // Makes the commit end the booking, so no separate release call follows.
  commit.keep_lease = false;
  commit.s3_key = grant->s3_key;
  commit.sha256 = built->sha256;
  commit.bytes = static_cast<std::int64_t>(bytes.size());
  auto committed = api::commit_version(client, platform_id, commit);
  if (!committed) return std::unexpected(failed("commit", committed.error()));
  return committed->version;
}

Result<void> share_livery(const api::ApiClient& client, std::string_view platform_id,
                          const std::filesystem::path& work, const std::string& name) {
  const auto aircraft = work / "owner-aircraft";
  write_file(aircraft / "liveries" / name / "livery.txt", "painted " + name + "\n");
  write_file(aircraft / "liveries" / name / "objects" / "fuselage.png", std::string(3000, 'p'));
  // Kept beside the aircraft folder rather than in it. The name is fixed, so calls sharing one
  // work directory use the same archive path.
  const auto archive = work / "livery-upload.zip";
  auto packed = livery::pack_livery_file(archive, aircraft, name);
  if (!packed) return std::unexpected(Error(packed.error().message()));
  auto grant = api::livery_upload_url(client, platform_id,
                                      api::livery_upload_request(name, packed->zip_bytes));
  if (!grant) return std::unexpected(failed("livery grant", grant.error()));
  // The packer leaves its result in a file while the upload takes a byte vector, hence the read
  // back in binary mode. Its length has to match packed->zip_bytes, which the grant and the commit
  // declare.
  std::ifstream in(archive, std::ios::binary);
  std::string zip{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::uint8_t> body(zip.begin(), zip.end());
  if (auto up = api::upload_to_store(client, *grant, body); !up) {
    return std::unexpected(failed("livery upload", up.error()));
  }
  auto shared =
      api::commit_livery(client, platform_id,
                         api::livery_commit_request(grant->s3_key, packed->sha256,
                                                    packed->zip_bytes, packed->files, name));
  if (!shared) return std::unexpected(failed("livery commit", shared.error()));
  return {};
}

void RecordingReporter::session_event(const flow::SessionEvent& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event.text());
}

void RecordingReporter::watch_event(const flow::WatchEvent& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event.text());
}

// The callback holds a plain pointer to this reporter, which therefore has to outlive the
// transfer. The uuid is copied because the string behind the view may be gone when progress
// arrives. The lock is taken per progress call, not here.
api::TransferProgress RecordingReporter::transfer(std::string_view hs_uuid, flow::TransferWhat what,
                                                  flow::TransferDirection direction) {
  return std::make_shared<const std::function<void(std::uint64_t, std::uint64_t)>>(
      [this, uuid = std::string(hs_uuid), what, direction](std::uint64_t done,
                                                           std::uint64_t total) {
        std::lock_guard lock(mutex_);
        progress_.push_back({uuid, what, direction, done, total});
      });
}

// Returns a copy made under the lock, so a test can inspect it while a flow is still reporting.
std::vector<RecordingReporter::Progress> RecordingReporter::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

std::vector<std::string> RecordingReporter::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace tdw::test
