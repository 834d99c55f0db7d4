#pragma once

// The default simulator probe pointed at a stand-in X-Plane, with a process list the test sets,
// measuring its budgets on the test's clock.

#include <memory>
#include <string>
#include <vector>

#include "tdw/clock.hpp"
#include "tdw/simwatch/probe.hpp"
#include "tdw/standin/xplane.hpp"

namespace tdw::test {

// The running processes as the test says.
class ScriptedProcesses final : public simwatch::ProcessList {
 public:
  explicit ScriptedProcesses(std::shared_ptr<std::vector<std::string>> names)
      : names_(std::move(names)) {}
  [[nodiscard]] std::vector<std::string> names() override { return *names_; }

 private:
  std::shared_ptr<std::vector<std::string>> names_;
};

struct ProbeOfStandIn {
  // X-Plane's process, listed while it runs; empty when the test closes it.
  std::shared_ptr<std::vector<std::string>> processes =
      std::make_shared<std::vector<std::string>>();

  [[nodiscard]] std::unique_ptr<simwatch::SimProbe> make(const standin::StandInXPlane& xplane,
                                                         const Clock& clock) const {
    return std::make_unique<simwatch::WebApiProbe>(
        simwatch::SocketAddr::ipv4_loopback(xplane.port()),
        std::make_unique<ScriptedProcesses>(processes), clock);
  }
};

}  // namespace tdw::test
