/*
 * Keeps one access token per store, either in the desktop's keyring or in a JSON file of the form
 * {"token":"..."}. choose_token_store decides which from the environment and works out the path or
 * account; get_token, set_token and delete_token then branch on the store's kind. A missing token
 * is a success without a value, while real failures become a TokenStoreError naming the file or
 * the credential store.
 */
#include "tdw/auth/token_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "auth/secret_service.hpp"
#include "tdw/api/url.hpp"
#include "tdw/fs.hpp"
#include "tdw/json.hpp"
#include "tdw/utf8.hpp"

namespace tdw::auth {
namespace {

TokenStoreError file_error(const std::filesystem::path& path, std::string failure) {
  return TokenStoreError::File{path, std::move(failure)};
}

TokenStoreError store_error(const tdw::Error& e) { return TokenStoreError::Store{e.message()}; }

// Reads the whole file; none when it does not exist.
std::expected<std::optional<std::string>, std::string> read_whole(
    const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor from leaking into programs started meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(os_error_text(errno));
  }
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt a read before any data came; it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return std::unexpected(os_error_text(e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(data));
}

}  // namespace

std::string TokenStore::describe() const {
  if (kind == Kind::File) return "file " + path.string();
  return "system credential store (" + account + ")";
}

std::string TokenStoreError::message() const {
  if (const auto* f = std::get_if<File>(&v_)) {
    return "credential file " + f->path.string() + ": " + f->failure;
  }
  return "credential store: " + std::get<Store>(v_).message;
}

TokenStore choose_token_store(const std::filesystem::path& home, std::string_view base_url) {
  TokenStore store;
  const char* kind = std::getenv("TDW_TOKEN_STORE");
  // Only the exact value "file" selects the file; unset or anything else means the system store.
  if (kind && utf8::is_valid(kind) && std::string_view(kind) == "file") {
    store.kind = TokenStore::Kind::File;
    store.path = home / credential_file_name;
    return store;
  }
  store.kind = TokenStore::Kind::System;
  // The account is the key the entry is found by, so a change in how it is built would hide tokens
  // already saved. Host example.org with port 8443 gives "example.org:8443", without a port just
  // "example.org"; a URL without a usable host is taken whole.
  auto url = api::parse_url(base_url);
  if (url && url->host && !url->host->empty()) {
    store.account = *url->host;
    if (url->port) store.account += ":" + std::to_string(*url->port);
  } else {
    store.account = std::string(base_url);
  }
  return store;
}

StoreResult<std::optional<std::string>> get_token(const TokenStore& store) {
  if (store.kind == TokenStore::Kind::System) {
    auto token = SecretService::shared().get(credential_service, store.account);
    if (!token) return std::unexpected(store_error(token.error()));
    return std::move(*token);
  }
  auto data = read_whole(store.path);
  if (!data) return std::unexpected(file_error(store.path, data.error()));
  // No file yet means no token, not an error.
  if (!*data) return std::optional<std::string>();
  if (!utf8::is_valid(**data)) {
    return std::unexpected(file_error(store.path, "stream did not contain valid UTF-8"));
  }
  auto value = json::parse(**data);
  if (!value) return std::unexpected(file_error(store.path, value.error().message()));
  const json::Value* token = value->find("token");
  // A missing, non-string or empty token counts as none, whereas broken UTF-8 or JSON above is
  // reported as a failure.
  if (token && token->as_string() && !token->as_string()->empty()) {
    return std::optional<std::string>(*token->as_string());
  }
  return std::optional<std::string>();
}

StoreResult<void> set_token(const TokenStore& store, std::string_view token) {
  if (store.kind == TokenStore::Kind::System) {
    auto r = SecretService::shared().set(credential_service, store.account, token);
    if (!r) return std::unexpected(store_error(r.error()));
    return {};
  }
  // The folder may not exist at the first save; a bare file name has no parent to create.
  if (auto parent = store.path.parent_path(); !parent.empty()) {
    if (auto made = fs::create_folders(parent); !made) {
      return std::unexpected(file_error(store.path, made.error().message()));
    }
  }
  json::Writer w(json::Style::compact);
  w.begin_object();
  w.key("token");
  // Written through the JSON writer so that quotes and backslashes in a token are escaped.
  w.write_string(token);
  w.end_object();
  // Created owner-only from the start, replaced in one step; writers inside the process take
  // turns.
  if (auto r = fs::write_atomic(store.path, w.text(), 0600); !r) {
    return std::unexpected(file_error(store.path, r.error().message()));
  }
  return {};
}

StoreResult<void> delete_token(const TokenStore& store) {
  if (store.kind == TokenStore::Kind::System) {
    auto r = SecretService::shared().remove(credential_service, store.account);
    if (!r) return std::unexpected(store_error(r.error()));
    return {};
  }
  // A file that is already gone counts as deleted, so deleting twice succeeds.
  if (::unlink(store.path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(file_error(store.path, os_error_text(errno)));
  }
  return {};
}

}  // namespace tdw::auth
