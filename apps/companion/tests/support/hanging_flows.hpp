// A fly session whose first platform request does not come back while the platform hangs: it
// winds down only once that request has ended, whatever the stop flag says. Signed in to the
// platform at `url` with a fixed token.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "session.hpp"
#include "tdw/api/account.hpp"
#include "tdw/simwatch/probe.hpp"

namespace tdw::test {

class HangingFlows final : public session::Flows {
 public:
  explicit HangingFlows(std::string url) : url_(std::move(url)) {}
  Result<api::ApiClient> signed_in_client(const app::AppState&) override {
    auto client = api::new_client(url_, "tok-me");
    if (!client) return fail(client.error().message());
    return std::move(*client);
  }
  Result<std::unique_ptr<simwatch::SimProbe>> probe() override {
    return std::make_unique<simwatch::FixedProbe>(simwatch::FixedProbe::Form::Closed);
  }
  std::expected<session::FlyReturn, flow::FlowError> fly_session(
      session::FlyRequest& r, simwatch::SimProbe&, session::SessionReporter&) override {
    (void)api::get_me(r.client);
    return std::unexpected(flow::FlowError(flow::FlowError::Stopped{r.reg}));
  }
  std::expected<session::WatchResult, flow::FlowError> watch(session::WatchRequest&,
                                                             simwatch::SimProbe&,
                                                             session::WatchReporter&) override {
    return std::unexpected(flow::FlowError(flow::FlowError::Stopped{""}));
  }

 private:
  std::string url_;
};

}  // namespace tdw::test
