// The application's configuration, compiled into the program and built once at start: identity,
// version, the one window `main`, the content security policy, the deep-link scheme and the
// embedded pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "assets.hpp"
#include "tdw/error.hpp"
#include "tdw/util.hpp"

namespace tdw::context {

struct Window {
  std::string label = "main";
  std::string page = "app.html";
  std::string title = "Corvane";
  int width = 1280;
  int height = 820;
  int min_width = 960;
  int min_height = 600;
  bool visible = false;  // created hidden; setup shows it unless started with --tray
  std::string icon_png;  // the 32 by 32 bundle icon
};

struct Context {
  std::string product_name = "Corvane Companion";
  std::string identifier = "app.corvane.companion";
  std::string version;  // "0.2.0-89"
  util::Version semver;
  Window window;
  std::string policy;
  // The web development server, which a development run's window loads instead of the embedded
  // pages (builds with tests only, TDW_DEV=1).
  std::string dev_url = "http://localhost:5173/";
  std::vector<std::string> deep_link_schemes;
  assets::Table assets;
};

// Builds the context. Fails only when a compiled-in value does not parse.
[[nodiscard]] Result<Context> generate_context();

// The 32 by 32 bundle icon as PNG, compiled in from icons/32x32.png.
[[nodiscard]] std::string_view window_icon_png();

// The origin of an http(s) address ("http://localhost:5173"), or "" when it is not one.
[[nodiscard]] std::string origin_of(std::string_view url);

}  // namespace tdw::context
