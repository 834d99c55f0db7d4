// A whole trip through the platform, made only of the client's calls, against the stand-in
// platform running as its own program: sign in, find the airframe, lease it, keep the lease
// alive, upload a package, commit it, read the version back, download it, hand the airframe back.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/standin_program.hpp"
#include "support/temp_dir.hpp"
#include "tdw/api/account.hpp"
#include "tdw/api/airframes.hpp"
#include "tdw/api/http.hpp"
#include "tdw/api/leases.hpp"
#include "tdw/api/storage.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/auth/login.hpp"
#include "tdw/json.hpp"
#include "tdw/sha256.hpp"

namespace {

namespace api = tdw::api;

constexpr std::string_view seed = R"({
  "members": [{"id": "m-rt", "handle": "roundtrip", "name": "Round Trip"}],
  "airframes": [{
    "id": "af-rt",
    "identity": {"hs_uuid": "00112233445566778899aabb", "reg": "C-GRTP", "msn": 6042,
                 "selcal": "", "livery": "", "cl650_version": "1.8.2"},
    "name": "Round trip", "visibility": "private", "join_policy": "closed", "owner": "m-rt"
  }]
})";

struct LoginCode {
  std::string code;
};
constexpr auto json_record(tdw::json::tag_t<LoginCode>) {
  return tdw::json::record<LoginCode>("LoginCode", tdw::json::field("code", &LoginCode::code));
}

// What the browser hands back after the member signs in for this challenge.
std::string browser_sign_in(const std::string& base_url, const std::string& challenge) {
  auto http = api::HttpClient::create("round-trip-test", std::chrono::seconds(10));
  if (!http) return {};
  api::HttpRequest request;
  request.method = "POST";
  request.url = base_url + "/__control/login";
  request.headers = {{"content-type", "application/json"}};
  request.body = R"({"member":"m-rt","code_challenge":")" + challenge + "\"}";
  auto answer = (*http)->perform(request);
  if (!answer || answer->status != 200) return {};
  auto code = tdw::json::read<LoginCode>(answer->body);
  return code ? code->code : std::string();
}

// Bytes that are not all alike, long enough to go up in several chunks.
std::vector<std::uint8_t> package_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return bytes;
}

TEST(RoundTrip, SignInLeaseUploadCommitDownloadRelease) {
  tdw::testing::TempDir dir("round-trip");
  const auto seed_file = dir.path() / "seed.json";
  std::ofstream(seed_file) << seed;
  tdw::test::StandInProgram platform(seed_file);
  ASSERT_TRUE(platform.url().starts_with("http://127.0.0.1:")) << platform.url();

  // Sign in: the code the browser hands back is exchanged with the verifier for a token.
  auto verifier = tdw::auth::new_verifier();
  ASSERT_TRUE(verifier) << verifier.error().message();
  const std::string code = browser_sign_in(platform.url(), tdw::auth::challenge_for(*verifier));
  ASSERT_TRUE(tdw::auth::is_login_code(code)) << code;
  auto anonymous = api::new_client(platform.url(), std::nullopt);
  ASSERT_TRUE(anonymous) << anonymous.error().message();
  auto wrong = api::exchange_code(*anonymous, {code, std::string(43, 'A')});
  ASSERT_FALSE(wrong) << "a code must not serve a verifier other than its own";
  // A code serves one attempt: the refused one above used it up, so sign in again.
  const std::string second = browser_sign_in(platform.url(), tdw::auth::challenge_for(*verifier));
  auto token = api::exchange_code(*anonymous, {second, *verifier});
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(token->user.id, "m-rt");

  auto client = api::new_client(platform.url(), token->token);
  ASSERT_TRUE(client) << client.error().message();
  auto me = api::get_me(*client);
  ASSERT_TRUE(me) << me.error().message();
  EXPECT_EQ(me->user.handle, "roundtrip");

  // The member's airframe is in the list.
  auto mine = api::list_airframes(*client, "mine", std::nullopt);
  ASSERT_TRUE(mine) << mine.error().message();
  ASSERT_EQ(mine->size(), 1u);
  const std::string airframe = (*mine)[0].id;
  EXPECT_EQ(airframe, "af-rt");

  // Lease it and keep the lease alive.
  auto lease = api::request_lease(*client, airframe);
  ASSERT_TRUE(lease) << lease.error().message();
  ASSERT_TRUE(lease->token.has_value());
  const std::int64_t lease_token = *lease->token;
  auto beat = api::lease_heartbeat(*client, lease->id, {lease_token, std::nullopt});
  ASSERT_TRUE(beat) << beat.error().message();
  auto stale = api::lease_heartbeat(*client, lease->id, {lease_token + 1, std::nullopt});
  ASSERT_FALSE(stale);
  EXPECT_TRUE(api::lease_gone(stale.error())) << stale.error().message();

  // Upload the package under the lease, in chunks with progress.
  const auto package = package_bytes(600'000);
  tdw::sha256::Hasher hasher;
  hasher.update(std::span<const std::uint8_t>(package));
  const std::string digest = hasher.finish_hex();
  auto grant = api::version_upload_url(*client, airframe,
                                       {lease_token, static_cast<std::int64_t>(package.size())});
  ASSERT_TRUE(grant) << grant.error().message();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  auto on_progress = std::make_shared<const std::function<void(std::uint64_t, std::uint64_t)>>(
      [&progress](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); });
  auto uploaded = api::upload_to_store(*client, *grant, package, on_progress);
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress.back(), std::make_pair(std::uint64_t{600'000}, std::uint64_t{600'000}));

  // Commit it: the first version of this airframe, the lease kept.
  auto before = api::list_versions(*client, airframe, 10);
  ASSERT_TRUE(before) << before.error().message();
  api::CommitRequest commit;
  commit.lease_token = lease_token;
  commit.metadata.uuid = "00112233445566778899aabb";
  commit.metadata.reg = "C-GRTP";
  commit.metadata.msn = 6042;
  commit.metadata.cl650_version = "1.8.2";
  commit.metadata.last_saved_utc = 1'797'000'000;
  commit.keep_lease = true;
  commit.s3_key = grant->s3_key;
  commit.sha256 = digest;
  commit.bytes = static_cast<std::int64_t>(package.size());
  auto committed = api::commit_version(*client, airframe, commit);
  ASSERT_TRUE(committed) << committed.error().message();
  EXPECT_EQ(committed->lease_state, "active");
  const std::int64_t first_seq =
      before->items.empty() ? committed->version.seq : before->items.front().seq + 1;
  EXPECT_EQ(committed->version.seq, first_seq);

  // A commit naming a digest the store did not receive is refused, and names no version.
  auto forged = commit;
  forged.sha256 = std::string(64, '0');
  auto refused = api::commit_version(*client, airframe, forged);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status(), 422) << refused.error().message();

  // The version reads back, newest first.
  auto after = api::list_versions(*client, airframe, 10);
  ASSERT_TRUE(after) << after.error().message();
  ASSERT_FALSE(after->items.empty());
  EXPECT_EQ(after->items.front().id, committed->version.id);
  EXPECT_EQ(after->items.front().sha256, digest);
  EXPECT_EQ(after->items.front().bytes, static_cast<std::int64_t>(package.size()));

  // Download it again: the same bytes under the announced digest.
  auto download = api::version_download_url(*client, committed->version.id);
  ASSERT_TRUE(download) << download.error().message();
  EXPECT_EQ(download->sha256, digest);
  auto fetched = api::download_package(*client, *download);
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(*fetched, package);

  // Hand the airframe back; the lease is over after that.
  auto released = api::release_lease(*client, lease->id, lease_token, std::string("returned"));
  ASSERT_TRUE(released) << released.error().message();
  auto late = api::lease_heartbeat(*client, lease->id, {lease_token, std::nullopt});
  ASSERT_FALSE(late);
  EXPECT_TRUE(api::lease_gone(late.error())) << late.error().message();
}

}  // namespace
