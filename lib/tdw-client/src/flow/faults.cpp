/*
 * Drives requested failure changes and ground services into a running X-Plane over its web API,
 * then reads the simulator back to learn which of them took hold. `schedule_faults` loads a
 * `FaultSchedule`, and repeated calls of `apply_faults` advance it without blocking, by comparing
 * the steady clock with the times stored in it. A start writes everything and sets a check 60 s
 * later; a check that fails starts the work again, until the starts run out. Oil runs alongside as
 * its own small state machine, and the check waits for it. The report is handed out once and
 * empties the schedule.
 */
#include "tdw/flow/faults.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace tdw::flow {

namespace webapi = simwatch::webapi;
using json::Value;
using simwatch::XPlaneWebApi;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTank = "abus/CL650/modules/OILSVC/0/wires/TANK_OIL_V";
// Serves both as the level at which the tank counts as empty and as the remainder at which a side
// counts as filled, so a target of 0.04 starts no pumping.
constexpr double kEnough = 0.05;  // litres
// Counted per side and per start: `oil_step` zeroes the count when it changes sides, `start` when
// it begins again.
constexpr std::int32_t kMaxPumps = 12;
// The check after the third start reports whatever holds by then, complete or not.
constexpr std::uint32_t kMaxStarts = 3;

struct CommandService {
  std::string_view service;
  std::string_view command;
};
// Services done by a single command. `replenish_oil` is not here because it takes many steps, so
// `start` handles it apart. A name added here also needs an entry in `check_of` and
// `is_handled_service`.
constexpr CommandService kCommandServices[] = {
    {"restow_adg", "CL650/adg/restow_gnd"},
    {"service_oxygen", "CL650/oxysvc/refill_gnd"},
    {"repair_fire_protection", "CL650/firex/btl_svc_gnd"},
};

// The web-API client of one step. Once X-Plane has left a request unanswered within its budget,
// every further read, write and command of the step fails at once without a request.
class Link {
 public:
  explicit Link(const XPlaneWebApi& api) : api_(api) {}

  std::optional<Value> read(std::string_view name) {
    if (silent_) return std::nullopt;
    auto v = webapi::read_dataref_by_name(api_, name, api_.deadline());
    if (!v) {
      note(v.error());
      return std::nullopt;
    }
    return *v;
  }
  std::optional<double> number(std::string_view name) {
    auto v = read(name);
    if (!v) return std::nullopt;
    return v->as_f64();
  }
  // A failed write is not passed on to the caller; it shows up when the check reads the values
  // back.
  void write(std::string_view name, const Value& value) {
    if (silent_) return;
    auto r = webapi::write_dataref(api_, name, value);
    if (!r) note(r.error());
  }
  // True when X-Plane accepted the command.
  bool command(std::string_view name, double duration) {
    if (silent_) return false;
    auto r = webapi::activate_command(api_, name, duration);
    if (!r) {
      note(r.error());
      return false;
    }
    return *r;
  }
  [[nodiscard]] const XPlaneWebApi& api() const { return api_; }

 private:
  // Only a missing answer silences the link. An error that X-Plane did answer with fails that one
  // call, and the next ones are still sent.
  void note(const webapi::WebApiError& error) {
    if (error.no_answer() != nullptr) silent_ = true;
  }
  // Borrowed, so a `Link` must not outlive the client it was built from.
  const XPlaneWebApi& api_;
  bool silent_ = false;
};

// Fractions are cut toward zero (2.9 gives 2, -2.9 gives -2) and values out of range are clamped
// to the nearest limit.
std::optional<std::int64_t> as_whole(const Value& value) {
  if (auto i = value.as_i64()) return *i;
  auto f = value.as_f64();
  if (!f) return std::nullopt;
  // Casting NaN or an out-of-range double to an integer is undefined, so these cases are settled
  // before the cast.
  if (std::isnan(*f)) return 0;
  // The literal rounds up to 2^63 as a double, one more than the largest int64, which is why
  // equality has to be clamped too.
  if (*f >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (*f <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(*f));
}

// None when the value can't be read. It then equals neither 1 nor 0, so an unreadable failure
// counts as neither set nor cleared.
std::optional<std::int64_t> failure_value(Link& link, std::string_view suffix) {
  auto v = link.read(fmt::format("CL650/failures/{}", suffix));
  if (!v) return std::nullopt;
  return as_whole(*v);
}

// A failure with a trigger delay also counts as set while its countdown is still above zero, since
// its state need not be 1 yet.
bool is_set(Link& link, const api::FaultsPendingSet& entry) {
  if (failure_value(link, entry.path + "/state") == 1) return true;
  if (entry.trigger_delay_s > 0) {
    auto dt = failure_value(link, entry.path + "/trig_dt");
    return dt && *dt > 0;
  }
  return false;
}

bool is_cleared(Link& link, const std::string& path) {
  return failure_value(link, path + "/state") == 0;
}

void close_oil(Link& link) {
  link.write("CL650/oilsvc/master", Value(0));
  link.write("CL650/oilsvc/door", Value(0));
}

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Turns NaN, infinite and negative amounts into 0, so that the comparisons with `kEnough` in
// `start` and `oil_step` stay meaningful.
double usable_litres(double litres) { return std::isfinite(litres) && litres > 0 ? litres : 0; }

// Closes the panel on success and failure alike. A failure already noted is kept; only a new
// `start` clears it.
void finish_oil(OilJob& oil, Link& link, bool failed) {
  oil.done = true;
  oil.failed = oil.failed || failed;
  close_oil(link);
}

// The command is held for 10 s and the next look comes after 11 s, so the tank is read once the
// pumping has ended. `level_before` is what that look measures against. A refused command ends the
// whole oil job as failed.
void pump(OilJob& oil, Link& link, double level, Clock::Steady now) {
  const auto command = oil.side == 0 ? "CL650/oilsvc/replenish_down" : "CL650/oilsvc/replenish_up";
  if (link.command(command, 10)) {
    oil.phase = OilJob::Phase::pumping;
    oil.level_before = level;
    oil.pumps += 1;
    oil.next_look = now + 11s;
  } else {
    finish_oil(oil, link, true);
  }
}

// One look at the tank: credits the last pumping to its side, then pumps again, moves from side 0
// to side 1, or finishes. An unreadable or negative level ends the job as failed.
void oil_step(OilJob& oil, Link& link, Clock::Steady now) {
  auto value = link.number(kTank);
  if (!value || !std::isfinite(*value) || *value < 0) return finish_oil(oil, link, true);
  const double level = *value * 1000;
  if (oil.phase == OilJob::Phase::pumping) {
    // What left the tank is what the side received: a fall from 3.0 to 2.6 litres credits 0.4. A
    // level that rose counts as nothing instead of taking litres away.
    oil.pumped[oil.side] += std::max(oil.level_before - level, 0.0);
  }
  oil.phase = OilJob::Phase::waiting;
  // An empty tank ends the job without failure even when a target is not reached; the report
  // carries the litres really pumped.
  if (level <= kEnough) return finish_oil(oil, link, false);
  if (oil.target[oil.side] - oil.pumped[oil.side] > kEnough && oil.pumps < kMaxPumps) {
    return pump(oil, link, level, now);
  }
  if (oil.side == 1) return finish_oil(oil, link, false);
  oil.side = 1;
  oil.pumps = 0;
  if (oil.target[1] - oil.pumped[1] <= kEnough) return finish_oil(oil, link, false);
  pump(oil, link, level, now);
}

// False when the value can't be read, so a missing reading never passes a check.
bool below(Link& link, std::string_view name, double limit) {
  auto v = link.number(name);
  return v && *v < limit;
}

// Oil is judged by how its job ended, the other services by the simulator's values. A service
// whose command was refused is not read at all, because a good value would not come from this job.
ServiceChecks work_out_checks(const FaultSchedule& schedule, Link& link) {
  ServiceChecks checks;
  const OilJob& oil = schedule.oil;
  checks.oil = oil.done && !oil.failed;
  if (!contains(schedule.refused, "service_oxygen")) {
    auto press = link.number("CL650/oxygen/gauge_press");
    checks.oxygen = press && *press >= 1700;
  }
  if (!contains(schedule.refused, "repair_fire_protection")) {
    checks.fire = below(link, "abus/CL650/modules/ENG_FIRE/0/wires/BTL_1_LO_PRESS", 0.5) &&
                  below(link, "abus/CL650/modules/ENG_FIRE/0/wires/BTL_2_LO_PRESS", 0.5) &&
                  below(link, "abus/CL650/modules/ENG_FIRE/0/wires/APU_BTL_LO_PRESS", 0.5);
  }
  if (!contains(schedule.refused, "restow_adg")) {
    checks.adg = below(link, "CL650/adg/door", 0.01);
  }
  return checks;
}

// None for a name without a check. The callers turn that into true, so an unknown service counts
// as done and can't hold up the report.
std::optional<bool> check_of(const ServiceChecks& checks, std::string_view service) {
  if (service == "replenish_oil") return checks.oil;
  if (service == "service_oxygen") return checks.oxygen;
  if (service == "repair_fire_protection") return checks.fire;
  if (service == "restow_adg") return checks.adg;
  return std::nullopt;
}

// Runs for the first start and for each repeat, and writes the whole job again, including parts
// that already hold.
void start(FaultSchedule& schedule, Link& link, Clock::Steady now) {
  const api::FaultsPending& job = *schedule.pending;
  schedule.attempts += 1;
  for (const auto& entry : job.set) {
    link.write(fmt::format("CL650/failures/{}/trig_dt", entry.path),
               Value(static_cast<double>(entry.trigger_delay_s)));
    link.write(fmt::format("CL650/failures/{}/state", entry.path), Value(1));
  }
  for (const auto& path : job.clear) {
    link.write(fmt::format("CL650/failures/{}/state", path), Value(0));
  }
  for (const auto& service : job.services) {
    auto command = std::find_if(std::begin(kCommandServices), std::end(kCommandServices),
                                [&](const CommandService& c) { return c.service == service; });
    if (command != std::end(kCommandServices)) {
      // Dropped first, so that a repeat that is accepted clears the earlier refusal and one that
      // is refused again is listed once.
      std::erase(schedule.refused, service);
      if (!link.command(command->command, 0)) schedule.refused.push_back(service);
    } else if (service == "replenish_oil") {
      OilJob& oil = schedule.oil;
      // On a repeat the phase is no longer `none` and the litres already pumped are kept: with a
      // target of 0.6 and 0.4 pumped, only 0.2 remains to be pumped.
      const bool before = oil.phase != OilJob::Phase::none;
      oil.target = {usable_litres(job.oil_litres.litres[0]),
                    usable_litres(job.oil_litres.litres[1])};
      if (!before) oil.pumped = {0, 0};
      if (oil.target[0] - oil.pumped[0] > kEnough || oil.target[1] - oil.pumped[1] > kEnough) {
        link.write("CL650/oilsvc/door", Value(1));
        link.write("CL650/oilsvc/master", Value(1));
        oil.done = false;
      } else {
        oil.done = true;
      }
      // Set even when there is nothing to pump, because a phase other than `none` tells `report`
      // that oil was part of the job.
      oil.phase = OilJob::Phase::waiting;
      oil.next_look = now + 2s;
      oil.side = 0;
      oil.pumps = 0;
      oil.failed = false;
    }
  }
  schedule.start_at.reset();
  schedule.check_at = now + 60s;
}

FaultReport report(FaultSchedule& schedule, const ServiceChecks& checks, Link& link) {
  const api::FaultsPending& job = *schedule.pending;
  FaultReport out;
  if (schedule.oil.phase != OilJob::Phase::none && checks.oil) {
    out.oil_pumped_l = {api::round_litres(schedule.oil.pumped[0]),
                        api::round_litres(schedule.oil.pumped[1])};
  }
  for (const auto& entry : job.set) {
    if (is_set(link, entry)) out.set.push_back(entry.path);
  }
  for (const auto& path : job.clear) {
    if (is_cleared(link, path)) out.clear.push_back(path);
  }
  // Both lists come from the checks, so `out.refused` also holds services whose command was
  // accepted but whose check failed. `schedule.refused` has only the refused commands and stays
  // readable until the next scheduling.
  out.services = services_done(checks, job.services);
  out.refused = services_refused(checks, job.services);
  // `job` refers into `pending`, so this must come after its last use.
  schedule.pending.reset();
  schedule.oil.phase = OilJob::Phase::none;
  return out;
}

}  // namespace

bool is_handled_service(std::string_view name) noexcept {
  return name == "restow_adg" || name == "service_oxygen" || name == "repair_fire_protection" ||
         name == "replenish_oil";
}

// Replaces any job under way and starts its count afresh. An empty job only drops the pending one,
// which is enough to make `apply_faults` do nothing.
void schedule_faults(FaultSchedule& schedule, const api::FaultsPending& pending,
                     Clock::Duration delay, const Clock& clock) {
  if (pending.set.empty() && pending.clear.empty() && pending.services.empty()) {
    schedule.pending.reset();
    return;
  }
  schedule.pending = pending;
  schedule.start_at = clock.steady_now() + delay;
  schedule.check_at.reset();
  schedule.attempts = 0;
  schedule.refused.clear();
  schedule.oil.phase = OilJob::Phase::none;
}

// Returns a report only on the call whose check ends the job. Without a web API it returns before
// touching the schedule, so no start is used up.
std::optional<FaultReport> apply_faults(FaultSchedule& schedule, simwatch::SimProbe& probe,
                                        const Clock& clock) {
  if (!schedule.pending) return std::nullopt;
  const XPlaneWebApi* api = probe.webapi();
  if (api == nullptr) return std::nullopt;
  const auto now = clock.steady_now();
  Link link(*api);
  OilJob& oil = schedule.oil;
  // Goes before the check, so a check due in the same call sees the oil job's newest state.
  if (oil.phase != OilJob::Phase::none && !oil.done && now >= oil.next_look) {
    oil_step(oil, link, now);
  }
  if (schedule.check_at && now >= *schedule.check_at) {
    if (oil.phase != OilJob::Phase::none && !oil.done) {
      // Oil still being pumped puts the check off by one pumping interval, without counting as a
      // failed start.
      schedule.check_at = now + 11s;
      return std::nullopt;
    }
    schedule.check_at.reset();
    const ServiceChecks checks = work_out_checks(schedule, link);
    const api::FaultsPending& job = *schedule.pending;
    bool holds = services_all_done(checks, job.services);
    for (const auto& entry : job.set) holds = holds && is_set(link, entry);
    for (const auto& path : job.clear) holds = holds && is_cleared(link, path);
    if (holds || schedule.attempts >= kMaxStarts) return report(schedule, checks, link);
    // Due at once: the condition below starts the work again in this same call.
    schedule.start_at = now;
  }
  if (schedule.start_at && now >= *schedule.start_at) start(schedule, link, now);
  return std::nullopt;
}

void close_oil_service(const XPlaneWebApi& api) {
  Link link(api);
  close_oil(link);
}

std::optional<std::int64_t> read_failure_value(const XPlaneWebApi& api, std::string_view suffix) {
  Link link(api);
  return failure_value(link, suffix);
}

bool failure_is_set(const XPlaneWebApi& api, const api::FaultsPendingSet& entry) {
  Link link(api);
  return is_set(link, entry);
}

// True for an empty list, so a job with failures only depends on those alone.
bool services_all_done(const ServiceChecks& checks, const std::vector<std::string>& services) {
  return std::all_of(services.begin(), services.end(),
                     [&](const std::string& s) { return check_of(checks, s).value_or(true); });
}

std::vector<std::string> services_done(const ServiceChecks& checks,
                                       const std::vector<std::string>& services) {
  std::vector<std::string> out;
  for (const auto& s : services) {
    if (check_of(checks, s).value_or(true)) out.push_back(s);
  }
  return out;
}

std::vector<std::string> services_refused(const ServiceChecks& checks,
                                          const std::vector<std::string>& services) {
  std::vector<std::string> out;
  for (const auto& s : services) {
    if (!check_of(checks, s).value_or(true)) out.push_back(s);
  }
  return out;
}

// Leaves out the refused services; the request names only what took hold.
api::FaultsAppliedRequest applied_request(const FaultReport& report, std::int64_t lease_token) {
  api::FaultsAppliedRequest request;
  request.lease_token = lease_token;
  request.set = report.set;
  request.clear = report.clear;
  request.services = report.services;
  request.oil_pumped_l = report.oil_pumped_l;
  return request;
}

}  // namespace tdw::flow
