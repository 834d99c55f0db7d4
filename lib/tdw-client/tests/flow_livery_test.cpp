// The livery step of a check-out against the stand-in platform in-process: what is asked, what
// is downloaded and unpacked, and every end as an outcome.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/api_client.hpp"
#include "support/flow_platform.hpp"
#include "support/temp_dir.hpp"
#include "tdw/api/liveries.hpp"
#include "tdw/flow/livery.hpp"
#include "tdw/standin/platform.hpp"

namespace {

namespace api = tdw::api;
namespace flow = tdw::flow;
namespace stdfs = std::filesystem;
using tdw::standin::Json;

// The name the owner shares the livery under, and also the name of the folder expected below
// "liveries" after an install.
const std::string name = "Corvane Blue";

// Answers the scripted running states in turn, then the last one.
class ScriptedProbe final : public tdw::simwatch::SimProbe {
 public:
  // The list must hold at least one value: is_running() takes size() - 1, which would wrap around
  // for an empty list and read out of range.
  explicit ScriptedProbe(std::vector<bool> running) : running_(std::move(running)) {}
  bool is_running() override {
    // Past the end the last value repeats. With {false, true} the first call gives false, the
    // second true, and so does every later one.
    bool r = running_[std::min(calls_, running_.size() - 1)];
    ++calls_;
    return r;
  }
  // Does not follow the script: it says closed even while is_running() says true. Tests steer the
  // livery step through is_running().
  tdw::simwatch::SimState poll() override { return tdw::simwatch::SimState::closed(); }
  std::string describe() const override { return "scripted"; }
  const tdw::simwatch::XPlaneWebApi* webapi() const override { return nullptr; }
  std::size_t calls() const { return calls_; }

 private:
  std::vector<bool> running_;
  std::size_t calls_ = 0;
};

class Livery : public ::testing::Test {
 protected:
  // Seeds two airframes of the same owner. af-a gets a livery shared below, while af-plain stays
  // without one for the case where there is nothing to install.
  void SetUp() override {
    tdw::standin::Options options;
    options.seed = Json::parse(R"({
      "members": [{"id": "m-me", "handle": "me", "token": "tok-me"}],
      "airframes": [
        {"id": "af-a", "owner": "m-me", "name": "Painted", "visibility": "private",
         "join_policy": "closed",
         "identity": {"hs_uuid": "a1a1a1a1a1a1a1a1a1a1a1a1", "reg": "D-CTWA", "msn": 1,
                      "selcal": "", "livery": "", "isi_sn": "", "cl650_version": "1.9.3"}},
        {"id": "af-plain", "owner": "m-me", "name": "Plain", "visibility": "private",
         "join_policy": "closed",
         "identity": {"hs_uuid": "b2b2b2b2b2b2b2b2b2b2b2b2", "reg": "D-CTWB", "msn": 2,
                      "selcal": "", "livery": "", "isi_sn": "", "cl650_version": "1.9.3"}}]
    })");
    platform_ = std::make_unique<tdw::standin::Platform>(options);
    auto started = platform_->start();
    ASSERT_TRUE(started.has_value()) << started.error();
    me_ = tdw::test::client_for(platform_->url(), std::string("tok-me"));
    // The owner's files go in a folder of their own, apart from home_ and aircraft_, so nothing
    // the tests look for there is present beforehand.
    auto shared = tdw::test::share_livery(me_, "af-a", dir_.path() / "owner", name);
    ASSERT_TRUE(shared.has_value()) << shared.error().message();
    // The aircraft folder is made here but home_ is not, so the step under test has to create the
    // home and its tmp folder itself.
    stdfs::create_directories(aircraft_);
    platform_->clear_requests();
  }

  // Makes the download grant answer as given, changed by `change`.
  void inject_grant(const std::function<void(Json&)>& change) {
    // A real grant is fetched first, so the scripted answer still leads to the real zip unless
    // `change` alters it. Injections of an earlier call have to be cleared before this, or the old
    // scripted grant could come back here.
    auto grant = api::livery_download_url(me_, "af-a");
    ASSERT_TRUE(grant.has_value());
    Json body = {{"name", grant->name},
                 {"url", grant->url},
                 {"method", grant->method},
                 {"headers", Json::array()},
                 {"bytes", grant->bytes},
                 {"sha256", grant->sha256},
                 {"expires_at", grant->expires_at}};
    // "headers" has to start as an array: push_back({n, v}) then appends the pair as ["n", "v"].
    for (const auto& [n, v] : grant->headers.pairs) body["headers"].push_back({n, v});
    // Runs on the finished body and before dump(), so it can read the real values as well as
    // replace them.
    change(body);
    tdw::standin::Injection i;
    i.method = "GET";
    i.path = "/api/v1/airframes/*/livery/download-url";
    i.status = 200;
    i.body = body.dump();
    platform_->inject(i);
    // The request for the real grant above is a GET on the same path. Left in the log, it would
    // make asked() report a download the tested step did not start.
    platform_->clear_requests();
  }

  // Compares the start of "METHOD path", so "GET /o/" matches a GET of anything below /o/.
  bool asked(std::string_view prefix) const {
    for (const auto& r : platform_->requests()) {
      if ((r.method + " " + r.path).starts_with(prefix)) return true;
    }
    return false;
  }

  // Must stay above home_ and aircraft_: members are initialised in the order they are declared,
  // and both take their path from this folder.
  tdw::testing::TempDir dir_{"tdw-livery"};
  std::unique_ptr<tdw::standin::Platform> platform_;
  api::ApiClient me_;
  stdfs::path home_ = dir_.path() / "home";
  stdfs::path aircraft_ = dir_.path() / "Aircraft" / "CL650";
  // One scripted value, so X-Plane counts as not running however often it is asked.
  ScriptedProbe closed_{{false}};
};

TEST_F(Livery, DownloadedCheckedAndUnpacked) {
  tdw::test::RecordingReporter reporter;
  auto outcome = flow::install_livery(
      me_, "af-a", home_, aircraft_, false, closed_,
      reporter.transfer("a1", flow::TransferWhat::livery, flow::TransferDirection::download));
  // get() gives null when the outcome is of another kind, so the assertion comes before any field
  // is read and prints the outcome that did come.
  const auto* done = outcome.get<flow::LiveryOutcome::Installed>();
  ASSERT_NE(done, nullptr) << outcome.text();
  EXPECT_EQ(done->name, name);
  EXPECT_EQ(done->files, 2u);
  EXPECT_TRUE(stdfs::is_regular_file(aircraft_ / "liveries" / name / "livery.txt"));
  // is_empty throws for a missing folder, so this shows both that tmp was made and that the zip
  // was removed from it.
  EXPECT_TRUE(stdfs::is_empty(home_ / "tmp"));
  ASSERT_FALSE(reporter.progress().empty());
  EXPECT_EQ(reporter.progress().back().done, reporter.progress().back().total);

  // Present now: nothing is asked of the store again.
  platform_->clear_requests();
  auto again = flow::install_livery(me_, "af-a", home_, aircraft_, false, closed_);
  EXPECT_NE(again.get<flow::LiveryOutcome::Present>(), nullptr) << again.text();
  // Just the grant is ruled out. The airframe itself may still be read, since that is where the
  // livery's name comes from.
  EXPECT_FALSE(asked("GET /api/v1/airframes/af-a/livery/download-url"));
}

TEST_F(Livery, WhatIsDoneWithoutADownload) {
  // No aircraft folder and liveries not skipped: nothing is asked.
  EXPECT_NE(flow::install_livery(me_, "af-a", home_, std::nullopt, false, closed_)
                .get<flow::LiveryOutcome::None>(),
            nullptr);
  EXPECT_TRUE(platform_->requests().empty());
  // Skipped: the airframe is asked for its livery's name.
  auto left_out = flow::install_livery(me_, "af-a", home_, std::nullopt, true, closed_);
  ASSERT_NE(left_out.get<flow::LiveryOutcome::LeftOut>(), nullptr) << left_out.text();
  EXPECT_EQ(left_out.get<flow::LiveryOutcome::LeftOut>()->name, name);
  // Same arguments as above but an airframe without a livery: there is nothing to leave out, so
  // the outcome is None and not LeftOut.
  EXPECT_NE(flow::install_livery(me_, "af-plain", home_, std::nullopt, true, closed_)
                .get<flow::LiveryOutcome::None>(),
            nullptr);
  // Something of that name already there, a folder or a file: left as it is.
  stdfs::create_directories(aircraft_ / "liveries");
  // The parent folder has to be made first, because an ofstream does not create folders and would
  // fail without a word.
  std::ofstream(aircraft_ / "liveries" / name) << "not a folder";
  platform_->clear_requests();
  EXPECT_NE(flow::install_livery(me_, "af-a", home_, aircraft_, false, closed_)
                .get<flow::LiveryOutcome::Present>(),
            nullptr);
  EXPECT_FALSE(asked("GET /api/v1/airframes/af-a/livery/download-url"));
}

TEST_F(Livery, EveryFailureIsAnOutcome) {
  // The airframe cannot be read: failed without a name.
  auto stranger = tdw::test::client_for(platform_->url(), std::string("nobody"));
  // The token belongs to no seeded member, so reading the airframe already fails. The livery's
  // name is not known at that point, hence the missing name below.
  auto unread = flow::install_livery(stranger, "af-a", home_, aircraft_, false, closed_);
  const auto* failed = unread.get<flow::LiveryOutcome::Failed>();
  ASSERT_NE(failed, nullptr) << unread.text();
  EXPECT_FALSE(failed->name.has_value());
  EXPECT_TRUE(failed->error.starts_with("not signed in: ")) << failed->error;

  // X-Plane runs the CL650: blocked, nothing downloaded.
  ScriptedProbe running({true});
  EXPECT_NE(flow::install_livery(me_, "af-a", home_, aircraft_, false, running)
                .get<flow::LiveryOutcome::Blocked>(),
            nullptr);
  // Started during the download: blocked, and the zip is gone.
  ScriptedProbe started({false, true});
  // The first question, before the download, is answered with false and the second with true. The
  // zip has been fetched by then but must not be unpacked.
  EXPECT_NE(flow::install_livery(me_, "af-a", home_, aircraft_, false, started)
                .get<flow::LiveryOutcome::Blocked>(),
            nullptr);
  // Exactly two questions: one fewer would mean that a start during the download goes unnoticed.
  EXPECT_EQ(started.calls(), 2u);
  EXPECT_TRUE(stdfs::is_empty(home_ / "tmp"));
  EXPECT_FALSE(stdfs::exists(aircraft_ / "liveries" / name));

  // A companion home where tmp cannot be made.
  const stdfs::path blocked_home = dir_.path() / "file-home";
  // A regular file takes the place of the home folder, so making tmp below it fails with ENOTDIR.
  // The airframe has been read by then, so this failure does carry the livery's name.
  std::ofstream(blocked_home) << "x";
  auto no_tmp = flow::install_livery(me_, "af-a", blocked_home, aircraft_, false, closed_);
  ASSERT_NE(no_tmp.get<flow::LiveryOutcome::Failed>(), nullptr) << no_tmp.text();
  EXPECT_EQ(no_tmp.get<flow::LiveryOutcome::Failed>()->name, name);
  EXPECT_EQ(no_tmp.get<flow::LiveryOutcome::Failed>()->error, tdw::os_error_text(ENOTDIR));
}

TEST_F(Livery, TheHashIsComparedLetterCaseAside) {
  std::string real;
  inject_grant([&](Json& g) {
    // Kept before it is overwritten; the mismatch text further down must quote this computed hash
    // in its original lower case.
    real = g["sha256"];
    std::string upper = real;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    g["sha256"] = upper;
  });
  auto upper = flow::install_livery(me_, "af-a", home_, aircraft_, false, closed_);
  EXPECT_NE(upper.get<flow::LiveryOutcome::Installed>(), nullptr) << upper.text();

  // Without this the second install would find the folder of the first, end as Present and not
  // compare a hash.
  stdfs::remove_all(aircraft_ / "liveries");
  // Drops the upper-case grant, so that inject_grant gets a real one from the platform again.
  platform_->clear_injections();
  inject_grant([&](Json& g) { g["sha256"] = std::string(64, 'e'); });
  auto wrong = flow::install_livery(me_, "af-a", home_, aircraft_, false, closed_);
  const auto* failed = wrong.get<flow::LiveryOutcome::Failed>();
  ASSERT_NE(failed, nullptr) << wrong.text();
  EXPECT_EQ(failed->name, name);
  EXPECT_EQ(failed->error,
            "the livery's hash is " + real + ", not the announced " + std::string(64, 'e'));
  EXPECT_FALSE(stdfs::exists(aircraft_ / "liveries" / name));
  EXPECT_TRUE(stdfs::is_empty(home_ / "tmp"));
}

TEST_F(Livery, NamesFromThePlatformAreOnePathComponent) {
  // The length 4 keeps the zero byte in the last name. Built from the literal alone, the string
  // would end at "nul" and test an ordinary name.
  for (const std::string& bad :
       std::vector<std::string>{"../escape", "a/b", "..", std::string("nul\0", 4)}) {
    platform_->clear_requests();
    // Called directly with the name as an argument, so no airframe has to be read and a refused
    // name leaves the request log empty.
    auto answer = flow::download_livery(me_, {}, "af-a", home_, aircraft_, closed_, bad);
    ASSERT_FALSE(answer.has_value()) << bad;
    const auto* refused = answer.error().get<flow::FlowError::Livery>();
    ASSERT_NE(refused, nullptr) << answer.error().message();
    EXPECT_EQ(refused->error.kind, tdw::livery::LiveryError::Kind::BadName);
    EXPECT_TRUE(platform_->requests().empty());
  }
  // A platform id that is no file name never names the temporary file.
  inject_grant([](Json&) {});
  auto answer = flow::download_livery(me_, {}, "x/y", home_, aircraft_, closed_, name);
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().get<flow::FlowError::Livery>(), nullptr) << answer.error().message();
  // The id is refused before tmp is made, so neither a folder nor a file is left behind.
  EXPECT_FALSE(stdfs::exists(home_ / "tmp"));
  EXPECT_FALSE(asked("GET /o/"));
}

TEST(LiveryNames, TemporaryFileAndDigest) {
  const std::string pid = std::to_string(::getpid());
  // The first 16 bytes of the hash go into the file name, so 64 times "a" shrinks to 16. The
  // process id keeps two running processes apart.
  EXPECT_EQ(flow::livery_temp_file("/h", "af-1", std::string(64, 'a')),
            stdfs::path("/h/tmp/livery-af-1-aaaaaaaaaaaaaaaa-" + pid + ".zip"));
  // Ten characters are fewer than 16, so the hash is used whole.
  EXPECT_EQ(flow::livery_temp_file("/h", "af-1", "0123456789"),
            stdfs::path("/h/tmp/livery-af-1-0123456789-" + pid + ".zip"));
  // Byte 16 inside a character: the whole text.
  const std::string split = std::string(15, 'a') + "\xC3\xA9" + "b";
  // The two bytes of é sit at offsets 15 and 16, so a cut after 16 bytes would leave half a
  // character. All 18 bytes are kept instead.
  EXPECT_EQ(flow::livery_temp_file("/h", "af-1", split),
            stdfs::path("/h/tmp/livery-af-1-" + split + "-" + pid + ".zip"));
  std::string hex = "x";
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  // Appends to what the string already holds, so the "x" stays in front. 0x00 and 0x0f show that
  // leading zeros are kept: "00", "0f".
  flow::hex_digest(hex, bytes);
  EXPECT_EQ(hex, "x000fa0ff");
}

}  // namespace
