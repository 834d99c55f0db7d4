#include "context.hpp"

#include <fmt/format.h>

namespace tdw::context {

Result<Context> generate_context() {
  Context c;
  c.version = TDW_VERSION_TEXT;
  auto v = util::parse_version(c.version);
  if (!v) return fail(fmt::format("the version {} is not a semantic version", c.version));
  c.semver = *v;
  c.policy = std::string(assets::base_policy());
  c.deep_link_schemes = {"tandemwing"};
  c.assets = assets::table();
  if (assets::find(c.assets, "/" + c.window.page) == nullptr) {
    return fail(fmt::format("the embedded pages have no {}", c.window.page));
  }
  return c;
}

}  // namespace tdw::context
