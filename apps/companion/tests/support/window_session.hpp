#pragma once

// WebKitWebDriver with a session on the real program (started with --automation) whose pages
// have loaded, and the page bridge's commands called through it.

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "support/process.hpp"
#include "tdw/json.hpp"

namespace tdw::test {

// A loopback port nothing listens on at the time of asking.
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

// `base` is empty when the session could not be made.
struct WindowSession {
  WindowSession(const std::string& exe, const std::filesystem::path& home,
                const std::map<std::string, std::optional<std::string>>& env)
      : port(free_port()),
        driver({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port), "--host=127.0.0.1"},
               env),
        http("127.0.0.1", port) {
    http.set_read_timeout(60, 0);
    if (!wait_until([&] { return static_cast<bool>(http.Get("/status")); })) return;
    const std::string caps = fmt::format(
        R"({{"capabilities":{{"alwaysMatch":{{"webkitgtk:browserOptions":{{"binary":{},"args":["--automation"]}}}}}}}})",
        json::write_compact(exe));
    auto created = http.Post("/session", caps, "application/json");
    if (!created || created->status != 200) return;
    auto session = json::parse(created->body);
    if (!session) return;
    const std::string id = *session->find("value")->find("sessionId")->as_string();
    if (!wait_until([&] {
          return read_text(home / "logs" / "companion.log")
                     .find("page loaded: corvane-app://localhost/app.html") != std::string::npos;
        })) {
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
};

}  // namespace tdw::test
