/*
 * Derives the path of the CL650's user.cfg, parses the netlink part out of its text, and reads the
 * shared cockpit's state from a running X-Plane. No file is opened here: the caller turns the path
 * into text. An empty result means there is nothing to use, while a lesser value that is missing
 * falls back to a default.
 */
#include "tdw/flow/cockpit.hpp"

#include "tdw/conf.hpp"
#include "tdw/util.hpp"

namespace tdw::flow {

namespace webapi = simwatch::webapi;

namespace {

// An integer read as a non-zero flag; a real, anything else or no value is false.
bool nonzero_integer(const std::optional<json::Value>& value) {
  if (!value || !value->is_integer()) return false;
  auto i = value->as_i64();
  return !i || *i != 0;  // an unsigned value beyond the signed range is non-zero too
}

// Wraps rather than clamps: 4294967295 becomes -1 and 4294967296 becomes 0. An integer beyond the
// signed 64-bit range gives 0.
std::int32_t low_32_bits(const std::optional<json::Value>& value) {
  if (!value || !value->is_integer()) return 0;
  auto i = value->as_i64();
  if (!i) return 0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*i)));
}

}  // namespace

// Climbs two levels: "/a/b/c" gives "/a/CL650/user.cfg". The root is its own parent, hence the
// equality tests beside the empty ones.
std::optional<std::filesystem::path> user_cfg_path(const std::filesystem::path& folder) {
  const auto one = folder.parent_path();
  if (one.empty() || one == folder) return std::nullopt;
  const auto two = one.parent_path();
  if (two.empty() || two == one) return std::nullopt;
  return two / "CL650" / "user.cfg";
}

std::optional<NetlinkSettings> read_netlink_settings(std::string_view text) {
  auto map = conf::parse(text);
  if (!map) return std::nullopt;
  const auto* secret = conf::get(*map, "netlink/secret");
  if (secret == nullptr || !secret->is_text()) return std::nullopt;
  NetlinkSettings out;
  out.secret = std::string(util::trim_unicode(secret->text));
  if (out.secret.empty()) return std::nullopt;
  if (const auto* name = conf::get(*map, "netlink/user_name"); name != nullptr && name->is_text()) {
    auto trimmed = util::trim_unicode(name->text);
    if (!trimmed.empty()) out.user_name = std::string(trimmed);
  }
  if (const auto* on = conf::get(*map, "netlink/enabled"); on != nullptr && on->is_text()) {
    // Compared exactly and untrimmed: "True" counts as off.
    out.enabled = on->text == "1" || on->text == "yes" || on->text == "true";
  }
  return out;
}

std::optional<SharedCockpit> read_shared_cockpit(const simwatch::XPlaneWebApi& api) {
  auto active = webapi::read_dataref_by_name(api, "CL650/shared_ckpt/is_active", api.deadline());
  if (!active || !nonzero_integer(*active)) return std::nullopt;
  bool silent = false;
  // Once a read gets no answer at all, the later ones are skipped, so an unresponsive simulator is
  // not waited for again on each name.
  auto read = [&](std::string_view name) -> std::optional<json::Value> {
    if (silent) return std::nullopt;
    auto v = webapi::read_dataref(api, name);
    if (!v) {
      silent = v.error().no_answer() != nullptr;
      return std::nullopt;
    }
    return *v;
  };
  SharedCockpit seat;
  seat.guest = nonzero_integer(read("CL650/shared_ckpt/is_guest"));
  seat.role = low_32_bits(read("CL650/shared_ckpt/my_role"));
  seat.pilot_seat = low_32_bits(read("CL650/shared_ckpt/my_pilot_seat"));
  seat.zone = low_32_bits(read("CL650/shared_ckpt/my_zone"));
  return seat;
}

}  // namespace tdw::flow
