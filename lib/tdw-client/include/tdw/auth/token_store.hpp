// Where the platform token is kept between runs: the desktop's credential store (the Secret
// Service on the session bus) under the service "Corvane companion" and an account named after the
// platform's host, or, when TDW_TOKEN_STORE is "file", the file credentials.json in the companion
// home (owner-only, replaced whole on every write).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tdw/error.hpp"

namespace tdw::auth {

inline constexpr std::string_view credential_service = "Corvane companion";
inline constexpr std::string_view credential_file_name = "credentials.json";

struct TokenStore {
  enum class Kind { System, File };
  Kind kind = Kind::System;
  std::string account;         // System: the entry's account
  std::filesystem::path path;  // File: the credential file

  // "file {path}" or "system credential store ({account})".
  [[nodiscard]] std::string describe() const;
};

class TokenStoreError {
 public:
  struct File {
    std::filesystem::path path;
    std::string failure;
  };
  struct Store {
    std::string message;
  };

  TokenStoreError(File f) : v_(std::move(f)) {}   // NOLINT
  TokenStoreError(Store s) : v_(std::move(s)) {}  // NOLINT

  // "credential file {path}: {failure}" or "credential store: {message}".
  [[nodiscard]] std::string message() const;
  [[nodiscard]] const std::variant<File, Store>& variant() const noexcept { return v_; }
  [[nodiscard]] tdw::Error to_error() const { return tdw::Error(message()); }

 private:
  std::variant<File, Store> v_;
};

template <class T>
using StoreResult = std::expected<T, TokenStoreError>;

// Chooses the store anew for every use: File when TDW_TOKEN_STORE is exactly "file", otherwise
// System with the account made of the base URL's host (and its port when not the default), or the
// base URL text itself when it has no host.
[[nodiscard]] TokenStore choose_token_store(const std::filesystem::path& home,
                                            std::string_view base_url);

// The stored token, or none.
[[nodiscard]] StoreResult<std::optional<std::string>> get_token(const TokenStore& store);
[[nodiscard]] StoreResult<void> set_token(const TokenStore& store, std::string_view token);
// Forgetting what is not there succeeds.
[[nodiscard]] StoreResult<void> delete_token(const TokenStore& store);

}  // namespace tdw::auth
