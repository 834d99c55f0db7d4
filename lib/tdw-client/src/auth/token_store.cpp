#include "tdw/auth/token_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "auth/secret_service.hpp"
#include "tdw/api/url.hpp"
#include "tdw/fs.hpp"
#include "tdw/json.hpp"
#include "tdw/utf8.hpp"

namespace tdw::auth {
namespace {

// One writer of a credential file at a time inside the process, so that two sign-ins never
// share the temporary file.
std::mutex& file_writer() {
  static std::mutex mu;
  return mu;
}

TokenStoreError file_error(const std::filesystem::path& path, std::string failure) {
  return TokenStoreError::File{path, std::move(failure)};
}

TokenStoreError store_error(const tdw::Error& e) { return TokenStoreError::Store{e.message()}; }

// Reads the whole file; none when it does not exist.
std::expected<std::optional<std::string>, std::string> read_whole(
    const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(os_error_text(errno));
  }
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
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

// Replaces the file whole: a temporary file beside it, created new (never through a link or a
// leftover) readable by the owner alone, flushed, then renamed over the file. On any failure the
// temporary file is removed; it holds the token.
std::expected<void, std::string> write_private(const std::filesystem::path& path,
                                               std::string_view data) {
  std::lock_guard lock(file_writer());
  std::filesystem::path dir = path.parent_path();
  std::filesystem::path temp =
      (dir.empty() ? std::filesystem::path(".") : dir) /
      ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()));
  // A leftover from an earlier run that stopped half-way: its mode and owner are not trusted.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error_text(errno));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  auto fail_with = [&](int err) -> std::expected<void, std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(err));
  };
  if (::fchmod(fd, 0600) != 0) return fail_with(errno);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_with(errno);
    if (n == 0) {
      ::close(fd);
      fd = -1;
      ::unlink(temp.c_str());
      return std::unexpected(std::string("failed to write whole buffer"));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail_with(errno);
  }
  if (::close(fd) != 0) {
    fd = -1;
    return fail_with(errno);
  }
  fd = -1;
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail_with(errno);
  if (auto s = fs::sync_folder(dir.empty() ? std::filesystem::path(".") : dir); !s) {
    // The file is in place; a folder that cannot be flushed changes nothing for the reader.
  }
  return {};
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
  if (kind && utf8::is_valid(kind) && std::string_view(kind) == "file") {
    store.kind = TokenStore::Kind::File;
    store.path = home / credential_file_name;
    return store;
  }
  store.kind = TokenStore::Kind::System;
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
  if (!*data) return std::optional<std::string>();
  if (!utf8::is_valid(**data)) {
    return std::unexpected(file_error(store.path, "stream did not contain valid UTF-8"));
  }
  auto value = json::parse(**data);
  if (!value) return std::unexpected(file_error(store.path, value.error().message()));
  const json::Value* token = value->find("token");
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
  if (auto parent = store.path.parent_path(); !parent.empty()) {
    if (auto made = fs::create_folders(parent); !made) {
      return std::unexpected(file_error(store.path, made.error().message()));
    }
  }
  json::Writer w(json::Style::compact);
  w.begin_object();
  w.key("token");
  w.write_string(token);
  w.end_object();
  if (auto r = write_private(store.path, w.text()); !r) {
    return std::unexpected(file_error(store.path, r.error()));
  }
  return {};
}

StoreResult<void> delete_token(const TokenStore& store) {
  if (store.kind == TokenStore::Kind::System) {
    auto r = SecretService::shared().remove(credential_service, store.account);
    if (!r) return std::unexpected(store_error(r.error()));
    return {};
  }
  if (::unlink(store.path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(file_error(store.path, os_error_text(errno)));
  }
  return {};
}

}  // namespace tdw::auth
