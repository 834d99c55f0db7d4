/*
 * Decides whether the simulator is running and, where possible, which aircraft is loaded.
 * build_probe() turns text settings into one SimProbe, and probe_from_env() takes those settings
 * from the environment. The web probe asks the API for two datarefs and looks at process names
 * only when that fails; the process probe uses names alone, and the fixed probe plays a set
 * sequence. A plugin link can be wrapped around whichever probe was chosen. Some probes keep state
 * between polls, so the number and order of calls can change what they report.
 */
#include "tdw/simwatch/probe.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "tdw/ascii.hpp"
#include "tdw/utf8.hpp"

namespace tdw::simwatch {

namespace {

// The ICAO text as a quoted, escaped string.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    // Through unsigned char, bytes from 0x80 up are not taken for negative and thus for control
    // characters, so UTF-8 text passes unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace

std::string SimState::text() const {
  switch (kind_) {
    case Kind::Closed: return "Closed";
    case Kind::RunningUnknown: return "RunningUnknown";
    case Kind::OtherAircraft: return fmt::format("OtherAircraft {{ icao: {} }}", debug_quoted(icao_));
    case Kind::Cl650:
      // on_ground_ has three states, and an unknown one prints as None rather than as false.
      return fmt::format("Cl650 {{ on_ground: {} }}",
                         !on_ground_ ? "None" : *on_ground_ ? "Some(true)" : "Some(false)");
  }
  return "Closed";
}

// Processes are the entries of /proc whose names are all digits. The error-code overloads do not
// throw: if /proc cannot be opened the list is empty, and an error while iterating ends it early.
std::vector<std::string> ProcProcessList::names() {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
          return c >= '0' && c <= '9';
        })) {
      continue;
    }
    // A process may exit between the listing and this read; it is then left out. The kernel cuts
    // the name in comm to 15 characters, which matters when matching it.
    std::ifstream in(it->path() / "comm");
    std::string comm;
    if (in && std::getline(in, comm)) out.push_back(comm);
  }
  return out;
}

namespace webapi {

// Both reads share one deadline, so the second gets only what the first left over. A failed read
// fails the whole call, while a dataref without a value just leaves its field empty.
WebResult<SimAnswer> read_sim_datarefs(const XPlaneWebApi& api) {
  const Deadline deadline = api.deadline();
  SimAnswer answer;
  auto icao = read_dataref_by_name(api, "sim/aircraft/view/acf_ICAO", deadline);
  if (!icao) return std::unexpected(std::move(icao.error()));
  if (*icao) answer.icao = decode_text_value(**icao);
  auto ground = read_dataref_by_name(api, "sim/flightmodel/failures/onground_any", deadline);
  if (!ground) return std::unexpected(std::move(ground.error()));
  if (*ground) {
    const Value& v = **ground;
    // The value may come as a boolean, a number or an array, of which the first element counts.
    // Any number but 0 means on the ground. Other forms, including an empty array, leave on_ground
    // unknown.
    if (auto b = v.as_bool()) {
      answer.on_ground = *b;
    } else if (auto n = v.as_f64()) {
      answer.on_ground = *n != 0;
    } else if (const auto* a = v.as_array(); a != nullptr && !a->empty()) {
      if (auto first = a->front().as_f64()) answer.on_ground = *first != 0;
    }
  }
  return answer;
}

// With an answer, process_running is not looked at, since the API itself shows that the simulator
// runs. Without one, the process is the only evidence and the aircraft stays unknown.
SimState classify_aircraft(const std::optional<SimAnswer>& answer, bool process_running) {
  if (!answer) return process_running ? SimState::running_unknown() : SimState::closed();
  if (!answer->icao || answer->icao->empty()) return SimState::running_unknown();
  const std::string& icao = *answer->icao;
  // Letter case is ignored, so "CL60" and "cl60" both match. Any other text is kept exactly as
  // read.
  if (ascii::iequals(icao, "cl60")) return SimState::cl650(answer->on_ground);
  return SimState::other_aircraft(icao);
}

// The prefix "x-plane-x86_64" has 14 characters and so fits within the 15 of a Linux process name.
// Longer names that begin with it match too.
bool is_xplane_process(std::string_view name) {
  const std::string folded = ascii::lower(name);
  return folded == "x-plane" || folded == "x-plane.exe" ||
         (folded.size() >= 14 && folded.starts_with("x-plane-x86_64"));
}

std::vector<std::string> xplane_processes(ProcessList& list) {
  std::vector<std::string> out;
  for (auto& name : list.names()) {
    if (is_xplane_process(name)) out.push_back(std::move(name));
  }
  // std::unique removes only neighbouring duplicates, so the names must be sorted first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace webapi

WebApiProbe::WebApiProbe(SocketAddr addr, std::unique_ptr<ProcessList> processes,
                         const Clock& clock)
    : processes_(std::move(processes)), api_(std::move(addr), webapi::kProbeBudget, clock) {}

// The process list is read only after the API failed. The result is stored for describe(), which
// does no polling of its own.
SimState WebApiProbe::poll() {
  auto answer = webapi::read_sim_datarefs(api_);
  SimState state = SimState::closed();
  if (answer) {
    bad_answer_.reset();
    // The false has no effect here, because an answer is present.
    state = webapi::classify_aircraft(*answer, false);
  } else {
    if (answer.error().no_answer() != nullptr) {
      // Silence is what a closed simulator looks like, so it is not recorded as a bad answer. Only
      // a reply with an error status or unreadable content is, and any later poll without one
      // clears it.
      bad_answer_.reset();
    } else {
      bad_answer_ = webapi::format_error(answer.error());
    }
    state = webapi::classify_aircraft(std::nullopt, !webapi::xplane_processes(*processes_).empty());
  }
  last_state_ = state;
  return state;
}

// Costs a full poll with its network requests, and updates what describe() shows.
bool WebApiProbe::is_running() { return poll().running(); }

// Reports the last poll: before the first one only the method is named, and a bad answer is added
// only if that poll met one.
std::string WebApiProbe::describe() const {
  const std::string addr = api_.addr().to_string();
  if (!last_state_) return fmt::format("X-Plane Web API at {}, then the process list", addr);
  if (!bad_answer_) return fmt::format("X-Plane Web API at {} ({})", addr, last_state_->text());
  return fmt::format("X-Plane Web API at {} ({}; the API answered badly: {})", addr,
                     last_state_->text(), *bad_answer_);
}

ProcessProbe::ProcessProbe(std::unique_ptr<ProcessList> processes)
    : processes_(std::move(processes)) {}

bool ProcessProbe::is_running() { return !webapi::xplane_processes(*processes_).empty(); }

// Process names tell nothing about the aircraft, so running_unknown is the most this probe can
// report.
SimState ProcessProbe::poll() {
  return is_running() ? SimState::running_unknown() : SimState::closed();
}

// With a limit of 2, RunningThenClosed gives running, running, closed and stays closed. With 1,
// ClosedThenRunning gives closed once, then running.
FixedProbe::FixedProbe(Form form) : form_(form) {
  if (form == Form::RunningThenClosed) limit_ = 2;
  if (form == Form::ClosedThenRunning) limit_ = 1;
}

// Each call moves the sequence on, whether it came from is_running() or poll(), so asking both
// uses up two steps.
bool FixedProbe::next() {
  switch (form_) {
    case Form::Closed: return false;
    case Form::Running: return true;
    case Form::RunningThenClosed:
      // Stops at the maximum, because wrapping to 0 would start the sequence over.
      if (polls_ < UINT32_MAX) ++polls_;
      return polls_ <= limit_;
    case Form::ClosedThenRunning:
      if (polls_ < UINT32_MAX) ++polls_;
      return polls_ > limit_;
  }
  return false;
}

bool FixedProbe::is_running() { return next(); }

SimState FixedProbe::poll() { return next() ? SimState::running_unknown() : SimState::closed(); }

std::string FixedProbe::describe() const {
  switch (form_) {
    case Form::Closed: return "fixed: Closed";
    case Form::Running: return "fixed: Running";
    case Form::RunningThenClosed:
      return fmt::format("fixed: running for {} polls, then closed", limit_);
    case Form::ClosedThenRunning:
      return fmt::format("fixed: closed for {} polls, then running", limit_);
  }
  return "fixed";
}

// Takes ownership of the inner probe and gives the link its own API client with the probe budget.
PluginLinkProbe::PluginLinkProbe(std::unique_ptr<SimProbe> inner, SocketAddr link,
                                 const Clock& clock)
    : inner_(std::move(inner)), link_(std::move(link), webapi::kProbeBudget, clock) {}

std::string PluginLinkProbe::describe() const {
  return fmt::format("{} with the plugin link at {}", inner_->describe(),
                     link_.addr().to_string());
}

namespace webapi {

// An empty setting counts as absent. xplane_webapi is read only when no probe is named, so a
// faulty address there goes unnoticed beside "process". The plugin address is checked for each
// choice.
Result<std::unique_ptr<SimProbe>> build_probe(const std::optional<std::string>& probe,
                                              const std::optional<std::string>& xplane_webapi,
                                              const std::optional<std::string>& plugin_webapi,
                                              const Clock& clock) {
  std::unique_ptr<SimProbe> chosen;
  if (!probe || probe->empty()) {
    // The default is port 8086 on this machine, replaced only by an address that parses.
    SocketAddr addr = SocketAddr::ipv4_loopback(8086);
    if (xplane_webapi && !xplane_webapi->empty()) {
      auto parsed = SocketAddr::parse(*xplane_webapi);
      if (!parsed) {
        return fail(fmt::format("TDW_XPLANE_WEBAPI={} is not a socket address (host:port): {}",
                                *xplane_webapi, parsed.error().message()));
      }
      addr = *parsed;
    }
    chosen = std::make_unique<WebApiProbe>(addr, std::make_unique<ProcProcessList>(), clock);
  } else if (*probe == "closed") {
    chosen = std::make_unique<FixedProbe>(FixedProbe::Form::Closed);
  } else if (*probe == "running") {
    chosen = std::make_unique<FixedProbe>(FixedProbe::Form::Running);
  } else if (*probe == "running-then-closed") {
    chosen = std::make_unique<FixedProbe>(FixedProbe::Form::RunningThenClosed);
  } else if (*probe == "closed-then-running") {
    chosen = std::make_unique<FixedProbe>(FixedProbe::Form::ClosedThenRunning);
  } else if (*probe == "process") {
    chosen = std::make_unique<ProcessProbe>(std::make_unique<ProcProcessList>());
  } else {
    return fail(fmt::format(
        "TDW_SIM_PROBE={} is not one of closed, running, running-then-closed, "
        "closed-then-running, process",
        *probe));
  }
  if (plugin_webapi && !plugin_webapi->empty()) {
    auto link = SocketAddr::parse(*plugin_webapi);
    if (!link) {
      return fail(fmt::format("TDW_PLUGIN_WEBAPI={} is not a socket address (host:port): {}",
                              *plugin_webapi, link.error().message()));
    }
    // The chosen probe moves into the wrapper, which then takes its place in `chosen`.
    chosen = std::make_unique<PluginLinkProbe>(std::move(chosen), *link, clock);
  }
  return chosen;
}

namespace {

// A value that is not valid UTF-8 counts as unset. The text is copied because a later change to
// the environment may overwrite what getenv() points to.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!utf8::is_valid(text)) return std::nullopt;
  return text;
}

}  // namespace

// The environment is read once, during this call; later changes do not affect the probe returned.
Result<std::unique_ptr<SimProbe>> probe_from_env(const Clock& clock) {
  return build_probe(env("TDW_SIM_PROBE"), env("TDW_XPLANE_WEBAPI"), env("TDW_PLUGIN_WEBAPI"),
                     clock);
}

}  // namespace webapi
}  // namespace tdw::simwatch
