#pragma once

// WebKitWebDriver with a session on the real program (started with --automation) whose pages
// have loaded, and the page bridge's commands called through it.

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "support/process.hpp"
#include "tdw/json.hpp"

namespace tdw::test {

// A loopback port nothing listens on at the time of asking (the system's choice).
inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A free port below the range the system hands out to outgoing connections: the stand-in X-Plane
// closes and listens again on its port, which an outgoing connection must not take meanwhile.
inline std::uint16_t port_outside_ephemeral() {
  static std::atomic<int> next{20000 + static_cast<int>(::getpid() % 500) * 20};
  for (;;) {
    const int port = next++;
    if (port >= 32000) next = 20000;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return static_cast<std::uint16_t>(port);
  }
}

// `base` is empty when the session could not be made, and `why` says why.
struct WindowSession {
  // `log_from`: where in the program's log to look for its pages' load line (a program started
  // again on the same home appends to the log of the one before).
  // `output`: where the driver's output and the program's own (it inherits the driver's) go.
  WindowSession(const std::string& exe, const std::filesystem::path& home,
                const std::map<std::string, std::optional<std::string>>& env,
                std::size_t log_from = 0, const std::string& output = "/dev/null")
      : port(free_port()),
        driver({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port), "--host=127.0.0.1"},
               env, output),
        http("127.0.0.1", port) {
    // A start-up on a starved machine (the crash sweep starts seven programs at once beside other
    // tests) can take over a minute: the budgets are for a program that never comes up.
    http.set_read_timeout(180, 0);
    if (!wait_until([&] { return static_cast<bool>(http.Get("/status")); })) {
      why = "WebKitWebDriver never answered on port " + std::to_string(port);
      return;
    }
    const std::string caps = fmt::format(
        R"({{"capabilities":{{"alwaysMatch":{{"webkitgtk:browserOptions":{{"binary":{},"args":["--automation"]}}}}}}}})",
        json::write_compact(exe));
    auto created = http.Post("/session", caps, "application/json");
    if (!created || created->status != 200) {
      why = created ? fmt::format("no WebDriver session: {} {}", created->status, created->body)
                    : "no WebDriver session: " + httplib::to_string(created.error());
      return;
    }
    auto session = json::parse(created->body);
    if (!session) {
      why = "no WebDriver session: " + created->body;
      return;
    }
    const std::string id = *session->find("value")->find("sessionId")->as_string();
    // The entry may swap /app.html for / before the load ends, so either address counts.
    if (!wait_until([&] {
          const std::string text = read_text(home / "logs" / "companion.log");
          return text.size() > log_from &&
                 text.find("page loaded: corvane-app://localhost/", log_from) !=
                     std::string::npos;
        }, std::chrono::seconds(180))) {
      why = "the pages did not load";
      return;
    }
    base = "/session/" + id;
  }

  // The command's answer through the page's bridge: {"value":{"ok":…}} or {"value":{"err":…}}.
  std::string invoke(const std::string& name, const std::string& args = "{}") {
    const std::string script = fmt::format(
        "const done = arguments[arguments.length - 1]; window.__corvane__.invoke({}, {}).then((v) "
        "=> done({{ ok: v }}), (e) => done({{ err: e }}));",
        json::write_compact(name), args);
    auto r = http.Post(base + "/execute/async",
                       fmt::format(R"({{"script":{},"args":[]}})", json::write_compact(script)),
                       "application/json");
    return r ? r->body : std::string("no answer");
  }

  int port;
  Child driver;
  httplib::Client http;
  std::string base;
  std::string why;  // when `base` is empty: what went wrong
};

}  // namespace tdw::test
