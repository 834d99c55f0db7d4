// The fault and service job on the stand-in CL650, tick by tick under the fake clock.
#include "tdw/flow/faults.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/sim_probe.hpp"
#include "tdw/standin/xplane.hpp"

namespace tdw::flow {
namespace {

using namespace std::chrono_literals;
using standin::StandInXPlane;
using standin::XPlaneAction;

struct FaultsTest : ::testing::Test {
  FakeClock clock;
  StandInXPlane xplane;
  test::ProbeOfStandIn probes;
  // Built from the three members above, so it must stay declared after them: members are
  // initialised in declaration order.
  std::unique_ptr<simwatch::SimProbe> probe = probes.make(xplane, clock);
  FaultSchedule schedule;

  // Ticks of 5 s until the job reports (at most an hour).
  std::optional<FaultReport> run(const api::FaultsPending& pending) {
    schedule_faults(schedule, pending, 20s, clock);
    for (int tick = 0; tick < 720; ++tick) {
      clock.advance(5s);
      // The first report ends the run; an empty result means that 720 ticks of 5 s passed without
      // one.
      if (auto r = apply_faults(schedule, *probe, clock)) return r;
    }
    return std::nullopt;
  }
  std::size_t activations(const std::string& command) const {
    auto all = xplane.actions();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const XPlaneAction& a) {
          return a.kind == XPlaneAction::Kind::Activate && a.name == command;
        }));
  }
  // The last value written to a dataref.
  nlohmann::json last_write(const std::string& name) const {
    // Stays null when the dataref was never written, so comparing the result with 0 also proves
    // that a write took place.
    nlohmann::json out;
    for (const auto& a : xplane.actions()) {
      if (a.kind == XPlaneAction::Kind::Write && a.name == name) out = a.value;
    }
    return out;
  }
};

api::FaultsPending services(std::vector<std::string> names, std::array<double, 2> oil = {0, 0}) {
  api::FaultsPending p;
  p.services = std::move(names);
  p.oil_litres.litres = oil;
  return p;
}

TEST_F(FaultsTest, DoesEverythingOnTheCl650AndChecksItAMinuteLater) {
  xplane.set_oil_tank(10);
  xplane.set_litres_per_pump(0.2);
  api::FaultsPending job = services({"replenish_oil", "service_oxygen", "repair_fire_protection",
                                     "restow_adg", "repair_avionics"},
                                    {0.5, 0.3});
  job.set = {{"eng/1/fire", 0}, {"hyd/sys_b/pump", 300}};
  job.clear = {"elec/gen_1"};
  xplane.set("CL650/failures/elec/gen_1/state", 1);  // defined on its first lookup otherwise
  const auto started = clock.steady_now();

  auto report = run(job);
  ASSERT_TRUE(report);
  // Side 0: three pumps (0.2, 0.4, 0.6); side 1: two (0.2, 0.4); one start. The check due 60 s
  // after the start waits 11 s at a time while the oil still pumps (looks fall on 5 s ticks).
  EXPECT_EQ(report->oil_pumped_l, (std::array<double, 2>{0.6, 0.4}));
  // Summing 0.2 three times in doubles gives slightly more than 0.6, hence the tolerance here; the
  // report is compared exactly above, so it cannot hold that raw sum.
  EXPECT_NEAR(xplane.oil_delivered()[0], 0.6, 1e-9);
  EXPECT_NEAR(xplane.oil_delivered()[1], 0.4, 1e-9);
  EXPECT_EQ(activations("CL650/oilsvc/replenish_down"), 3u);
  EXPECT_EQ(activations("CL650/oilsvc/replenish_up"), 2u);
  EXPECT_EQ(activations("CL650/oxysvc/refill_gnd"), 1u);
  // The start falls at 20 s and its check at 80 s; two waits of 11 s are each noticed at the next
  // tick, at 95 s and 110 s.
  EXPECT_EQ(clock.steady_now() - started, 110s);
  EXPECT_EQ(report->set, (std::vector<std::string>{"eng/1/fire", "hyd/sys_b/pump"}));
  EXPECT_EQ(report->clear, std::vector<std::string>{"elec/gen_1"});
  EXPECT_EQ(report->services, job.services);  // the unhandled one is passed on as done
  EXPECT_TRUE(report->refused.empty());
  EXPECT_EQ(xplane.get("CL650/failures/hyd/sys_b/pump/trig_dt"), 300.0);
  // The comparison above would also accept an integer 300, so the type written is checked
  // separately.
  EXPECT_TRUE(last_write("CL650/failures/hyd/sys_b/pump/trig_dt").is_number_float());
  EXPECT_EQ(last_write("CL650/oilsvc/door"), 0);  // the service is closed again
  EXPECT_EQ(last_write("CL650/oilsvc/master"), 0);
  EXPECT_FALSE(schedule.pending);

  auto request = applied_request(*report, 41);
  EXPECT_EQ(request.lease_token, 41);
  EXPECT_EQ(request.services, report->services);
}

TEST_F(FaultsTest, RefusalsAndFailedChecks) {
  struct Case {
    const char* what;
    std::function<void(StandInXPlane&)> script;
    api::FaultsPending job;
    std::vector<std::string> refused;
    // Zero means the count is not checked. In the ADG case the oxygen is not refused, yet it is
    // activated three times: one failing service repeats the start for the others too.
    std::size_t starts;  // activations of the oxygen refill
    std::array<double, 2> oil;
  };
  const Case cases[] = {
      {"oxygen that never takes: three starts",
       [](StandInXPlane& x) { x.set_command_takes("CL650/oxysvc/refill_gnd", false); },
       services({"service_oxygen"}),
       {"service_oxygen"},
       3,
       {0, 0}},
      {"an ADG command X-Plane does not have",
       [](StandInXPlane& x) { x.remove_command("CL650/adg/restow_gnd"); },
       services({"restow_adg", "service_oxygen"}),
       {"restow_adg"},
       3,
       {0, 0}},
      {"oxygen at 1699.9 psi",
       [](StandInXPlane& x) {
         x.set_command_takes("CL650/oxysvc/refill_gnd", false);
         // With the refill having no effect the gauge stays here, and even this reading does not
         // pass the check.
         x.set("CL650/oxygen/gauge_press", 1699.9);
       },
       services({"service_oxygen"}),
       {"service_oxygen"},
       3,
       {0, 0}},
      {"a tank that cannot be read",
       [](StandInXPlane& x) {
         x.set_dataref_status("abus/CL650/modules/OILSVC/0/wires/TANK_OIL_V", 500);
       },
       services({"replenish_oil"}, {1, 1}),
       {"replenish_oil"},
       0,
       {0, 0}},
      {"an empty tank ends the job as done",
       [](StandInXPlane& x) {
         // Two pumps take 0.25 of the 0.3 litres, and the 0.05 left is less than a third pump
         // needs. The 1 litre target is missed without a refusal.
         x.set_oil_tank(0.3);
         x.set_litres_per_pump(0.125);
       },
       services({"replenish_oil"}, {1, 0}),
       {},
       0,
       {0.25, 0}},
      {"targets too small to pump",
       [](StandInXPlane&) {},
       services({"replenish_oil"}, {0.05, -3}),
       {},
       0,
       {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own simulator and schedule; the shared clock does no harm because the
    // delay counts from the scheduling.
    StandInXPlane x;
    c.script(x);
    auto p = probes.make(x, clock);
    FaultSchedule s;
    schedule_faults(s, c.job, 20s, clock);
    std::optional<FaultReport> report;
    for (int tick = 0; tick < 720 && !report; ++tick) {
      clock.advance(5s);
      report = apply_faults(s, *p, clock);
    }
    ASSERT_TRUE(report);
    EXPECT_EQ(report->refused, c.refused);
    EXPECT_EQ(report->oil_pumped_l, c.oil);
    std::size_t refills = 0;
    for (const auto& a : x.actions()) refills += a.name == "CL650/oxysvc/refill_gnd" ? 1 : 0;
    if (c.starts != 0) {
      EXPECT_EQ(refills, c.starts);
    }
  }
}

TEST_F(FaultsTest, OilAloneIsNoJobAndAnArmedTriggerCountsAsSet) {
  // Oil targets count only along with the replenish_oil service, so nothing becomes pending.
  schedule_faults(schedule, services({}, {2, 2}), 20s, clock);
  EXPECT_FALSE(schedule.pending);

  // The CL650 keeps state 0 until the trigger fires; trig_dt above 0 says it is armed.
  xplane.set("CL650/failures/hyd/sys_b/trig_dt", 300.0);
  xplane.set("CL650/failures/hyd/sys_b/state", 0);
  EXPECT_TRUE(failure_is_set(*probe->webapi(), {"hyd/sys_b", 300}));
  EXPECT_FALSE(failure_is_set(*probe->webapi(), {"hyd/sys_b", 0}));
  // The fraction is cut off: rounding would give 2.
  xplane.set("CL650/failures/hyd/sys_b/state", 1.9);
  EXPECT_EQ(read_failure_value(*probe->webapi(), "hyd/sys_b/state"), 1);
}

TEST_F(FaultsTest, WaitsWithoutAClientAndForAFrozenXPlane) {
  simwatch::FixedProbe closed(simwatch::FixedProbe::Form::Closed);
  // With no delay the job is due at once, so only the missing client holds it back, and no attempt
  // is used up.
  schedule_faults(schedule, services({"service_oxygen"}), 0s, clock);
  EXPECT_FALSE(apply_faults(schedule, closed, clock));
  EXPECT_EQ(schedule.attempts, 0u);

  // A frozen X-Plane: the start's writes and commands stop at the first unanswered one.
  api::FaultsPending job = services({"service_oxygen", "restow_adg"});
  job.set = {{"a", 0}, {"b", 0}};
  schedule_faults(schedule, job, 0s, clock);
  xplane.set_mode(StandInXPlane::Mode::Silent);
  // Empties the log so that the count below covers this one start alone.
  xplane.clear_log();
  EXPECT_FALSE(apply_faults(schedule, *probe, clock));
  xplane.set_mode(StandInXPlane::Mode::Normal);
  // Two failures and two services were due, but the first unanswered request ends the start, which
  // still counts as an attempt and notes both services as refused.
  EXPECT_EQ(xplane.requests().size(), 1u);
  EXPECT_EQ(schedule.attempts, 1u);
  EXPECT_EQ(schedule.refused, (std::vector<std::string>{"service_oxygen", "restow_adg"}));
}

}  // namespace
}  // namespace tdw::flow
