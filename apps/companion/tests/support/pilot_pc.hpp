#pragma once

// One pilot's PC for the tests that drive the real program through its window: a companion home,
// HOME and XDG folders, a session bus of its own (a second program on the same bus would hand its
// arguments to the first), a stand-in X-Plane with its life and airframes folder, and a desktop
// "browser" that only writes down the addresses the program opens. The program is started through
// WebKitWebDriver; `sign_in` goes through the pages' own sign-in, playing the browser's part
// against the stand-in platform.

#include <httplib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "support/pages.hpp"
#include "support/process.hpp"
#include "support/window_session.hpp"
#include "tdw/conf.hpp"
#include "tdw/standin/xplane.hpp"
#include "tdw/standin/xplane_life.hpp"

namespace tdw::test {

class PilotPc {
 public:
  PilotPc(const std::filesystem::path& root, std::string api_url)
      : root_(root), api_url_(std::move(api_url)) {
    namespace fs = std::filesystem;
    for (const char* d : {"home", "data", "config", "cache", "user"}) fs::create_directories(root_ / d);
    life_ = std::make_unique<standin::XPlaneLife>(xplane_, root_ / "X-Plane 12",
                                                  [] { return std::int64_t(std::time(nullptr)); });
    life_->closed();
    // The CL650's airframe database, as an X-Plane with the aircraft holds it.
    std::ofstream(airframes() / "airframe.db", std::ios::binary)
        << conf::write(conf::ConfMap{}, true);
    install_browser();
  }

  [[nodiscard]] std::filesystem::path home() const { return root_ / "home"; }
  [[nodiscard]] std::filesystem::path airframes() const { return life_->airframes_folder(); }
  [[nodiscard]] std::filesystem::path xplane_folder() const { return root_ / "X-Plane 12"; }
  standin::XPlaneLife& life() { return *life_; }
  standin::StandInXPlane& xplane() { return xplane_; }
  WindowSession& window() { return *window_; }
  Pages& pages() { return *pages_; }

  // Starts the program on its window; answers what went wrong, or nothing.
  std::string start(const std::string& exe) {
    window_.reset();
    bus_ = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + bus()});
    if (!wait_until([&] { return std::filesystem::exists(root_ / "bus"); })) return "no session bus";
    window_ = std::make_unique<WindowSession>(exe, home(), env());
    if (window_->base.empty()) return window_->why;
    pages_ = std::make_unique<Pages>(*window_);
    return {};
  }

  // Ends the WebDriver session, which ends the program.
  void stop() {
    if (window_ && !window_->base.empty()) (void)window_->http.Delete(window_->base);
    pages_.reset();
    window_.reset();
  }
  ~PilotPc() { stop(); }

  // Signs in from the pages as the stand-in platform's member `member_id`: the pilot presses the
  // button, the browser (this test) takes the platform's sign-in page to its end, and the pilot
  // pastes the link it ended on into the window. Answers what went wrong, or nothing.
  std::string sign_in(const std::string& member_id) {
    std::string link;
    if (auto why = browser_link(member_id, link); !why.empty()) return why;
    if (!pages_->type("//input[@aria-label='Link the browser ended on']", link)) {
      return "no field for the link";
    }
    if (!pages_->click(button("Finish"))) return "no Finish button";
    if (!pages_->shows("//*[@data-testid='sidebar']")) return "the pages did not sign in";
    return {};
  }

  // The pilot presses the sign-in button and the browser (this test) takes the platform's sign-in
  // page that the program opened to its end, as the member `member_id`: `link` is the
  // tandemwing://auth link it ended on. Answers what went wrong, or nothing.
  std::string browser_link(const std::string& member_id, std::string& link) {
    std::filesystem::remove(opened_);
    if (!pages_->click(button("Sign in with Discord"))) return "no sign-in button";
    std::string start;
    if (!wait_until([&] { return !(start = read_text(opened_)).empty(); })) {
      return "the program opened no browser";
    }
    return walk_sign_in(start, member_id, link);
  }

  // The browser's part of a sign-in that starts at `start`, as the member `member_id`.
  std::string walk_sign_in(const std::string& start, const std::string& member_id,
                           std::string& link) {
    const std::string origin = api_url_;
    if (!start.starts_with(origin)) return "the browser was sent to " + start;
    httplib::Client browser(origin);
    browser.set_read_timeout(60, 0);
    auto page = browser.Get(start.substr(origin.size()));
    if (!page || page->status != 200) return "the sign-in page did not open";
    std::smatch m;
    const std::regex choice("href=\"(/api/v1/auth/discord/callback\\?flow=[0-9a-f]+)&amp;member=" +
                            member_id + "\"");
    if (!std::regex_search(page->body, m, choice)) return "no way to sign in as " + member_id;
    auto done = browser.Get(m[1].str() + "&member=" + member_id);
    if (!done || done->status != 200) return "the sign-in did not end";
    const std::regex ended("href=\"(tandemwing://auth\\?code=[0-9a-f]+)\"");
    if (!std::regex_search(done->body, m, ended)) return "the sign-in ended on no link";
    link = m[1].str();
    return {};
  }

  // The first-time form after the first sign-in: the pilot's name and the note on their data.
  std::string welcome(const std::string& first, const std::string& last) {
    if (!pages_->shows("//*[@data-testid='before-you-fly']")) return "no first-time form";
    if (!pages_->type("//label[span[normalize-space()='First name']]//input", first) ||
        !pages_->type("//label[span[normalize-space()='Last name']]//input", last)) {
      return "no name fields";
    }
    if (!pages_->click("//label[contains(., 'I read how my data is kept')]//input")) {
      return "no box to tick";
    }
    if (!pages_->click(button("Continue"))) return "no Continue button";
    if (!wait_until(
            [&] {
              return pages_->run("return !document.querySelector(\"[data-testid='before-you-fly']\");") ==
                     R"({"value":true})";
            },
            std::chrono::seconds(120))) {
      return "the first-time form stayed";
    }
    return {};
  }

  // The address of this PC's session bus.
  [[nodiscard]] std::string bus() const { return "unix:path=" + (root_ / "bus").string(); }

  // One more variable of the program's environment (set, or with nullopt unset), for the starts
  // that follow.
  void set_env(const std::string& name, std::optional<std::string> value) {
    extra_env_[name] = std::move(value);
  }

  // The program's environment: its home, the stand-ins, this PC's folders and its session bus.
  std::map<std::string, std::optional<std::string>> env() const {
    std::map<std::string, std::optional<std::string>> out = {{"TDW_HOME", home().string()},
            {"TDW_API_URL", api_url_},
            {"TDW_TOKEN_STORE", "file"},
            {"TDW_AIRFRAMES_DIR", airframes().string()},
            {"TDW_XPLANE_WEBAPI", xplane_.address()},
            {"TDW_SIM_PROBE", std::nullopt},
            {"TDW_PLUGIN_WEBAPI", std::nullopt},
            {"TDW_TEST_KILL_AT", std::nullopt},
            // Nothing listens there: the check for flights without a booking stays quiet.
            {"TDW_TEST_UNLEASED_WEBAPI", "127.0.0.1:9"},
            {"HOME", (root_ / "user").string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            {"DBUS_SESSION_BUS_ADDRESS", bus()}};
    for (const auto& [name, value] : extra_env_) out[name] = value;
    return out;
  }

 private:
  // The desktop's handler of web addresses: writes the address down.
  void install_browser() {
    const std::filesystem::path data = root_ / "data";
    const std::filesystem::path script = data / "browser.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened_.string()
                          << ".tmp'\nmv '" << opened_.string() << ".tmp' '" << opened_.string()
                          << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(data / "applications");
    std::ofstream(data / "applications" / "browser-probe.desktop")
        << "[Desktop Entry]\nType=Application\nName=Browser probe\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(root_ / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=browser-probe.desktop\n"
           "x-scheme-handler/https=browser-probe.desktop\n";
  }

  std::filesystem::path root_;
  std::string api_url_;
  std::filesystem::path opened_ = root_ / "browser-opened.txt";
  standin::StandInXPlane xplane_{port_outside_ephemeral()};
  std::unique_ptr<standin::XPlaneLife> life_;
  std::unique_ptr<Child> bus_;
  std::unique_ptr<WindowSession> window_;
  std::unique_ptr<Pages> pages_;
  std::map<std::string, std::optional<std::string>> extra_env_;
};

}  // namespace tdw::test
