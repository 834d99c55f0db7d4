/*
 * Gathers the compiled-in values into one Context and checks them on the way, so that a bad
 * version, address or page name ends the start with a message.
 */
#include "context.hpp"

#include <fmt/format.h>

#include "tdw/api/url.hpp"

namespace tdw::context {

Result<Context> generate_context() {
  Context c;
  c.version = TDW_VERSION_TEXT;
  auto v = util::parse_version(c.version);
  if (!v) return fail(fmt::format("the version {} is not a semantic version", c.version));
  c.semver = *v;
  c.policy = std::string(assets::base_policy());
  // An empty origin doubles as the sign that the address is not http or https.
  if (origin_of(c.dev_url).empty()) {
    return fail(fmt::format("the development address {} is not a web address", c.dev_url));
  }
  c.window.icon_png = std::string(window_icon_png());
  c.deep_link_schemes = {"tandemwing"};
  c.assets = assets::table();
  if (assets::find(c.assets, "/" + c.window.page) == nullptr) {
    return fail(fmt::format("the embedded pages have no {}", c.window.page));
  }
  return c;
}

std::string origin_of(std::string_view url) {
  const auto u = api::parse_url(url);
  if (!u || (u->scheme != "http" && u->scheme != "https") || !u->host) return "";
  std::string origin = u->scheme + "://" + *u->host;
  // Only a port written in the address is kept.
  if (u->port) origin += ":" + std::to_string(*u->port);
  return origin;
}

}  // namespace tdw::context
