#pragma once

// A pilot's hands on the program's pages through a WebDriver session: find an element by XPath
// (its role, text or test id), click it, type into it, read its text, and take a picture of the
// window. Every step waits on its condition: the pages render and re-render on their own time.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "support/process.hpp"
#include "support/window_session.hpp"
#include "tdw/base64.hpp"
#include "tdw/json.hpp"

namespace tdw::test {

class Pages {
 public:
  // Finding waits in the page up to `implicit` for the element to be there, so that a wait costs
  // a few requests rather than one every few milliseconds of a busy page's time.
  explicit Pages(WindowSession& window,
                 std::chrono::milliseconds implicit = std::chrono::seconds(5))
      : w_(window) {
    (void)post("/timeouts", fmt::format(R"({{"implicit":{}}})", implicit.count()));
  }

  // The first element that `xpath` selects (within the implicit wait), as its WebDriver id.
  std::optional<std::string> find(const std::string& xpath) {
    auto r = post("/element", fmt::format(R"({{"using":"xpath","value":{}}})",
                                          json::write_compact(xpath)));
    auto value = json::parse(r);
    if (!value) return std::nullopt;
    const json::Value* element = value->find("value");
    if (element == nullptr || !element->is_object()) return std::nullopt;
    const json::Value* id = element->find("element-6066-11e4-a52e-4f735466cecf");
    if (id == nullptr || !id->as_string()) return std::nullopt;
    return *id->as_string();
  }

  // Waits until `xpath` selects an element.
  bool shows(const std::string& xpath, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    return wait_until([&] { return find(xpath).has_value(); }, limit);
  }

  // Clicks what `xpath` selects once it is there (found again after a re-render took it away).
  bool click(const std::string& xpath, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    return wait_until(
        [&] {
          auto id = find(xpath);
          return id && post("/element/" + *id + "/click", "{}") == R"({"value":null})";
        },
        limit);
  }

  // Types `text` into the field `xpath` selects.
  bool type(const std::string& xpath, const std::string& text,
            std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    return wait_until(
        [&] {
          auto id = find(xpath);
          return id && post("/element/" + *id + "/value",
                            fmt::format(R"({{"text":{}}})", json::write_compact(text))) ==
                           R"({"value":null})";
        },
        limit);
  }

  // The rendered text of what `xpath` selects, empty when nothing is selected.
  std::string text(const std::string& xpath) {
    auto id = find(xpath);
    if (!id) return {};
    auto r = w_.http.Get(w_.base + "/element/" + *id + "/text");
    if (!r) return {};
    auto value = json::parse(r->body);
    if (!value || value->find("value") == nullptr || !value->find("value")->as_string()) return {};
    return *value->find("value")->as_string();
  }

  // Runs `script` in the page; answers the WebDriver answer ({"value":…}).
  std::string run(const std::string& script) {
    return post("/execute/sync",
                fmt::format(R"({{"script":{},"args":[]}})", json::write_compact(script)));
  }

  // The page's markup as it stands.
  std::string source() {
    auto r = w_.http.Get(w_.base + "/source");
    if (!r) return {};
    auto value = json::parse(r->body);
    if (!value || value->find("value") == nullptr || !value->find("value")->as_string()) return {};
    return *value->find("value")->as_string();
  }

  // The window as a PNG picture in `file` (its folder made); false when WebDriver gave none.
  bool screenshot(const std::filesystem::path& file) {
    auto r = w_.http.Get(w_.base + "/screenshot");
    if (!r) return false;
    auto value = json::parse(r->body);
    if (!value || value->find("value") == nullptr || !value->find("value")->as_string()) {
      return false;
    }
    auto png = base64::decode(*value->find("value")->as_string());
    if (!png || !png->starts_with("\x89PNG")) return false;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << *png;
    return true;
  }

 private:
  std::string post(const std::string& path, const std::string& body) {
    auto r = w_.http.Post(w_.base + path, body, "application/json");
    return r ? r->body : std::string();
  }

  WindowSession& w_;
};

// An XPath string literal of any text (XPath 1.0 has no escapes).
inline std::string xpath_text(const std::string& s) {
  if (s.find('\'') == std::string::npos) return "'" + s + "'";
  if (s.find('"') == std::string::npos) return "\"" + s + "\"";
  std::string out = "concat(";
  std::size_t from = 0;
  for (std::size_t at; (at = s.find('\'', from)) != std::string::npos; from = at + 1) {
    out += "'" + s.substr(from, at - from) + "', \"'\", ";
  }
  return out + "'" + s.substr(from) + "')";
}

// The enabled button that reads `label`.
inline std::string button(const std::string& label) {
  return "//button[normalize-space()=" + xpath_text(label) + " and not(@disabled)]";
}

}  // namespace tdw::test
