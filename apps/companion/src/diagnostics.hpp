// The diagnostics archive: the log files, the settings, the local state, the pending and held
// returns, the upload records and the airframe database of this PC in one ZIP file that the user
// sends to the platform's maintainers. It is anonymous: registrations become numbered
// placeholders everywhere, the database loses its SELCAL codes and placard names, and lease tokens,
// the cockpit secret and the netlink key never leave the PC.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/clock.hpp"
#include "tdw/json.hpp"

namespace tdw::diagnostics {

// What about.json says of this PC.
struct About {
  std::string companion_version;
  std::string api_url;
  std::optional<std::filesystem::path> airframes_dir;
  std::filesystem::path home;
  std::string exported_at;  // util::format_utc of the export time
};

struct Replacement {
  std::string value;
  std::string placeholder;
};
using Replacements = std::vector<Replacement>;

// What stands in for a secret.
inline constexpr std::string_view kSecretPlaceholder = "[removed]";

class DiagnosticsError {
 public:
  enum class Kind { Io, Zip, Registry };
  DiagnosticsError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& message() const noexcept { return text_; }

 private:
  Kind kind_;
  std::string text_;
};

template <class T>
using DiagResult = std::expected<T, DiagnosticsError>;

// Writes diagnostics/corvane-diagnostics-{YYYY-MM-DDTHHMMSSZ}.zip in the home; answers its path.
[[nodiscard]] DiagResult<std::filesystem::path> export_archive(
    const std::filesystem::path& home, const std::optional<std::filesystem::path>& airframes,
    const About& about, const Clock& clock = SystemClock::instance());

// A value (trimmed, at least 3 bytes, not yet listed) with its placeholder.
void add_replacement(Replacements& list, std::string_view value, std::string placeholder);
// Every value replaced by its placeholder, longest values first.
[[nodiscard]] std::string apply_replacements(const Replacements& list, std::string_view text);
// REG{index} for the registration of every block of the database.
void register_db_regs(Replacements& list, std::string_view db_text);
// REGX{n} for every registration found under a key `reg` of a JSON text.
void register_json_regs(Replacements& list, std::string_view text);
void collect_regs(const json::Value& value, std::vector<std::string>& out);
// The database with REG{index}, "AA-BB" SELCAL codes and empty placard names.
[[nodiscard]] std::expected<std::string, std::string> anonymize_airframe_db(std::string_view text);

// The secret values (lease tokens, credentials, the cockpit secret, the netlink key) found in a
// JSON text, for replacing wherever else they appear.
void collect_secrets(std::string_view text, std::vector<std::string>& out);
// The text with the values of secret JSON members, the values after "token" in log lines and the
// listed secrets (as whole words) replaced by kSecretPlaceholder.
[[nodiscard]] std::string scrub_secrets(std::string_view text,
                                        const std::vector<std::string>& secrets);

}  // namespace tdw::diagnostics
