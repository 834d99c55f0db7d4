#include "update/release.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "tdw/api/http.hpp"
#include "tdw/api/url.hpp"
#include "tdw/json.hpp"
#include "update/install.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"

#ifndef TDW_UPDATE_PUBKEY
#define TDW_UPDATE_PUBKEY ""
#endif

namespace tdw::update {
namespace {

constexpr std::string_view kTarget = "linux-x86_64";
constexpr std::string_view kInsecure =
    "The configured updater endpoint must use a secure protocol like `https`.";

bool is_https(std::string_view url) {
  auto parsed = api::parse_url(url);
  return parsed && parsed->scheme == "https";
}

Result<api::HttpClientPtr> client_for(const Setup& setup, std::chrono::milliseconds timeout) {
  api::http_global_init();
  auto client = api::HttpClient::create(
      "corvane-companion-updater", timeout,
      api::HttpClientOptions{.trusted_ca_pem = setup.trusted_ca_pem, .https_only = true});
  if (!client) return fail(client.error().full_text());
  return std::move(*client);
}

const std::string* text_field(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr ? v->as_string() : nullptr;
}

// The pointer's `url` and `signature` for this program: the entry of its package kind, else the
// target's, else the top-level pair when the pointer lists no platforms.
Result<std::pair<std::string, std::string>> pick_archive(const json::Value& pointer,
                                                         std::string_view kind) {
  const json::Value* entry = &pointer;
  if (const json::Value* platforms = pointer.find("platforms");
      platforms != nullptr && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("`platforms` is not an object");
    entry = platforms->find(fmt::format("{}-{}", kTarget, kind));
    if (entry == nullptr) entry = platforms->find(kTarget);
    if (entry == nullptr) return fail(fmt::format("the release has no entry for {}", kTarget));
    if (!entry->is_object()) return fail(fmt::format("the {} entry is not an object", kTarget));
  }
  const std::string* url = text_field(*entry, "url");
  const std::string* signature = text_field(*entry, "signature");
  if (url == nullptr) return fail("the release names no archive `url`");
  if (signature == nullptr) return fail("the release names no archive `signature`");
  return std::pair{*url, *signature};
}

Result<app::PendingUpdate> read_pointer(std::string_view body, std::string_view kind) {
  auto pointer = json::parse(body);
  if (!pointer) return fail(pointer.error().message());
  if (!pointer->is_object()) return fail("the release pointer is not a JSON object");
  const std::string* version = text_field(*pointer, "version");
  if (version == nullptr) return fail("the release pointer has no `version` text");
  auto archive = pick_archive(*pointer, kind);
  if (!archive) return fail(archive.error());
  app::PendingUpdate update;
  update.version = *version;
  update.url = std::move(archive->first);
  update.signature = std::move(archive->second);
  if (const std::string* notes = text_field(*pointer, "notes")) update.notes = *notes;
  if (const std::string* date = text_field(*pointer, "pub_date")) update.date = *date;
  return update;
}

}  // namespace

std::shared_ptr<const Setup> build_setup() {
  static const std::shared_ptr<const Setup> setup = [] {
    auto s = std::make_shared<Setup>();
    s->public_key = TDW_UPDATE_PUBKEY;
    s->runner = system_runner();
    if (const char* appimage = std::getenv("APPIMAGE"); appimage != nullptr && *appimage != '\0') {
      s->appimage = std::filesystem::path(appimage);
    }
    return std::shared_ptr<const Setup>(std::move(s));
  }();
  return setup;
}

std::shared_ptr<const Setup> setup_of(const app::AppState& state) {
  return state.updater ? state.updater : build_setup();
}

std::string_view package_kind(const Setup& setup) { return setup.appimage ? "appimage" : "deb"; }

Result<Updater> Updater::make(std::shared_ptr<const Setup> setup, std::string_view endpoint,
                              std::chrono::milliseconds timeout) {
  auto url = api::parse_url(endpoint);
  if (!url) return fail(fmt::format("{} is not an absolute address", endpoint));
  if (url->scheme != "https") return fail(std::string(kInsecure));
  auto client = client_for(*setup, timeout);
  if (!client) return fail(client.error());
  Updater updater;
  updater.setup_ = std::move(setup);
  updater.endpoint_ = url->href_without_fragment();
  updater.client_ = std::move(*client);
  return updater;
}

Result<std::optional<app::PendingUpdate>> Updater::check(std::string_view running) const {
  auto current = parse_semver(running);
  if (!current) return fail(current.error());
  api::HttpRequest request;
  request.url = endpoint_;
  request.headers = {{"Accept", "application/json"}};
  auto answer = client_->perform(request);
  if (!answer) return fail(answer.error().full_text());
  if (answer->status == 204) return std::nullopt;
  if (answer->status < 200 || answer->status > 299) {
    return fail("Could not fetch a valid release JSON from the remote");
  }
  auto update = read_pointer(answer->body, package_kind(*setup_));
  if (!update) return fail(update.error().within("the release pointer cannot be read"));
  auto offered = parse_semver(update->version);
  if (!offered) return fail(offered.error().within("the release pointer cannot be read"));
  if (compare(*offered, *current) != std::strong_ordering::greater) return std::nullopt;
  return std::optional(std::move(*update));
}

Result<void> verify(const Setup& setup, std::string_view bytes, std::string_view signature) {
  if (setup.public_key.empty()) {
    return fail("this build has no update key: updates cannot be verified, so none is installed");
  }
  auto key = parse_public_key(setup.public_key);
  if (!key) return fail(key.error());
  return update::verify(bytes, signature, *key);
}

Result<std::string> download(const Setup& setup, const app::PendingUpdate& update,
                             std::chrono::milliseconds timeout,
                             const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  if (!is_https(update.url)) {
    return fail(fmt::format("the update's download address must use https: {}", update.url));
  }
  auto client = client_for(setup, timeout);
  if (!client) return fail(client.error());

  std::string bytes;
  std::optional<std::uint16_t> status;
  std::optional<std::uint64_t> announced;
  api::HttpRequest request;
  request.url = update.url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.redirects = api::Redirects::any_origin;
  request.on_head = [&](const api::HttpResponse& head, std::optional<std::uint64_t> length) {
    status = head.status;
    announced = length;
    return head.status >= 200 && head.status <= 299;
  };
  request.on_body = [&](std::string_view chunk) {
    bytes.append(chunk);
    const std::uint64_t done = bytes.size();
    if (progress) progress(done, announced.value_or(std::max<std::uint64_t>(done, 1)));
    return true;
  };
  auto answer = (*client)->perform(request);
  if (status && (*status < 200 || *status > 299)) {
    return fail(fmt::format("Download request failed with status: {}", *status));
  }
  if (!answer) return fail(answer.error().full_text());
  if (auto verified = verify(setup, bytes, update.signature); !verified) {
    return fail(verified.error());
  }
  return bytes;
}

}  // namespace tdw::update
