/*
 * Builds the two sides of a return that must agree: the platform's seed as JSON, and the
 * airframe's folder with its registry block on disk. A test writes the airframe first and hands
 * the resulting block to the lease step, which asks the platform for a lease and files it in the
 * local state under the block's uuid. The recorder then picks the check-in events out of what the
 * flow reports.
 */
#include "support/return_world.hpp"

#include <fstream>
#include <random>

#include "tdw/api/leases.hpp"
#include "tdw/conf.hpp"

namespace tdw::test {
namespace {

namespace sfs = std::filesystem;

// Parent folders are made first because ofstream does not create them. A file already there is
// replaced whole.
void write_bytes(const sfs::path& path, std::string_view bytes) {
  sfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_conf(const sfs::path& path,
                std::initializer_list<std::pair<std::string, std::string>> entries) {
  conf::ConfMap map;
  for (const auto& [k, v] : entries) (void)conf::set_string(map, k, v);
  write_bytes(path, conf::write(map, true));
}

}  // namespace

// The uuid, registration and platform id are typed out again inside the raw string, so a change to
// the header's constants must be repeated here. The owner m-a appears only under "owner"; the
// airframe's "members" lists just m-b.
standin::Json return_seed() {
  return standin::Json::parse(R"({
    "members": [{"id": "m-a", "handle": "alice", "name": "Alice", "token": "tok-a"},
                {"id": "m-b", "handle": "bob", "name": "Bob", "token": "tok-b"}],
    "airframes": [{
      "id": "af-ret", "owner": "m-a",
      "identity": {"hs_uuid": "0123456789abcdef01234567", "reg": "C-GTWA", "msn": 6042,
                   "selcal": "", "livery": "", "cl650_version": "1.9.3"},
      "name": "Return", "visibility": "private", "join_policy": "closed",
      "members": [{"id": "m-b", "role": "pilot"}]
    }]
  })");
}

registry::RegistryBlock write_airframe(const sfs::path& airframes, const AirframeSpec& spec) {
  const sfs::path folder = airframes / std::string(return_uuid);
  write_conf(folder / "state.bin", {{"abus/1/abus_uptime", "10"}, {"phys/geo/lat", "47.5"}});
  write_conf(folder / "abus" / "nvram" / "APU_ECU_0.nvram",
             {{"hobbs", std::to_string(spec.apu_hobbs)}});
  write_conf(folder / "avionics" / "nvram" / "ISI.nvram", {{"sn", "ISI 1"}, {"run_time", "7200"}});
  // A fixed seed gives the same noise on every run; another seed changes only the even-numbered
  // parts.
  std::mt19937_64 rng(spec.seed);
  // One part per full 512 KiB plus one, then an equal share each. The default 4096 bytes give a
  // single part, which is noise; 1048576 bytes give 3 parts of 349525, and the division's
  // remainder of one byte is dropped.
  const std::uint64_t pieces = std::max<std::uint64_t>(1, spec.filler_bytes / (512 * 1024) + 1);
  const std::uint64_t each = spec.filler_bytes / pieces;
  for (std::uint64_t i = 0; i < pieces; ++i) {
    std::string bytes(each, '\0');
    for (std::size_t j = 0; j < bytes.size(); ++j) {
      // Every other file is noise; the rest repeats and deflates well.
      bytes[j] = i % 2 == 0 ? static_cast<char>(rng()) : "wing fuselage 0.125\n"[j % 20];
    }
    write_bytes(folder / "filler" / ("part" + std::to_string(i) + ".bin"), bytes);
  }
  registry::RegistryBlock block;
  block.uuid = std::string(return_uuid);
  block.reg = std::string(return_reg);
  // The same msn as in the seed's identity; change both together.
  block.msn = 6042;
  block.states = {registry::StateEntry{
      0, "<latest state>", 1700000000, "1.9.3", spec.parked, spec.parked, 0, 0, {47.5, 8.5, 400}}};
  const sfs::path db = airframes / "airframe.db";
  // An existing database is kept, so blocks already in it are still there when this one is
  // installed.
  if (!sfs::exists(db)) write_bytes(db, conf::write(conf::ConfMap{}, true));
  (void)registry::install_block(db, block, folder, false);
  return block;
}

// Both failures return before the state is touched, so a refused lease leaves no half-filled
// record.
Result<void> lease_into(const api::ApiClient& client, state::LocalState& state,
                        const registry::RegistryBlock& block) {
  auto lease = api::request_lease(client, return_platform_id);
  if (!lease) return fail(lease.error().message());
  if (!lease->token) return fail("the lease carries no token");
  auto& record = state.airframes[block.uuid];
  record.platform_id = std::string(return_platform_id);
  record.reg = block.reg;
  record.lease = state::LeaseState{lease->id,         *lease->token,    lease->acquired_at,
                                   lease->expires_at, lease->max_until, lease->base_version_id};
  return {};
}

// get() gives null for other kinds of session event, which are dropped.
void CheckinRecorder::session_event(const flow::SessionEvent& event) {
  if (const auto* checkin = event.get<flow::SessionEvent::Checkin>()) {
    events.push_back(checkin->event);
  }
}

std::vector<std::string> CheckinRecorder::names() const {
  std::vector<std::string> out;
  for (const auto& e : events) out.emplace_back(e.record_name());
  return out;
}

}  // namespace tdw::test
