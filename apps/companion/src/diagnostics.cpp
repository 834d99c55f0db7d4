/*
 * Builds a diagnostics zip in which the credentials and aircraft registrations it recognises are
 * replaced by placeholders. export_archive first reads the logs, the JSON files and the airframe
 * database into memory, gathering registrations in one list and credential values in another. Only
 * then does it add members, each passing through scrub_secrets and then apply_replacements, so
 * that a value learned from one file is also replaced in the others. The database is rewritten key
 * by key before that. The finished bytes are read back from memory and stored in the diagnostics
 * folder.
 */
#include "diagnostics.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <deque>
#include <system_error>

#include <fmt/format.h>

#include "logs.hpp"
#include "tdw/ascii.hpp"
#include "tdw/conf.hpp"
#include "tdw/fs.hpp"
#include "tdw/registry.hpp"
#include "tdw/utf8.hpp"
#include "tdw/util.hpp"

namespace tdw::diagnostics {
namespace {

namespace fsys = std::filesystem;

// Members whose value is a credential of some kind.
constexpr std::array<std::string_view, 10> kSecretKeys = {
    "token",       "lease_token", "secret",       "cockpit_secret", "netlink_secret",
    "netlink_key", "key",         "access_token", "refresh_token",  "password"};

// ASCII letters and digits. The underscore is left out on purpose of the callers: in "lease_token"
// the word "token" still starts at a boundary.
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Covers the Base64 and URL-safe alphabets along with the dot, so a token made of dotted parts is
// taken as one value.
bool is_value_char(char c) {
  return is_word_char(c) || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '-' ||
         c == '=';
}

// The end of the JSON value starting at `pos` when it is a string or a number, else npos.
std::size_t json_scalar_end(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::string_view::npos;
  if (text[pos] == '"') {
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
      if (text[i] == '\\') {
        // Steps over the escaped character, so that \" does not end the string.
        ++i;
      } else if (text[i] == '"') {
        return i + 1;
      }
    }
    // A string that is cut off counts as running to the end of the text, so its remainder is
    // removed too.
    return text.size();
  }
  if (text[pos] == '-' || (text[pos] >= '0' && text[pos] <= '9')) {
    std::size_t i = pos + 1;
    while (i < text.size() &&
           (std::string_view("0123456789.eE+-").find(text[i]) != std::string_view::npos))
      ++i;
    return i;
  }
  return std::string_view::npos;
}

// "name": value → "name": "[removed]" for every secret member.
std::string scrub_json_members(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      bool replaced = false;
      for (auto key : kSecretKeys) {
        // The closing quote must follow the name directly, so "key" does not match "keyboard", and
        // at most one name can match at a given quote.
        if (text.compare(i + 1, key.size(), key) != 0 || i + 1 + key.size() >= text.size() ||
            text[i + 1 + key.size()] != '"') {
          continue;
        }
        // Just past the closing quote: for "token" at i = 0 this is 5 + 2 = 7.
        std::size_t j = i + key.size() + 2;
        while (j < text.size() &&
               (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r'))
          ++j;
        if (j >= text.size() || text[j] != ':') break;
        ++j;
        while (j < text.size() &&
               (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r'))
          ++j;
        const std::size_t end = json_scalar_end(text, j);
        // An object, array, true, false or null is not replaced as a whole. The text is then
        // copied on character by character, so secret members nested inside are still found.
        if (end == std::string_view::npos) break;
        // Name, colon and spacing are kept as they were; a number becomes a quoted string, which
        // leaves the JSON well formed.
        out.append(text.substr(i, j - i));
        out += '"';
        out += kSecretPlaceholder;
        out += '"';
        i = end;
        replaced = true;
        break;
      }
      if (replaced) continue;
    }
    out += text[i++];
  }
  return out;
}

// In free text: "token 123", "lease_token=abc9", "Bearer xyz": the value after the word, when it
// holds a digit, becomes the placeholder.
std::string scrub_token_words(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kWords = {"token", "bearer", "secret"};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    for (auto word : kWords) {
      if (!ascii::istarts_with(text.substr(i), word)) continue;
      // The word must stand alone on the left, and the next check does the same on the right,
      // where an underscore also rules it out: "tokens" and "token_count" are left as they are.
      if (i > 0 && is_word_char(text[i - 1])) continue;
      std::size_t j = i + word.size();
      if (j < text.size() && (is_word_char(text[j]) || text[j] == '_')) continue;
      std::size_t sep = j;
      while (sep < text.size() && (text[sep] == ' ' || text[sep] == '=' || text[sep] == ':' ||
                                   text[sep] == '"' || text[sep] == '\'')) {
        ++sep;
      }
      // Without a separator there is no value to remove.
      if (sep == j) continue;
      std::size_t end = sep;
      bool digit = false;
      while (end < text.size() && is_value_char(text[end])) {
        digit = digit || (text[end] >= '0' && text[end] <= '9');
        ++end;
      }
      // Asking for a digit spares ordinary prose such as "token expired". In "token: Bearer a1"
      // the first word finds "Bearer", which has no digit, and is passed over; the scan then
      // reaches "Bearer" itself and replaces "a1".
      if (end == sep || !digit) continue;
      out.append(text.substr(i, sep - i));
      out += kSecretPlaceholder;
      i = end;
      replaced = true;
      break;
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// Replaces a known value where no ASCII letter or digit touches it on either side: "4821" goes
// from "id 4821." but stays in "port 48210", so a short number does not damage longer ones.
std::string replace_whole_words(std::string text, std::string_view value) {
  if (value.empty()) return text;
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = text.find(value, pos);
    if (at == std::string::npos) break;
    const bool left_ok = at == 0 || !is_word_char(text[at - 1]);
    const bool right_ok =
        at + value.size() >= text.size() || !is_word_char(text[at + value.size()]);
    out.append(text, pos, at - pos);
    if (left_ok && right_ok) {
      out += kSecretPlaceholder;
    } else {
      out.append(value);
    }
    // Moves past the match in both cases; an empty value, for which this would never advance, was
    // turned away at the top.
    pos = at + value.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Walks the whole tree and collects the values of secret members as text, each once, so that they
// can also be found in logs where no member name stands beside them.
void collect_secret_values(const json::Value& value, std::vector<std::string>& out) {
  if (const auto* arr = value.as_array()) {
    for (const auto& v : *arr) collect_secret_values(v, out);
  } else if (const auto* obj = value.as_object()) {
    for (const auto& [k, v] : *obj) {
      if (std::find(kSecretKeys.begin(), kSecretKeys.end(), k) != kSecretKeys.end()) {
        std::string text;
        if (const auto* s = v.as_string()) {
          text = *s;
        } else if (auto i = v.as_i64()) {
          // Numbers are collected in decimal, the form in which a log would show them.
          text = std::to_string(*i);
        } else if (auto u = v.as_u64()) {
          text = std::to_string(*u);
        }
        text = std::string(util::trim_unicode(text));
        // Values under three bytes are dropped because they would match all over the text. This
        // also drops the empty text left by a secret member that is neither string nor integer.
        if (text.size() >= 3 && std::find(out.begin(), out.end(), text) == out.end()) {
          out.push_back(std::move(text));
        }
      }
      // Descends into secret members as well, since an object under such a name can hold further
      // secrets.
      collect_secret_values(v, out);
    }
  }
}

// A file read whole as text; bytes that are not UTF-8 become U+FFFD.
std::optional<std::string> read_lossy(const fsys::path& path) {
  auto bytes = fs::read_file(path);
  if (!bytes) return std::nullopt;
  return utf8::to_lossy(*bytes);
}

// A file read whole as UTF-8 text, or none when it is not.
std::optional<std::string> read_text(const fsys::path& path) {
  auto bytes = fs::read_file(path);
  if (!bytes || !utf8::is_valid(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// A folder that is missing or cannot be opened gives an empty list, and an error on the way ends
// the list early. The order is whatever the file system yields.
std::vector<fsys::path> list_folder(const fsys::path& dir) {
  std::vector<fsys::path> out;
  std::error_code ec;
  for (auto it = fsys::directory_iterator(dir, ec); !ec && it != fsys::directory_iterator();
       it.increment(ec)) {
    out.push_back(it->path());
  }
  return out;
}

// Paths go through to_lossy because a Linux path may hold bytes that are not UTF-8, while JSON
// text may not.
std::string about_json(const About& about) {
  json::Writer w(json::Style::pretty);
  w.begin_object();
  w.key("companion_version");
  w.write_string(about.companion_version);
  w.key("os");
  w.write_string("linux");
  w.key("api_url");
  w.write_string(about.api_url);
  w.key("airframes_dir");
  if (about.airframes_dir) {
    w.write_string(utf8::to_lossy(about.airframes_dir->string()));
  } else {
    w.write_null();
  }
  w.key("home");
  w.write_string(utf8::to_lossy(about.home.string()));
  w.key("exported_at");
  w.write_string(about.exported_at);
  w.end_object();
  return w.take();
}

// Gives up an unfinished archive without writing it, which makes every early return in
// export_archive release it.
struct ZipDiscard {
  void operator()(zip_t* za) const noexcept { zip_discard(za); }
};
// Drops one reference; libzip frees the source itself when the last one is gone.
struct SourceFree {
  void operator()(zip_source_t* src) const noexcept { zip_source_free(src); }
};

// What an archive written into a memory source holds.
std::expected<std::string, std::string> source_bytes(zip_source_t* src) {
  if (zip_source_open(src) != 0) return std::unexpected(zip_error_strerror(zip_source_error(src)));
  std::string out;
  char chunk[65536];
  for (;;) {
    const zip_int64_t n = zip_source_read(src, chunk, sizeof chunk);
    if (n < 0) {
      // The message is copied before the close, as it belongs to the source.
      std::string text = zip_error_strerror(zip_source_error(src));
      zip_source_close(src);
      return std::unexpected(std::move(text));
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  zip_source_close(src);
  return out;
}

// A file read into memory but not yet scrubbed; it waits until the lists of secrets and
// registrations are complete.
struct Member {
  std::string name;
  std::string text;
};

}  // namespace

// The first placeholder given for a value wins, so a registration keeps one name throughout the
// archive. Values under three bytes after trimming are ignored, because replacing them would
// garble unrelated text.
void add_replacement(Replacements& list, std::string_view value, std::string placeholder) {
  const std::string_view v = util::trim_unicode(value);
  if (v.size() < 3) return;
  for (const auto& r : list) {
    if (r.value == v) return;
  }
  list.push_back({std::string(v), std::move(placeholder)});
}

std::string apply_replacements(const Replacements& list, std::string_view text) {
  std::vector<const Replacement*> order;
  for (const auto& r : list) order.push_back(&r);
  // Longest first, so that a value contained in another does not break it: with "N12" as REG0 and
  // "N123" as REG1, taking "N12" first would turn "N123" into "REG03".
  std::stable_sort(order.begin(), order.end(), [](const Replacement* a, const Replacement* b) {
    return a->value.size() > b->value.size();
  });
  std::string out(text);
  for (const Replacement* r : order) {
    std::string next;
    std::size_t pos = 0;
    for (;;) {
      const std::size_t at = out.find(r->value, pos);
      if (at == std::string::npos) break;
      next.append(out, pos, at - pos);
      next += r->placeholder;
      pos = at + r->value.size();
    }
    next.append(out, pos, std::string::npos);
    out = std::move(next);
  }
  return out;
}

// Names each registration by its block's position, so the first block's becomes REG0. A database
// that does not parse registers nothing here.
void register_db_regs(Replacements& list, std::string_view db_text) {
  auto registry = registry::parse_airframe_db(db_text);
  if (!registry) return;
  for (std::size_t i = 0; i < registry->blocks.size(); ++i) {
    add_replacement(list, registry->blocks[i].reg, fmt::format("REG{}", i));
  }
}

// Collects the string under each "reg" member at any depth, duplicates included. The fixed key
// order makes the numbering in register_json_regs repeatable for the same input.
void collect_regs(const json::Value& value, std::vector<std::string>& out) {
  if (const auto* arr = value.as_array()) {
    for (const auto& v : *arr) collect_regs(v, out);
  } else if (const auto* obj = value.as_object()) {
    for (const auto& [k, v] : *obj) {  // the map keeps its keys in byte order
      if (k == "reg") {
        if (const auto* s = v.as_string()) out.push_back(*s);
      }
      collect_regs(v, out);
    }
  }
}

void register_json_regs(Replacements& list, std::string_view text) {
  auto value = json::parse(text);
  if (!value) return;
  std::vector<std::string> regs;
  collect_regs(*value, regs);
  for (const auto& reg : regs) {
    const std::string_view v = util::trim_unicode(reg);
    bool known = false;
    for (const auto& r : list) known = known || r.value == v;
    if (known) continue;
    // The number is the list's length before the addition. With REG0 and REG1 present, the next
    // new registration becomes REGX2. As the list only grows, no number is given twice, and the X
    // keeps these names apart from the database's.
    add_replacement(list, v, fmt::format("REGX{}", list.size()));
  }
}

// Rewrites the identifying values of the database and leaves its other keys alone, so the
// structure can still be studied.
std::expected<std::string, std::string> anonymize_airframe_db(std::string_view text) {
  auto map = conf::parse(text);
  if (!map) {
    if (map.error().kind() == conf::ConfError::Kind::Syntax)
      return std::unexpected(map.error().message());
    return std::unexpected(fmt::format("line {}: {}", map.error().line(), map.error().message()));
  }
  std::vector<std::string> keys;
  // The keys are copied first because the loop below writes to the map.
  for (const auto& [k, v] : *map) keys.push_back(k);
  for (const auto& key : keys) {
    constexpr std::string_view prefix = "airframe/";
    if (!key.starts_with(prefix)) continue;
    // For "airframe/3/reg" the prefix ends at 9 and the slash is at 10, which gives the index "3",
    // the rest "reg" and the value "REG3". A key with no second slash belongs to no field and is
    // skipped.
    const std::size_t slash = key.find('/', prefix.size());
    if (slash == std::string::npos) continue;
    const std::string index = key.substr(prefix.size(), slash - prefix.size());
    const std::string_view rest = std::string_view(key).substr(slash + 1);
    std::optional<std::string> value;
    if (rest == "reg") {
      value = fmt::format("REG{}", index);
    } else if (rest == "selcal") {
      // One fixed value in the usual shape of a SELCAL code replaces each of them.
      value = "AA-BB";
    } else if (rest.starts_with("placard/") && key.ends_with("/name")) {
      // Placard names are free text, so they are emptied; the placard's other keys stay.
      value = "";
    }
    if (!value) continue;
    if (auto r = conf::set_string(*map, key, *value); !r) {
      return std::unexpected(fmt::format("invalid key {}: {}", key, r.error().reason));
    }
  }
  return conf::write(*map, true);
}

// Text that is not JSON adds nothing.
void collect_secrets(std::string_view text, std::vector<std::string>& out) {
  if (auto value = json::parse(text)) collect_secret_values(*value, out);
}

std::string scrub_secrets(std::string_view text, const std::vector<std::string>& secrets) {
  // Goes by names first, in JSON members and then in free text; the collected values follow, for
  // credentials that appear with no name beside them.
  std::string out = scrub_token_words(scrub_json_members(text));
  std::vector<std::string> longest_first = secrets;
  // Longest first again: with "abc" and "abc-def" both known, taking "abc" first would leave
  // "-def" standing.
  std::stable_sort(longest_first.begin(), longest_first.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& s : longest_first) out = replace_whole_words(std::move(out), s);
  return out;
}

DiagResult<fsys::path> export_archive(const fsys::path& home,
                                      const std::optional<fsys::path>& airframes,
                                      const About& about, const Clock& clock) {
  using K = DiagnosticsError::Kind;
  Replacements replacements;
  std::vector<std::string> secrets;
  std::vector<Member> members;

  std::optional<std::string> db_text;
  std::string db_error;
  fsys::path db_path;
  if (airframes) {
    db_path = *airframes / "airframe.db";
    auto bytes = fs::read_file(db_path);
    if (!bytes) {
      const std::string& m = bytes.error().message();
      // The file's path is put in front again when the missing-database note is written, so it is
      // cut from the message here to avoid naming it twice.
      const std::string prefix = "cannot read " + db_path.string() + ": ";
      db_error = m.starts_with(prefix) ? m.substr(prefix.size()) : m;
    } else if (!utf8::is_valid(*bytes)) {
      db_error = "stream did not contain valid UTF-8";
    } else {
      db_text = std::move(*bytes);
      // The database comes first so that its registrations get their REG names before the JSON
      // files can register the same ones as REGX.
      register_db_regs(replacements, *db_text);
    }
  }
  // A log file is read lossily: one bad byte must not cost the user the whole archive.
  for (const auto& log : logs::list_log_files(home)) {
    auto text = read_lossy(log);
    if (!text) {
      return std::unexpected(DiagnosticsError(K::Io, fmt::format("cannot read {}", log.string())));
    }
    members.push_back({"logs/" + utf8::to_lossy(log.filename().string()), std::move(*text)});
  }
  // A file that is missing, unreadable or not UTF-8 is left out without an error. One that is
  // UTF-8 but not valid JSON still becomes a member, though it adds nothing to either list.
  auto add_json_member = [&](std::string name, const fsys::path& path) {
    auto text = read_text(path);
    if (!text) return;
    register_json_regs(replacements, *text);
    collect_secrets(*text, secrets);
    members.push_back({std::move(name), std::move(*text)});
  };
  add_json_member("state.json", home / "state.json");
  add_json_member("settings.json", home / "settings.json");
  for (std::string_view folder : {"outbox", "conflicts"}) {
    for (const auto& entry : list_folder(home / folder)) {
      add_json_member(
          fmt::format("{}/{}/{}", folder, utf8::to_lossy(entry.filename().string()), "entry.json"),
          entry / "entry.json");
    }
  }
  for (const auto& entry : list_folder(home / "uploads")) {
    add_json_member(fmt::format("uploads/{}", utf8::to_lossy(entry.filename().string())), entry);
  }

  const fsys::path dir = home / "diagnostics";
  if (auto r = fs::create_folders(dir); !r) {
    return std::unexpected(DiagnosticsError(K::Io, r.error().message()));
  }
  std::string stamp = util::format_utc(clock.wall_seconds());
  // Colons are not allowed in file names on some systems, and the zip may be opened there. Exports
  // within the same second share one name.
  std::erase(stamp, ':');
  const fsys::path path = dir / fmt::format("corvane-diagnostics-{}.zip", stamp);

  // The archive is built in memory and written once, created 0600: it names the member, the
  // registrations and this PC's paths. A file that libzip writes itself gets the umask's rights.
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &zerr);
  std::unique_ptr<zip_t, ZipDiscard> za(
      buffer == nullptr ? nullptr : zip_open_from_source(buffer, ZIP_TRUNCATE, &zerr));
  if (!za) {
    // A failed open does not take over the source, so it is still ours to free.
    if (buffer != nullptr) zip_source_free(buffer);
    // Copied before zip_error_fini, which may free the message.
    std::string text = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return std::unexpected(
        DiagnosticsError(K::Zip, fmt::format("cannot create {}: {}", path.string(), text)));
  }
  zip_error_fini(&zerr);
  // The archive holds one reference to the buffer and gives it up when it is closed; this one
  // keeps the written bytes readable after that.
  zip_source_keep(buffer);
  const std::unique_ptr<zip_source_t, SourceFree> written(buffer);
  std::deque<std::string> keep;  // the bytes of each member live until the archive is closed
  auto add = [&](const std::string& name, std::string_view text) -> DiagResult<void> {
    // Secrets go first: a registration replaced inside a credential would change it, and it would
    // no longer match the collected value.
    keep.push_back(apply_replacements(replacements, scrub_secrets(text, secrets)));
    // A deque does not move its elements when it grows at the end, so the pointer handed to libzip
    // stays valid as members are added.
    const std::string& data = keep.back();
    // The last argument, 0, leaves the bytes in our ownership; libzip reads them only when the
    // archive is closed.
    zip_source_t* src = zip_source_buffer(za.get(), data.data(), data.size(), 0);
    if (src == nullptr) return std::unexpected(DiagnosticsError(K::Zip, zip_strerror(za.get())));
    const zip_int64_t idx = zip_file_add(za.get(), name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      // The archive takes over the source only when the add succeeds.
      zip_source_free(src);
      return std::unexpected(DiagnosticsError(K::Zip, zip_strerror(za.get())));
    }
    const auto index = static_cast<zip_uint64_t>(idx);
    // 1980-01-01 00:00:00, the format's earliest time.
    if (zip_file_set_dostime(za.get(), index, 0, (0 << 9) | (1 << 5) | 1, 0) != 0 ||
        zip_set_file_compression(za.get(), index, ZIP_CM_DEFLATE, 0) != 0) {
      return std::unexpected(DiagnosticsError(K::Zip, zip_strerror(za.get())));
    }
    return {};
  };
  if (auto r = add("about.json", about_json(about)); !r) return std::unexpected(r.error());
  for (const auto& m : members) {
    if (auto r = add(m.name, m.text); !r) return std::unexpected(r.error());
  }
  if (airframes) {
    // Given an airframes folder, the archive holds either the rewritten database or a note saying
    // why it could not be read.
    if (db_text) {
      auto anon = anonymize_airframe_db(*db_text);
      // A database that is readable but does not parse ends the export, as there is no rewritten
      // form to put in.
      if (!anon) return std::unexpected(DiagnosticsError(K::Registry, anon.error()));
      if (auto r = add("airframe.db.anonymized", *anon); !r) return std::unexpected(r.error());
    } else {
      if (auto r =
              add("airframe.db.missing.txt", fmt::format("{}: {}", db_path.string(), db_error));
          !r) {
        return std::unexpected(r.error());
      }
    }
  }
  // Compresses the members into the buffer. On success the handle is gone and must be released
  // from its owner without a discard; on failure it is still open, and the owner discards it.
  if (zip_close(za.get()) != 0) {
    return std::unexpected(DiagnosticsError(K::Zip, zip_strerror(za.get())));
  }
  (void)za.release();
  auto bytes = source_bytes(written.get());
  if (!bytes) return std::unexpected(DiagnosticsError(K::Zip, bytes.error()));
  // The file is written only after the archive is complete, so a failure before this point leaves
  // no partial zip behind.
  if (auto r = fs::write_atomic(path, *bytes, 0600); !r) {
    return std::unexpected(DiagnosticsError(K::Io, r.error().message()));
  }
  return path;
}

}  // namespace tdw::diagnostics
