// The stand-in platform: a stateful HTTP server on the loopback interface that answers the
// platform's REST API, hands out storage grants whose URLs point at its object store (a second
// server, on an origin of its own, taking query-signed URLs), runs the browser
// sign-in with a PKCE (S256) check and serves the release pointers. Tests start it in-process on an
// ephemeral port; `stand-in-platform` runs it as a program for the web tests and local runs.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tdw::standin {

using Json = nlohmann::ordered_json;

// One scripted failure. It applies to requests whose method (empty: any) and path match; the path
// is compared with the request's path without its query, where "*" stands for any run of
// characters.
struct Injection {
  std::string method;
  std::string path;
  int status = 0;                   // 0: the endpoint's own answer (with delay, length, drop)
  std::optional<std::string> body;  // the answer's body; none: the error envelope for `status`
  std::string content_type = "application/json";
  std::int64_t delay_ms = 0;           // wait before answering
  bool drop = false;                   // close the connection after the answer's head
  std::optional<std::int64_t> length;  // announce this Content-Length whatever the body holds
  bool chunked = false;                // send the body without a Content-Length
  std::int64_t skip = 0;               // matching requests let through before this one applies
  std::optional<std::int64_t> times;   // how many times it applies; none: every time
};

// A request the server received (control requests excepted), with header names in lower case.
struct RecordedRequest {
  std::string method;
  std::string target;  // the path with its query, as sent
  std::string path;    // the path without the query, as sent (percent escapes kept)
  std::map<std::string, std::string> headers;
  std::string body;
  int status = 0;
};

struct Options {
  int port = 0;                      // 0: an ephemeral port
  std::filesystem::path state_dir;   // empty: a private temporary folder, removed at the end
  Json seed;                         // members, airframes, platform versions, releases
  bool control = false;              // serve the control endpoints under /__control/
  std::optional<std::int64_t> now;   // start with a manual clock at these epoch seconds
  std::int64_t lease_seconds = 300;  // a lease runs this long after its last heartbeat
  std::int64_t heartbeat_seconds = 60;
  std::int64_t max_lease_seconds = 12 * 3600;
  std::int64_t grant_seconds = 900;  // storage grants are valid this long
};

class Platform {
 public:
  explicit Platform(Options options = {});
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // Loads the state folder, applies the seed, binds 127.0.0.1 and serves on a thread of its own.
  [[nodiscard]] std::expected<void, std::string> start();
  // Stops serving and waits for the server's threads; pending delays are cut short.
  void stop();

  [[nodiscard]] int port() const;
  [[nodiscard]] std::string url() const;  // "http://127.0.0.1:{port}"
  // The object store's origin, "http://127.0.0.1:{another port}"; grant URLs point here.
  [[nodiscard]] std::string store_url() const;

  // The clock. `set_now` and `advance` switch it to manual time for good.
  [[nodiscard]] std::int64_t now() const;
  void set_now(std::int64_t epoch_seconds);
  void advance(std::int64_t seconds);

  // Adds the members and airframes of a seed document that are not there yet.
  [[nodiscard]] std::expected<void, std::string> seed(const Json& document);

  // The hostile mode: while on, every answer of the platform's endpoints (after the endpoint ran)
  // is spoiled in turn — a wrong type, a missing field, a body over 20 MiB, a drip of one byte
  // every `drip_ms`, a dropped connection, a redirect to a foreign host. `turn` picks the next
  // shape (0 to 5). Also POST /__control/hostile {"on", "drip_ms"?, "turn"?}.
  void set_hostile(bool on, std::int64_t drip_ms = 1000, std::optional<std::uint64_t> turn = {});

  void inject(Injection injection);
  void clear_injections();
  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  void clear_requests();

  // A copy of the whole state, as it is kept in the state folder's state.json.
  [[nodiscard]] Json state() const;

  // What a member's browser sign-in hands back: a code bound to the challenge.
  [[nodiscard]] std::expected<std::string, std::string> issue_code(std::string_view member_id,
                                                                   std::string_view challenge);
  // Ends a lease as the platform does when it takes an airframe back.
  [[nodiscard]] std::expected<void, std::string> revoke_lease(std::string_view lease_id);
  // Replaces the work pending for an airframe (a FaultsPending document).
  [[nodiscard]] std::expected<void, std::string> set_pending_faults(std::string_view airframe_id,
                                                                    const Json& pending);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// How many shapes the hostile mode takes in turn.
inline constexpr std::uint64_t hostile_shapes = 6;

// Reads a seed document from a JSON file.
[[nodiscard]] std::expected<Json, std::string> load_seed_file(const std::filesystem::path& path);

// The S256 challenge of a PKCE verifier: base64url without padding of its SHA-256.
[[nodiscard]] std::string s256_challenge(std::string_view verifier);

// Parses an Injection from its JSON form (the body of POST /__control/inject).
[[nodiscard]] std::expected<Injection, std::string> injection_from_json(const Json& value);

}  // namespace tdw::standin
