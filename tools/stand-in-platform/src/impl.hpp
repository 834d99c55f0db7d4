// The inside of the stand-in platform: its state, the request context and the route table.
#pragma once

#include "tdw/standin/platform.hpp"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tdw::standin {

// A refusal raised inside a handler; the dispatcher turns it into the error envelope.
struct Refusal {
  int status;
  std::string code;
  std::string message;
  Json details = nullptr;
};

struct Context {
  const httplib::Request& req;
  httplib::Response& res;
  std::vector<std::string> params;  // the route's placeholders, percent-decoded
  std::string member;               // the signed-in member's id, set by `authenticate`
};

struct Route {
  std::string method;
  std::vector<std::string> pattern;  // segments; "{}" stands for one segment, "**" for the rest
  std::function<void(Platform::Impl&, Context&)> handler;
};

// The coding a client's Accept-Encoding lets the answer have: "br", else "gzip", else "" (none);
// a coding given "q=0" is refused.
[[nodiscard]] std::string accepted_encoding(std::string_view accept_encoding);
// The body in that coding ("br" or "gzip"); nothing for another coding or a failure.
[[nodiscard]] std::optional<std::string> compress_body(std::string_view body,
                                                       std::string_view encoding);

struct Platform::Impl {
  explicit Impl(Options o) : options(std::move(o)) {}

  Options options;
  mutable std::mutex mutex;  // guards `st`, `manual_now`
  Json st;
  std::optional<std::int64_t> manual_now;
  std::filesystem::path dir;
  bool own_dir = false;

  httplib::Server server;
  std::thread thread;
  int bound_port = 0;
  bool started = false;
  std::vector<Route> routes;

  // The object store, on an origin of its own (store_origin.cpp). Its URLs carry their grant and
  // its signature in the query; the key signs them for this run only.
  httplib::Server store_server;
  std::thread store_thread;
  int store_port = 0;
  std::string store_key;

  struct Armed {
    Injection spec;
    std::int64_t seen = 0;
    std::int64_t applied = 0;
  };
  mutable std::mutex inject_mutex;
  std::vector<Armed> injections;

  // The hostile mode (hostile.cpp): while on, every answer of the platform's endpoints is spoiled
  // in the shape whose turn it is.
  std::atomic<bool> hostile{false};
  std::atomic<std::uint64_t> hostile_turn{0};
  std::atomic<std::int64_t> hostile_drip_ms{1000};

  // The last large answer compressed in each coding, kept while the body stays the same
  // (compression.cpp).
  struct Compressed {
    std::shared_ptr<const std::string> body;
    std::shared_ptr<const std::string> packed;
  };
  static constexpr std::size_t keep_compressed_from = 64 * 1024;
  std::mutex compressed_mutex;
  std::map<std::string, Compressed> compressed;

  mutable std::mutex record_mutex;
  std::vector<RecordedRequest> recorded;

  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stopping = false;

  // Clock, callers hold `mutex`.
  [[nodiscard]] std::int64_t now_locked() const;
  // Persists the state into the state folder; callers hold `mutex`.
  void save_locked();
  [[nodiscard]] std::expected<void, std::string> seed_locked(const Json& document);
  [[nodiscard]] std::filesystem::path object_path(std::string_view file) const;

  void register_routes();            // routes.cpp: the platform's own endpoints
  void register_page_routes();       // routes_pages.cpp: the member's record, feed, site pointers
  void register_home_page_routes();  // routes_home_pages.cpp: leaving, the administration
  // A route under /api/v1 that runs with the state locked; a `member` route signs the caller in
  // first (routes_pages.cpp).
  void add_api_route(std::string method, std::vector<std::string> pattern, bool member,
                     std::function<void(Impl&, Context&)> handler);
  void register_flight_page_routes();  // routes_flights_pages.cpp: the logbook and the flights
  // routes_airframes_pages.cpp: the airframe pages' records, and their part of the seed
  void register_airframe_page_routes();
  void register_airframe_page_late_routes();
  void seed_airframe_pages_locked(const Json& document);
  // Gives every airframe its timeline from the start: an event recorded later adds no key to the
  // airframe, which would move the members that a caller holds references to.
  void ensure_timelines_locked();
  void register_control_routes();  // platform.cpp: /__control/
  void register_hostile_routes();  // hostile.cpp: /__control/hostile
  // Spoils the answer an endpoint gave, in the shape whose turn it is (hostile.cpp).
  void spoil_answer(const httplib::Request& req, httplib::Response& res);
  void dispatch(const httplib::Request& req, httplib::Response& res);
  // Compresses the answer in the coding the client prefers (brotli, else gzip), as a production
  // server does, and marks it as varying with Accept-Encoding (compression.cpp).
  void compress_answer(const httplib::Request& req, httplib::Response& res);
  [[nodiscard]] std::optional<Injection> take_injection(const std::string& method,
                                                        const std::string& path);
  // Waits an injection's delay; when it sets a status, answers with it (its body, else the error
  // envelope) in its shape and gives true: the endpoint does not run.
  bool answer_injection(const std::optional<Injection>& injected, httplib::Response& res);
  // Keeps the request with its answer's status for requests().
  void record(const httplib::Request& req, const httplib::Response& res, const std::string& target);

  // The object store (store_origin.cpp).
  [[nodiscard]] std::expected<void, std::string> start_store();
  void stop_store();
  void dispatch_store(const httplib::Request& req, httplib::Response& res);
  // Answers with the stored object at `path`, read as it is sent; at most `bytes_per_second` when
  // above 0, as a line of that rate would deliver it, ending early when the platform stops.
  void serve_object(httplib::Response& res, const std::filesystem::path& path,
                    std::uint64_t bytes_per_second);
  // POST /__control/store-rate {"bytes_per_second": n}: the rate of the store's downloads, 0 for
  // as fast as loopback goes (the default).
  void register_store_control_routes();
  std::atomic<std::uint64_t> store_rate{0};
  [[nodiscard]] std::string store_url() const;
  // The URL of a grant, signed for its operation until `expires`; callers hold `mutex`.
  [[nodiscard]] std::string grant_url(const std::string& grant_id) const;
  void wait_delay(std::int64_t ms);

  // Helpers shared by the handlers (routes.cpp); callers hold `mutex`.
  void authenticate(Context& ctx);
  [[nodiscard]] Json user_ref(const std::string& member_id) const;
  [[nodiscard]] Json& airframe(const std::string& id);
  [[nodiscard]] Json* active_lease(const std::string& airframe_id);
  void refresh_lease(Json& lease);
  void end_lease(Json& lease, const std::string& state);
  [[nodiscard]] Json lease_summary(const Json& lease, const std::string& viewer);
  [[nodiscard]] Json condition(Json& af);
  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] std::string next_id(const std::string& kind);
  // The records of an airframe that the program and the pages both read, one of each
  // (routes_airframes_pages.cpp); callers hold `mutex`.
  // What the made-up logbook holds of an airframe: `cycles`, `total_hours` and, with a flight,
  // `last_landing` {icao, utc} (routes_flights_pages.cpp).
  [[nodiscard]] Json logged_totals(const std::string& airframe_id) const;
  // Notes that the seed gave the airframe's totals, which then stand instead of the logbook's.
  static void mark_seeded_totals(Json& af);
  // The airframe's flights, hours and last landing: those it was seeded with when the seed names
  // them, else the made-up logbook's, and the flights its returns added on top.
  [[nodiscard]] Json ledger_totals(const Json& af) const;
  // A member as the timeline and the notifications name them: the name, else the handle.
  [[nodiscard]] std::string name_of(const std::string& member) const;
  // Puts an event on the airframe's timeline, newest first, as the platform keeps them; `actor`
  // is a member id or empty (routes_airframes_pages.cpp).
  void record_event(Json& af, const std::string& type, const std::string& actor, Json payload,
                    std::int64_t at);
  // A notification for every member of the airframe, leading to its page; the actor's own copy
  // comes read, so that it shows on their activity list and not as news under the bell.
  void notify_members(const Json& af, const std::string& actor, const std::string& type,
                      const std::string& title, const std::string& body);
  [[nodiscard]] Json airframe_summary(Json& af, const std::string& viewer);
  [[nodiscard]] Json airframe_detail(Json& af, const Context& c);
  [[nodiscard]] Json ledger(Json& af);
  [[nodiscard]] Json livery_record(const Json& livery) const;
  [[nodiscard]] std::vector<Json*> versions_of(const std::string& airframe_id);  // newest first
  [[nodiscard]] Json version_record(const Json& version) const;
  // The booking slot a row and a lease show: the next of the airframe's slots still on the
  // calendar; null without one.
  [[nodiscard]] Json slot_glance(Json& af, const std::string& viewer);
  // The administrator's view: asked with "x-tdw-view: admin" and honoured for administrators only.
  [[nodiscard]] bool admin_view(const Context& c) const;
};

void send_json(httplib::Response& res, int status, const Json& value);
// The request's body as a JSON object (an empty body is an empty object); refused otherwise.
[[nodiscard]] Json body_object(const Context& c);
// The name of the hostile mode's shape of a turn (the x-standin-hostile header).
[[nodiscard]] const char* hostile_shape_name(std::uint64_t turn);
// The shape an injection gives to an answer (a dropped connection, a wrong length, no length).
void apply_shape(httplib::Response& res, const Injection& spec);
// Why a document is not pending work as the platform serves it (a FaultsPending: `set` of
// {path, trigger_delay_s?}, `clear` and `services` of texts, `oil_litres` of two numbers, each
// key optional); none when it is.
[[nodiscard]] std::optional<std::string> pending_faults_problem(const Json& pending);
void send_error(httplib::Response& res, int status, std::string_view code, std::string_view message,
                const Json& details = nullptr);

}  // namespace tdw::standin
