// Watching another pilot's flight: Bob watches Alice fly the shared airframe, against the stand-in
// platform and Bob's stand-in X-Plane under the fake clock; every ending leaves the crew.
#include "tdw/flow/watch.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/api_client.hpp"
#include "support/return_world.hpp"
#include "support/session_world.hpp"
#include "tdw/api/live.hpp"
#include "tdw/conf.hpp"
#include "tdw/flow/return.hpp"

namespace tdw::flow {
namespace {

using namespace std::chrono_literals;
using test::SessionWorld;
namespace fs = std::filesystem;

// Each test builds a Watching, schedules what happens to the flight at set seconds of fake time,
// calls run() and then checks the outcome, the reported events, the requests the platform received
// and the plug-in's datarefs. Alice's side has its own client, state and airframes folder, while
// watch() works on Bob's. Both share one platform and one clock. Events must be scheduled before
// run(), which returns only once the watch has ended.
struct Watching {
  SessionWorld w{test::return_seed(), "tok-b"};
  // The order of these members matters, as each initializer uses earlier ones: the client needs
  // the platform's address from w, the block is written into alice_airframes, and the key is
  // copied from the block.
  api::ApiClient alice = test::client_for(w.platform->url(), std::string("tok-a"));
  fs::path alice_airframes = w.dir.path() / "alice" / "airframes";
  registry::RegistryBlock block = test::write_airframe(alice_airframes);
  state::LocalState alice_state;
  state::LocalState state;  // Bob's
  AirframeKey key{block.uuid, block.reg};
  WatchOptions options;
  std::int64_t token = 0;

  // Alice books, returns a first version and keeps flying; Bob's X-Plane is closed for the
  // install and started 5 s later with a shared cockpit.
  Watching() {
    if (auto r = test::lease_into(alice, alice_state, block); !r)
      throw std::runtime_error(r.error().message());
    // This is kept because publish() has to send the token of Alice's lease with each update.
    token = alice_state.airframes.at(block.uuid).lease->token;
    // Alice's environment borrows Bob's clock, sleeper and stop flag but has her own client. Its
    // probe reports X-Plane as closed whatever Bob's simulator does.
    Env alice_env{w.clock,
                  w.sleeper,
                  w.stop,
                  alice,
                  fixed_probe_factory(simwatch::FixedProbe::Form::Closed),
                  quiet_reporter()};
    ReturnInput input;
    // The lease must outlive this first return; without it nobody would be flying the airframe
    // when Bob starts to watch.
    input.keep_lease = true;
    auto first = check_in(alice_env, alice_state, w.dir.path() / "alice" / "home", alice_airframes,
                          block, input);
    if (!first) throw std::runtime_error(first.error().message());
    std::ofstream(w.life.airframes_folder() / "airframe.db") << conf::write(conf::ConfMap{}, true);
    w.life.closed();
    // The callback keeps `this`, so a Watching must stay at its address until run() is over;
    // copying or moving it would leave the callback pointing at the old object.
    w.sleeper.at(5s, [this] {
      w.life.cl650();
      w.xplane.set("CL650/shared_ckpt/is_active", 1);
      w.xplane.set("CL650/shared_ckpt/my_role", 1);
    });
  }
  void publish(std::int64_t seq_hint = 0) {
    (void)seq_hint;
    api::LiveUpdate update;
    update.lease_token = token;
    update.exterior_dirt = 0.4;
    (void)api::publish_live(alice, "af-ret", update);
  }
  FlowResult<WatchOutcome> run() {
    return watch(w.env, state, w.home, w.life.airframes_folder(), key, options);
  }
  // Method and path must both match exactly, so a GET on the crew path is not counted as leaving
  // the crew.
  std::size_t requests(const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : w.platform->requests()) n += r.method == method && r.path == path ? 1 : 0;
    return n;
  }
};

TEST(WatchTest, InstallsTheHoldersVersionAndMirrorsTheFlight) {
  Watching t;
  // The updates come at 10 s and 20 s, after X-Plane starts at 5 s, and the stop request at 40 s.
  // A stop by the user is a normal outcome and not an error, so run() gives a value with both
  // updates counted.
  t.w.sleeper.at(10s, [&] { t.publish(); });
  t.w.sleeper.at(20s, [&] { t.publish(); });
  t.w.sleeper.at(40s, [&] { t.w.stop.request(); });
  auto done = t.run();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->end, WatchEnd::StoppedByYou);
  EXPECT_EQ(done->holder, "alice");
  EXPECT_EQ(done->live_updates, 2u);
  const auto names = t.w.reporter.names();
  ASSERT_GE(names.size(), 3u);
  // The holder is reported before the install. Later events are not pinned by position, only by
  // kind and number.
  EXPECT_EQ(names[0], "holder");
  EXPECT_EQ(names[1], "install");
  auto installs = t.w.reporter.watch_all<WatchEvent::Install>();
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<InstallOutcome::Installed>(installs[0].outcome.v));
  EXPECT_TRUE(fs::exists(t.w.life.airframes_folder() / t.block.uuid));
  EXPECT_EQ(t.w.reporter.watch_all<WatchEvent::Crew>().size(), 1u);
  EXPECT_EQ(t.w.reporter.watch_all<WatchEvent::Live>().size(), 2u);
  ASSERT_FALSE(t.w.reporter.watch_all<WatchEvent::Plugin>().empty());
  EXPECT_TRUE(t.w.reporter.watch_all<WatchEvent::Plugin>()[0].linked);
  // The crew was left and the plug-in reset at the end.
  EXPECT_EQ(t.requests("DELETE", "/api/v1/airframes/af-ret/crew/me"), 1u);
  // The plug-in must not go on showing Alice's lease after Bob stops watching, so the state is
  // back to 0 and the holder's name is empty.
  EXPECT_EQ(t.w.xplane.get("tandemwing/lease/state"), 0);
  EXPECT_EQ(t.w.xplane.get_text("tandemwing/lease/holder"), "");
}

TEST(WatchTest, EveryEndingLeavesTheCrew) {
  struct Case {
    const char* what;
    std::function<void(Watching&)> script;
    std::optional<WatchEnd> end;  // none: the error "client_outdated"
  };
  // This builds a script that makes the platform refuse the request for live data from 30 s on the
  // fake clock. The status and body are captured by value because the callback runs long after
  // refuse() has returned; the Watching is captured by reference and outlives it.
  auto refuse = [](int status, std::optional<std::string> body = std::nullopt) {
    return [status, body](Watching& t) {
      t.w.sleeper.at(30s, [&t, status, body] {
        t.w.platform->inject(test::refusal("GET", "/api/v1/airframes/af-ret/live", status, body));
      });
    };
  };
  const Case cases[] = {
      {"the flight ended",
       [](Watching& t) {
         // Alice gives her lease back in mid-flight. The platform then has no flight to show,
         // which must be reported as FlightEnded and not as an error.
         t.w.sleeper.at(30s, [&t] {
           auto lease = t.alice_state.airframes.at(t.block.uuid).lease;
           (void)api::release_lease(t.alice, lease->id, lease->token, std::nullopt);
         });
       },
       WatchEnd::FlightEnded},
      {"404", refuse(404), WatchEnd::NoLongerVisible},
      {"403", refuse(403), WatchEnd::NoLongerMember},
      {"401", refuse(401), WatchEnd::SignedOut},
      {"outdated",
       refuse(426, std::string(R"({"error":{"code":"client_outdated","message":"update"}})")),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new world for each row keeps the request and event counts at one per ending; a shared one
    // would add them up.
    Watching t;
    t.w.sleeper.at(10s, [&] { t.publish(); });
    c.script(t);
    auto done = t.run();
    // Four endings are outcomes, even the refusals with 401, 403 and 404. Only the outdated client
    // comes back as an error, and the crew must be left in that case too, as the checks after this
    // branch show.
    if (c.end) {
      ASSERT_TRUE(done) << done.error().message();
      EXPECT_EQ(done->end, *c.end);
    } else {
      ASSERT_FALSE(done);
      ASSERT_NE(done.error().api(), nullptr);
      EXPECT_EQ(done.error().api()->code(), "client_outdated");
    }
    EXPECT_EQ(t.w.reporter.watch_all<WatchEvent::Crew>().size(), 1u);
    EXPECT_EQ(t.requests("DELETE", "/api/v1/airframes/af-ret/crew/me"), 1u);
    EXPECT_EQ(t.w.xplane.get("tandemwing/lease/state"), 0);
  }
}

TEST(WatchTest, NobodyFlyingEndsAtOnce) {
  Watching t;
  auto lease = t.alice_state.airframes.at(t.block.uuid).lease;
  // The lease is released before the watch begins. The call must then fail before it reports
  // anything, so both event lists stay empty.
  ASSERT_TRUE(api::release_lease(t.alice, lease->id, lease->token, std::nullopt));
  auto done = t.run();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "nobody has C-GTWA: no flight to watch");
  EXPECT_TRUE(t.w.reporter.events.empty());
  EXPECT_TRUE(t.w.reporter.watch_events.empty());
}

}  // namespace
}  // namespace tdw::flow
