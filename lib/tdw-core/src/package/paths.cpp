// Which names a package may carry: the check of one path, the name of a file found on disk, and
// the clash tests over a whole list.

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include <set>

#include "tdw/ascii.hpp"
#include "tdw/package/package.hpp"
#include "tdw/utf8.hpp"

namespace tdw::package {

namespace {

// Without a dot, find gives npos and the whole segment is the stem; "con.tar.gz" gives "con" and
// ".con" gives an empty stem.
std::string_view stem_of(std::string_view segment) { return segment.substr(0, segment.find('.')); }

// Windows reserves these device names whatever their case or extension, so a file so named could
// not be unpacked there.
bool is_device_stem(std::string_view stem) {
  const std::string s = ascii::lower(stem);
  if (s == "con" || s == "prn" || s == "aux" || s == "nul") {
    return true;
  }
  // One digit from 1 to 9 must follow: "com1" matches, "com0" and "com10" do not.
  return s.size() == 4 && (s.starts_with("com") || s.starts_with("lpt")) && s[3] >= '1' &&
         s[3] <= '9';
}

}  // namespace

// The kind picks both the wording and the fields used: path is read for Name only, limit and read
// for TooLarge only.
std::string PackageError::message() const {
  switch (kind) {
    case Kind::Io:
    case Kind::Metadata:
      return text;
    case Kind::Zip:
      return fmt::format("zip: {}", text);
    case Kind::Json:
      return fmt::format("json: {}", text);
    case Kind::Name:
      return fmt::format("cannot package {}: {}", path, text);
    case Kind::Invalid:
      return fmt::format("invalid package: {}", text);
    case Kind::TooLarge:
      return fmt::format("package is larger than the limit of {} bytes (stopped after {})", limit,
                         read);
  }
  return text;
}

// Checks the path segment by segment after the prefix. The prefix must end in a slash, as in
// "airframe/{uuid}/", or the first segment would start in the middle of a name.
PackageResult<void> validate_path(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) {
    return std::unexpected(
        PackageError::invalid(fmt::format("path {} is outside {}", path, prefix)));
  }
  if (path.size() == prefix.size()) {
    return std::unexpected(PackageError::invalid(fmt::format("path {} has no file name", path)));
  }
  std::string_view rest = path.substr(prefix.size());
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") {
      return std::unexpected(
          PackageError::invalid(fmt::format("path {} has an invalid segment", path)));
    }
    for (unsigned char c : segment) {
      if (c < 0x20 || c == 0x7f || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' ||
          c == '?' || c == '\\' || c == '|') {
        return std::unexpected(
            PackageError::invalid(fmt::format("path {} has forbidden characters", path)));
      }
    }
    // back() needs a segment with at least one character, which the empty test above ensures.
    // Windows drops a trailing space or dot, so such a name would come out changed.
    if (segment.back() == ' ' || segment.back() == '.' || is_device_stem(stem_of(segment))) {
      return std::unexpected(PackageError::invalid(fmt::format("path {} is not portable", path)));
    }
    if (slash == std::string_view::npos) {
      return {};
    }
    // A trailing slash leaves an empty rest here, which the next pass refuses as an empty segment.
    rest = rest.substr(slash + 1);
  }
}

// Builds the name component by component with '/' between them, refusing odd components instead of
// normalising them: "a/../b" is an error, not "b".
PackageResult<std::string> relative_name(const std::filesystem::path& relative) {
  auto refuse = [&](std::string_view why) {
    return std::unexpected(PackageError::name(relative.string(), std::string(why)));
  };
  std::string out;
  bool any = false;
  for (const auto& component : relative) {
    const std::string& name = component.native();
    if (component.has_root_directory() || relative.has_root_directory() || name.empty() ||
        name == "." || name == "..") {
      return refuse("not a plain relative path");
    }
    if (!utf8::is_valid(name)) {
      return refuse("the name is not UTF-8");
    }
    // A backslash is legal in a POSIX file name but separates folders on Windows.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
      return refuse("the name contains a separator");
    }
    if (any) {
      out.push_back('/');
    }
    out += name;
    any = true;
  }
  // A path without components never enters the loop, so it has to be refused here.
  if (!any) {
    return refuse("empty path");
  }
  return out;
}

// Two paths with the same key would meet on a file system that ignores case or Unicode form.
// Composing comes first, so "E" followed by U+0301 and the single U+00C9 both end as U+00E9.
std::string clash_key(std::string_view path) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(path.data(), static_cast<int32_t>(path.size())));
  icu::UnicodeString composed = U_SUCCESS(status) ? nfc->normalize(text, status) : text;
  // Without a working normaliser the key still folds case, but no longer unites Unicode forms.
  if (U_FAILURE(status)) {
    composed = text;
  }
  // The root locale keeps the key the same for each user; Turkish rules, for one, lower "I"
  // differently.
  composed.toLower(icu::Locale::getRoot());
  std::string out;
  composed.toUTF8String(out);
  return out;
}

PackageResult<void> check_name_clashes(std::span<const std::string> paths) {
  std::set<std::string> keys;
  std::vector<std::string> key_list;
  key_list.reserve(paths.size());
  for (const auto& path : paths) {
    std::string key = clash_key(path);
    if (!keys.insert(key).second) {
      return std::unexpected(PackageError::invalid(
          fmt::format("path {} differs from another only by case or Unicode form", path)));
    }
    key_list.push_back(std::move(key));
  }
  // Looks for a path used as a folder by another. The search starts at "a/" and not just after
  // "a", because "a-b" sorts between "a" and "a/x" and would hide the clash.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string folder = key_list[i] + "/";
    auto next = keys.lower_bound(folder);
    if (next != keys.end() && next->starts_with(folder)) {
      return std::unexpected(
          PackageError::invalid(fmt::format("path {} is both a file and a folder", paths[i])));
    }
  }
  return {};
}

PackageResult<void> check_path_clashes(const std::vector<ManifestFile>& files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& file : files) {
    paths.push_back(file.path);
  }
  return check_name_clashes(paths);
}

}  // namespace tdw::package
