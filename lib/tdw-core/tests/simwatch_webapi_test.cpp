/*
 * Checks the client of the X-Plane Web API and the probes that decide from it, or from the process
 * list, whether the simulator is running and with which aircraft. Requests go over loopback to a
 * `RawServer`, which hands them to a scripted handler and logs them. The client first looks up a
 * name's id and then uses that id for values and commands; it caches the id and looks it up again
 * when a cached one answers 404. The tests therefore check the answers and often the number and
 * order of requests too.
 */
#include "tdw/simwatch/webapi.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "simwatch_server.hpp"
#include "tdw/base64.hpp"
#include "tdw/simwatch/probe.hpp"

namespace {

using namespace std::chrono_literals;
using tdw::json::Value;
using tdw::simwatch::SimState;
using tdw::simwatch::SocketAddr;
using tdw::simwatch::XPlaneWebApi;
using tdw::simwatch::testing::http_reply;
using tdw::simwatch::testing::RawReply;
using tdw::simwatch::testing::RawRequest;
using tdw::simwatch::testing::RawServer;
namespace webapi = tdw::simwatch::webapi;

// Turns each `%XX` back into one byte and copies the rest; a `+` stays a plus. In `a%20b` the two
// digits after the `%` give 32, a space. A `%` without two characters after it is copied as it
// stands.
std::string url_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A scripted web API: datarefs and commands by name with ids; values as JSON text. Statuses can
// be forced per request target. Only touched between client calls, which are serial.
struct FakeXPlane {
  // `value` is JSON text pasted into the reply, so a string needs its own quotes.
  struct Ref {
    std::uint64_t id;
    std::string value;
  };
  std::map<std::string, Ref> refs;
  std::map<std::string, std::uint64_t> commands;
  std::map<std::string, std::vector<int>> forced;  // target -> statuses to answer, in turn

  // Forced statuses come before everything else. The lookup targets go on with `?` and the value
  // targets with `/`, so the prefixes do not overlap.
  RawReply handle(const RawRequest& r) {
    if (auto it = forced.find(r.target); it != forced.end() && !it->second.empty()) {
      int status = it->second.front();
      // Each status is used up by one request; once the list is empty the target gets its normal
      // answer again.
      it->second.erase(it->second.begin());
      return http_reply(status, "{}");
    }
    const std::string lookup = "/api/v2/datarefs?filter[name]=";
    const std::string cmd_lookup = "/api/v2/commands?filter[name]=";
    if (r.target.starts_with(lookup)) {
      auto name = url_decode(r.target.substr(lookup.size()));
      auto it = refs.find(name);
      // An unknown dataref is answered with 200 and an empty list, an unknown command further down
      // with 404. The client has to take both as "no such name".
      if (it == refs.end()) return http_reply(200, R"({"data":[]})");
      return http_reply(200, R"({"data":[{"id":)" + std::to_string(it->second.id) +
                                 R"(,"name":")" + name + R"("}]})");
    }
    if (r.target.starts_with(cmd_lookup)) {
      auto name = url_decode(r.target.substr(cmd_lookup.size()));
      auto it = commands.find(name);
      if (it == commands.end()) return http_reply(404, "{}");
      return http_reply(200, R"({"data":[{"id":)" + std::to_string(it->second) + R"(,"name":")" +
                                 name + R"("}]})");
    }
    if (r.target.starts_with("/api/v2/datarefs/")) {
      // 17 is the length of the prefix just tested. `stoull` stops at the first character that is
      // no digit, so `5/value` gives 5.
      auto id = std::stoull(r.target.substr(17));
      for (auto& [name, ref] : refs) {
        if (ref.id != id) continue;
        if (r.method == "PATCH") {
          // The prefix `{"data":` has 8 characters and the closing brace is the ninth to drop:
          // from the 12 characters of `{"data":2.5}` the 3 of `2.5` remain.
          ref.value = r.body.substr(8, r.body.size() - 9);  // {"data":...}
          return http_reply(200, "{}");
        }
        return http_reply(200, R"({"data":)" + ref.value + "}");
      }
      return http_reply(404, "{}");
    }
    if (r.target.starts_with("/api/v2/command/")) {
      // The prefix has 16 characters here; `40/activate` gives 40.
      auto id = std::stoull(r.target.substr(16));
      for (auto& [name, cid] : commands) {
        if (cid == id) return http_reply(200, "{}");
      }
      return http_reply(404, "{}");
    }
    return http_reply(400, "{}");
  }
};

// The order of the members matters: the server's handler uses `fake`, and `api` needs the port of
// a server that already runs. They are destroyed in reverse, so the server is gone before `fake`
// is.
struct WebApiTest : ::testing::Test {
  FakeXPlane fake;
  RawServer server{[this](const RawRequest& r) { return fake.handle(r); }};
  XPlaneWebApi api{SocketAddr::ipv4_loopback(server.port()), 2s};

  // The log as `METHOD target` lines in the order of arrival.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

// A name that is not there is a success without an id; a bad status or a body that is not JSON is
// an error. The first element with the right name decides even when its id is unusable: with -1
// before 7 the answer is no id, not 7.
TEST_F(WebApiTest, LookupAnswersAndTheCache) {
  struct Case {
    std::string name;
    RawReply reply;
    std::optional<std::uint64_t> id;
    std::string error;
  };
  const Case cases[] = {
      {"empty data", http_reply(200, R"({"data":[]})"), std::nullopt, ""},
      {"second element matches",
       http_reply(200, R"({"data":[{"id":1,"name":"a/b2"},{"id":7,"name":"a/b"}]})"), 7, ""},
      {"first match decides", http_reply(200, R"({"data":[{"id":-1,"name":"a/b"},{"id":7,"name":"a/b"}]})"),
       std::nullopt, ""},
      {"no data member", http_reply(200, R"({"items":[]})"), std::nullopt, ""},
      {"404", http_reply(404, ""), std::nullopt, ""},
      {"500", http_reply(500, "{}"), std::nullopt,
       "the X-Plane Web API answered 500 to /api/v2/datarefs?filter[name]=a/b"},
      {"not JSON", http_reply(200, "<html>"), std::nullopt,
       "the X-Plane Web API answered something that is not JSON: "},
  };
  for (const auto& c : cases) {
    RawServer one([&](const RawRequest&) { return c.reply; });
    XPlaneWebApi client(SocketAddr::ipv4_loopback(one.port()), 2s);
    // 99 occurs in none of the replies, so getting it back proves that the cache answered.
    client.remember_id("a/b", 99);
    // A cached id answers without a request.
    auto cached = webapi::lookup_dataref(client, "a/b", client.deadline());
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, 99u);
    EXPECT_EQ(one.accepted(), 0);
    // Setting no value forgets the id, so the next lookup has to ask the server.
    client.remember_id("a/b", std::nullopt);
    auto id = webapi::lookup_dataref(client, "a/b", client.deadline());
    if (c.error.empty()) {
      ASSERT_TRUE(id) << c.name << ": " << id.error().message();
      EXPECT_EQ(*id, c.id) << c.name;
      // A found id is kept for next time. A name that was not found leaves nothing in the cache.
      EXPECT_EQ(client.cached_id("a/b"), c.id) << c.name;
    } else {
      ASSERT_FALSE(id) << c.name;
      // Only the start is compared, because the parser's own message follows the text for a body
      // that is not JSON.
      EXPECT_TRUE(id.error().message().starts_with(c.error)) << id.error().message();
    }
  }
}

TEST_F(WebApiTest, UrlEncodingKeepsDatarefNames) {
  EXPECT_EQ(webapi::url_encode("sim/flightmodel/engine[0]_x-y.z~"),
            "sim/flightmodel/engine[0]_x-y.z~");
  // The letter is two bytes in UTF-8 and each is escaped on its own, with capital hex digits. The
  // literal `%` is escaped too, or decoding would read it as the start of an escape.
  EXPECT_EQ(webapi::url_encode("a b&c=d%\xc3\xa9"), "a%20b%26c%3Dd%25%C3%A9");
}

TEST_F(WebApiTest, StaleIdIsLookedUpOnceMore) {
  fake.refs["x/y"] = {5, "3"};
  auto first = webapi::read_dataref(api, "x/y");
  ASSERT_TRUE(first && *first);
  // The outer level says whether the request worked, the inner one whether the dataref exists.
  EXPECT_EQ(**first, Value(3));

  // X-Plane restarted: the cached id 5 answers 404, the new lookup gives 6.
  fake.refs["x/y"] = {6, "4"};
  auto second = webapi::read_dataref(api, "x/y");
  ASSERT_TRUE(second && *second) << (second ? "" : second.error().message());
  EXPECT_EQ(**second, Value(4));
  EXPECT_EQ(api.cached_id("x/y"), 6u);
  // The first read is a lookup and a value. The second tries the cached 5, gets 404, looks the
  // name up again and reads 6.
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "GET /api/v2/datarefs?filter[name]=x/y", "GET /api/v2/datarefs/5/value",
                           "GET /api/v2/datarefs/5/value", "GET /api/v2/datarefs?filter[name]=x/y",
                           "GET /api/v2/datarefs/6/value"}));

  // A second 404 after the fresh lookup is final.
  fake.forced["/api/v2/datarefs/6/value"] = {404, 404};
  auto third = webapi::read_dataref(api, "x/y");
  ASSERT_FALSE(third);
  EXPECT_TRUE(third.error().is_status(404));
  EXPECT_EQ(third.error().message(), "the X-Plane Web API answered 404 to /api/v2/datarefs/6/value");
}

TEST_F(WebApiTest, UncachedIdAnswering404FailsAtOnce) {
  fake.refs["x/y"] = {5, "3"};
  fake.forced["/api/v2/datarefs/5/value"] = {404};
  auto value = webapi::read_dataref(api, "x/y");
  ASSERT_FALSE(value);
  EXPECT_TRUE(value.error().is_status(404));
  // One lookup and one value request. The id was fresh, so another lookup could not be expected to
  // help.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(WebApiTest, ValueShapes) {
  struct Case {
    std::string body;
    Value expected;
  };
  // A reply that is JSON but has no `data` member, or is no object at all, reads as null and not
  // as an error.
  const Case cases[] = {
      {R"({"data":[1,2.5]})", Value(Value::Array{Value(1), Value(2.5)})},
      {R"({"other":1})", Value()},
      {R"([1])", Value()},
  };
  for (const auto& c : cases) {
    RawServer one([&](const RawRequest&) { return http_reply(200, c.body); });
    XPlaneWebApi client(SocketAddr::ipv4_loopback(one.port()), 2s);
    auto v = webapi::get_dataref_value(client, 1, client.deadline());
    ASSERT_TRUE(v) << c.body;
    EXPECT_EQ(*v, c.expected) << c.body;
  }
}

TEST_F(WebApiTest, WritesAndCommands) {
  fake.refs["a/b"] = {1, "0"};
  // Writing to a name that does not exist succeeds with false, and no PATCH is sent.
  auto unknown = webapi::write_dataref(api, "no/such", Value(1));
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
  auto written = webapi::write_dataref(api, "a/b", Value(2.5));
  ASSERT_TRUE(written);
  EXPECT_TRUE(*written);
  EXPECT_EQ(fake.refs["a/b"].value, "2.5");
  auto log = server.requests();
  ASSERT_EQ(log.size(), 3u);  // lookup of no/such, lookup of a/b, one PATCH
  EXPECT_EQ(log[2].method, "PATCH");
  EXPECT_EQ(log[2].body, R"({"data":2.5})");

  fake.commands["c/d"] = 40;
  auto ran = webapi::activate_command(api, "c/d", 1.5);
  ASSERT_TRUE(ran && *ran);
  // The lookup of the command comes first, so the activation is the last request in the log.
  EXPECT_EQ(server.requests().back().body, R"({"duration":1.5})");
  // JSON has no NaN, so the duration is sent as null and the command still runs.
  auto nan = webapi::activate_command(api, "c/d", std::numeric_limits<double>::quiet_NaN());
  ASSERT_TRUE(nan);
  EXPECT_EQ(server.requests().back().body, R"({"duration":null})");
  auto missing = webapi::activate_command(api, "no/cmd", 0);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  // 404 twice: looked up again, and the second POST's status is the answer.
  fake.forced["/api/v2/command/40/activate"] = {404, 404};
  auto twice = webapi::activate_command(api, "c/d", 0);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(),
            "the X-Plane Web API answered 404 to /api/v2/command/40/activate");
  // 404 once: the repeat succeeds.
  fake.forced["/api/v2/command/40/activate"] = {404};
  // The single forced 404 is used up by the first POST, and the repeat gets the normal 200.
  auto once = webapi::activate_command(api, "c/d", 0);
  ASSERT_TRUE(once && *once);
}

// The result always has the given size: longer text is cut, shorter text is filled with NUL bytes.
// A character that does not fit whole is left out, so 62 letters and a 3-byte sign in 64 bytes
// give the letters and two NULs, while 61 letters and the sign fit exactly. A full field has no
// NUL at its end.
TEST(TextValueTest, EncodeCutsAtCharacterBoundaries) {
  struct Case {
    std::string text;
    std::size_t size;
    std::string bytes;
  };
  const Case cases[] = {
      {"\xc3\xa9", 1, std::string(1, '\0')},
      {"", 3, std::string(3, '\0')},
      {"ab", 4, std::string("ab\0\0", 4)},
      {std::string(70, 'h'), 64, std::string(64, 'h')},
      {std::string(62, 'h') + "\xe2\x82\xac", 64, std::string(62, 'h') + std::string(2, '\0')},
      {std::string(61, 'h') + "\xe2\x82\xac", 64, std::string(61, 'h') + "\xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    Value v = webapi::encode_text_value(c.text, c.size);
    ASSERT_TRUE(v.is_string());
    auto bytes = tdw::base64::decode(*v.as_string());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, c.bytes) << c.text;
  }
}

// The text ends at the first NUL and loses the white space around it; a byte that is not UTF-8
// becomes U+FFFD. No value means "not a text", which differs from an empty text, and it covers
// missing padding as well as values that are no string.
TEST(TextValueTest, Decode) {
  struct Case {
    Value value;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {Value(tdw::base64::encode(std::string("abc\0def", 7))), "abc"},
      {Value(tdw::base64::encode("  CL60\t")), "CL60"},
      {Value(tdw::base64::encode("")), ""},
      {Value(tdw::base64::encode("a\xff")), "a\xEF\xBF\xBD"},
      {Value("YWJj"), "abc"},
      {Value("YWJ"), std::nullopt},
      {Value("YW=="), std::nullopt},  // non-zero unused bits
      {Value(12), std::nullopt},
      {Value(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webapi::decode_text_value(c.value), c.text);
  }
}

// --- the probes ---

class FakeProcesses : public tdw::simwatch::ProcessList {
 public:
  // `calls` is optional and not owned; the counter has to outlive this object.
  explicit FakeProcesses(std::vector<std::string> names, int* calls = nullptr)
      : names_(std::move(names)), calls_(calls) {}
  std::vector<std::string> names() override {
    if (calls_ != nullptr) ++*calls_;
    return names_;
  }

 private:
  std::vector<std::string> names_;
  int* calls_;
};

// An empty setting counts as unset. The probe's name is matched with its case and checked first:
// `Closed` is refused for its name although the link `x` is bad too. An address must be numeric,
// so `localhost:8086` is refused, but `process` does not use the X-Plane address and accepts the
// same setting.
TEST(ProbeTest, BuildProbeChoosesAndRefuses) {
  struct Case {
    std::optional<std::string> probe, xplane, link;
    std::string describe;  // empty: refused
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt,
       "X-Plane Web API at 127.0.0.1:8086, then the process list", ""},
      {"", "", "", "X-Plane Web API at 127.0.0.1:8086, then the process list", ""},
      {"", "[::1]:9000", std::nullopt, "X-Plane Web API at [::1]:9000, then the process list", ""},
      {"closed", std::nullopt, std::nullopt, "fixed: Closed", ""},
      {"running", std::nullopt, std::nullopt, "fixed: Running", ""},
      {"running-then-closed", std::nullopt, std::nullopt,
       "fixed: running for 2 polls, then closed", ""},
      {"closed-then-running", std::nullopt, std::nullopt,
       "fixed: closed for 1 polls, then running", ""},
      {"process", "localhost:8086", std::nullopt, "process list", ""},
      {"closed", std::nullopt, "127.0.0.1:9100",
       "fixed: Closed with the plugin link at 127.0.0.1:9100", ""},
      {"Closed", "localhost:1", "x", "",
       "TDW_SIM_PROBE=Closed is not one of closed, running, running-then-closed, "
       "closed-then-running, process"},
      {std::nullopt, "localhost:8086", "x", "",
       "TDW_XPLANE_WEBAPI=localhost:8086 is not a socket address (host:port): "},
      {"closed", std::nullopt, "127.0.0.1", "",
       "TDW_PLUGIN_WEBAPI=127.0.0.1 is not a socket address (host:port): "},
  };
  for (const auto& c : cases) {
    auto probe = webapi::build_probe(c.probe, c.xplane, c.link);
    if (c.describe.empty()) {
      ASSERT_FALSE(probe) << c.error;
      EXPECT_TRUE(probe.error().message().starts_with(c.error)) << probe.error().message();
      // An address error goes on with the reader's description of the fault.
      if (c.error.ends_with(": ")) {
        // A message that ends at the colon would have lost the reason, so something has to follow
        // it.
        EXPECT_GT(probe.error().message().size(), c.error.size());
      }
    } else {
      ASSERT_TRUE(probe) << probe.error().message();
      EXPECT_EQ((*probe)->describe(), c.describe);
    }
  }
  auto linked = webapi::build_probe("closed", std::nullopt, "127.0.0.1:9100");
  ASSERT_TRUE(linked);
  // The plugin link gives the probe a client to talk to and has no part in the answer of `poll`,
  // which stays the scripted one.
  EXPECT_EQ((*linked)->poll(), SimState::closed());
  ASSERT_NE((*linked)->webapi(), nullptr);
  EXPECT_EQ((*linked)->webapi()->addr().to_string(), "127.0.0.1:9100");
}

TEST(ProbeTest, ScriptedProbesCountEveryCall) {
  using tdw::simwatch::FixedProbe;
  const SimState up = SimState::running_unknown(), down = SimState::closed();
  FixedProbe rtc(FixedProbe::Form::RunningThenClosed);
  std::vector<SimState> polls;
  for (int i = 0; i < 5; ++i) polls.push_back(rtc.poll());
  // Running for two calls, closed from the third on.
  EXPECT_EQ(polls, (std::vector<SimState>{up, up, down, down, down}));

  FixedProbe mixed(FixedProbe::Form::RunningThenClosed);
  // `is_running` uses up a step of the script just as `poll` does, so after it one running answer
  // is left.
  EXPECT_TRUE(mixed.is_running());
  EXPECT_EQ(mixed.poll(), up);
  EXPECT_EQ(mixed.poll(), down);
  EXPECT_FALSE(mixed.is_running());

  FixedProbe ctr(FixedProbe::Form::ClosedThenRunning);
  EXPECT_EQ(ctr.poll(), down);
  EXPECT_EQ(ctr.poll(), up);
  EXPECT_EQ(ctr.poll(), up);
}

// An answer from the API beats the process list, which counts only when there is none. The type is
// compared without regard to case and has to be `CL60`: `CL650` is another aircraft. An answer
// with a missing or empty type still proves that the simulator runs.
TEST(ProbeTest, ClassifyAndProcessNames) {
  using webapi::SimAnswer;
  struct Case {
    std::optional<SimAnswer> answer;
    bool process;
    SimState state;
  };
  const Case cases[] = {
      {std::nullopt, false, SimState::closed()},
      {std::nullopt, true, SimState::running_unknown()},
      {SimAnswer{std::nullopt, true}, false, SimState::running_unknown()},
      {SimAnswer{"", true}, false, SimState::running_unknown()},
      {SimAnswer{"cL60", true}, false, SimState::cl650(true)},
      {SimAnswer{"CL60", std::nullopt}, false, SimState::cl650(std::nullopt)},
      {SimAnswer{"CL650", false}, false, SimState::other_aircraft("CL650")},
      {SimAnswer{"B738", false}, true, SimState::other_aircraft("B738")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webapi::classify_aircraft(c.answer, c.process), c.state) << c.state.text();
  }
  for (const char* yes : {"X-Plane", "X-PLANE.EXE", "X-Plane-x86_64", "x-plane-x86_64-dbg"}) {
    EXPECT_TRUE(webapi::is_xplane_process(yes)) << yes;
  }
  // The whole name has to match, without regard to case: neither a version after a space nor a
  // letter after `.exe` is accepted.
  for (const char* no : {"X-Plane 12", "xplane", "X-Plane-x86", "", "X-Plane.exe2"}) {
    EXPECT_FALSE(webapi::is_xplane_process(no)) << no;
  }
  FakeProcesses list({"bash", "X-Plane", "X-Plane", "x-plane", "Xorg"});
  // Exact repeats are dropped and the order is kept. `x-plane` stays beside `X-Plane` because the
  // spelling differs.
  EXPECT_EQ(webapi::xplane_processes(list), (std::vector<std::string>{"X-Plane", "x-plane"}));
  EXPECT_EQ(SimState::other_aircraft("A\"B\\\n").text(),
            "OtherAircraft { icao: \"A\\\"B\\\\\\n\" }");
  EXPECT_EQ(SimState::cl650(false).text(), "Cl650 { on_ground: Some(false) }");
  EXPECT_EQ(SimState::cl650(std::nullopt).text(), "Cl650 { on_ground: None }");
}

TEST(ProbeTest, WebApiProbePolls) {
  struct Case {
    std::string name;
    std::string icao_value;     // JSON of acf_ICAO's value; empty: the lookup answers 500
    std::string ground_value;   // JSON of onground_any's value; empty: no such dataref
    std::vector<std::string> processes;
    SimState state;
    bool bad;
  };
  // Adds the JSON quotes, as the result is pasted into a reply as it stands.
  auto b64 = [](std::string s) { return "\"" + tdw::base64::encode(s) + "\""; };
  // The ground value may be a number, a boolean or an array, whose first element counts: `[0,1]`
  // means in the air. An empty array or a missing dataref leaves it unknown without making the
  // answer a bad one.
  const Case cases[] = {
      {"CL650 padded with NUL", b64(std::string("cl60\0\0\0", 7)), "1", {}, SimState::cl650(true),
       false},
      {"CL650 between spaces", b64(" Cl60 "), "[0,1]", {}, SimState::cl650(false), false},
      {"ground as empty array", b64("CL60"), "[]", {}, SimState::cl650(std::nullopt), false},
      {"ground as boolean", b64("CL60"), "true", {}, SimState::cl650(true), false},
      {"no ground dataref", b64("CL60"), "", {}, SimState::cl650(std::nullopt), false},
      {"other aircraft", b64("C172"), "1", {"X-Plane"}, SimState::other_aircraft("C172"), false},
      {"empty type", b64(""), "1", {}, SimState::running_unknown(), false},
      {"lookup answers 500", "", "1", {"X-Plane-x86_64"}, SimState::running_unknown(), true},
  };
  for (const auto& c : cases) {
    // The type has id 1 and the ground state id 2, so each value request below can be tied to its
    // name.
    RawServer server([&](const RawRequest& r) {
      if (r.target == "/api/v2/datarefs?filter[name]=sim/aircraft/view/acf_ICAO") {
        if (c.icao_value.empty()) return http_reply(500, "{}");
        return http_reply(200, R"({"data":[{"id":1,"name":"sim/aircraft/view/acf_ICAO"}]})");
      }
      if (r.target == "/api/v2/datarefs?filter[name]=sim/flightmodel/failures/onground_any") {
        if (c.ground_value.empty()) return http_reply(404, "");
        return http_reply(200,
                          R"({"data":[{"id":2,"name":"sim/flightmodel/failures/onground_any"}]})");
      }
      if (r.target == "/api/v2/datarefs/1/value") return http_reply(200, "{\"data\":" + c.icao_value + "}");
      if (r.target == "/api/v2/datarefs/2/value") return http_reply(200, "{\"data\":" + c.ground_value + "}");
      return http_reply(400, "");
    });
    // Declared before the probe, which holds a pointer to it through its process list.
    int list_calls = 0;
    auto addr = SocketAddr::ipv4_loopback(server.port());
    tdw::simwatch::WebApiProbe probe(addr, std::make_unique<FakeProcesses>(c.processes, &list_calls));
    // Polled before `describe` is asked, since the description includes the state that was found.
    EXPECT_EQ(probe.poll(), c.state) << c.name;
    if (c.bad) {
      EXPECT_EQ(probe.describe(),
                "X-Plane Web API at " + addr.to_string() + " (" + c.state.text() +
                    "; the API answered badly: the X-Plane Web API answered 500 to "
                    "/api/v2/datarefs?filter[name]=sim/aircraft/view/acf_ICAO)");
      // The 500 leaves the state to the process list, where `X-Plane-x86_64` gives running with an
      // unknown aircraft. The fault is kept for the description.
      EXPECT_EQ(list_calls, 1) << c.name;
    } else {
      EXPECT_EQ(probe.describe(),
                "X-Plane Web API at " + addr.to_string() + " (" + c.state.text() + ")");
      EXPECT_EQ(list_calls, 0) << c.name << ": the process list is read only without an answer";
    }
    // Asked last, because it may poll again and so change the count of list calls checked above.
    EXPECT_EQ(probe.is_running(), c.state.running()) << c.name;
  }
}

TEST(ProbeTest, NothingListeningFallsBackToTheProcessList) {
  // The socket is bound but not listening: its port stays taken, so no other program can answer
  // there, and a connection to it is refused. It is closed at the end, after both probes.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at 0, so the system picks a free one, which `getsockname` then reads back.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  auto addr = SocketAddr::ipv4_loopback(ntohs(sa.sin_port));
  {
    tdw::simwatch::WebApiProbe probe(addr, std::make_unique<FakeProcesses>(
                                               std::vector<std::string>{"bash"}));
    EXPECT_EQ(probe.poll(), SimState::closed());
    // A refused connection means that nobody is there; it is not recorded as a bad answer, so the
    // description has no fault in it.
    EXPECT_FALSE(probe.bad_answer().has_value());
    EXPECT_EQ(probe.describe(), "X-Plane Web API at " + addr.to_string() + " (Closed)");
  }
  {
    tdw::simwatch::WebApiProbe probe(addr, std::make_unique<FakeProcesses>(
                                               std::vector<std::string>{"X-Plane"}));
    // With the same refused port the process list alone changes the result from closed to running,
    // and the aircraft stays unknown.
    EXPECT_EQ(probe.poll(), SimState::running_unknown());
  }
  ::close(fd);
}

}  // namespace
