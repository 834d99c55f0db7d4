#pragma once

// Packages: the ZIP archive that carries one airframe folder between PCs, its path rules, the
// builder, the verification of a downloaded package and its extraction into an airframes folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/error.hpp"
#include "tdw/fs.hpp"
#include "tdw/metadata.hpp"
#include "tdw/package/manifest.hpp"
#include "tdw/registry.hpp"
#include "tdw/sha256.hpp"

namespace tdw::package {

// Every receiving PC refuses a package larger than this; the builder refuses it too.
inline constexpr std::uint64_t package_limit = 20971520;

// The one error of the package operations; message() is what the user sees.
struct PackageError {
  enum class Kind { Io, Zip, Json, Metadata, Name, Invalid, TooLarge };
  Kind kind = Kind::Io;
  std::string text;         // Io, Zip, Json, Metadata: the inner text; Name, Invalid: the message
  std::string path;         // Name: the path refused
  std::uint64_t limit = 0;  // TooLarge
  std::uint64_t read = 0;   // TooLarge: bytes read when the limit was passed

  [[nodiscard]] static PackageError of(Kind kind, std::string text) {
    PackageError e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
  }
  [[nodiscard]] static PackageError io(std::string text) { return of(Kind::Io, std::move(text)); }
  [[nodiscard]] static PackageError zip(std::string text) { return of(Kind::Zip, std::move(text)); }
  [[nodiscard]] static PackageError json(std::string text) {
    return of(Kind::Json, std::move(text));
  }
  [[nodiscard]] static PackageError invalid(std::string text) {
    return of(Kind::Invalid, std::move(text));
  }
  [[nodiscard]] static PackageError name(std::string path, std::string text) {
    return {Kind::Name, std::move(text), std::move(path)};
  }
  [[nodiscard]] static PackageError too_large(std::uint64_t limit, std::uint64_t read) {
    return {Kind::TooLarge, {}, {}, limit, read};
  }

  [[nodiscard]] std::string message() const;
  [[nodiscard]] Error to_error() const { return Error(message()); }
  friend bool operator==(const PackageError&, const PackageError&) = default;
};

template <class T = void>
using PackageResult = std::expected<T, PackageError>;

// ---------------------------------------------------------------------------------------------
// Path rules.

// Accepts a package path under `prefix` ("airframe/{uuid}/") or refuses it with Invalid.
[[nodiscard]] PackageResult<void> validate_path(std::string_view path, std::string_view prefix);

// A path relative to the airframe folder as the "/"-separated text behind the prefix.
[[nodiscard]] PackageResult<std::string> relative_name(const std::filesystem::path& relative);

// NFC followed by the full lower-case mapping: paths with equal keys clash.
[[nodiscard]] std::string clash_key(std::string_view path);

// Refuses the first duplicate (by clash key) and then the first path that is also a folder.
[[nodiscard]] PackageResult<void> check_path_clashes(const std::vector<ManifestFile>& files);
[[nodiscard]] PackageResult<void> check_name_clashes(std::span<const std::string> paths);

// ---------------------------------------------------------------------------------------------
// Builder.

struct BuiltPackage {
  Manifest manifest;
  std::string sha256;  // of the whole archive, lower-case hexadecimal
  std::uint64_t bytes = 0;
};

// Packs <airframes_folder>/<block.uuid> and appends the archive to `out` (untouched on failure).
// A package larger than package_limit is refused with TooLarge.
[[nodiscard]] PackageResult<BuiltPackage> build_package(
    const std::filesystem::path& airframes_folder, const registry::RegistryBlock& block,
    std::string_view created_by, std::vector<std::uint8_t>& out);

// The regular files under `folder`, relative to it, depth first; symbolic links are neither
// listed nor entered.
[[nodiscard]] Result<std::vector<std::filesystem::path>> list_files(
    const std::filesystem::path& folder);

[[nodiscard]] std::string sha256_file(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string sha256_file(std::string_view bytes);

// ---------------------------------------------------------------------------------------------
// Verification.

struct VerifiedPackage {
  Manifest manifest;
  registry::RegistryBlock block;
  metadata::AirframeMetadata metadata;
  std::string sha256;
  std::uint64_t bytes = 0;
};

// The CRC-32 and SHA-256 of one stored entry's data, bytes [data_at, data_at + size) of a
// package, each when it was taken.
struct EntryDigest {
  std::uint64_t data_at = 0;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;
  std::optional<std::string> sha256;
};

// Digests the stored entries of a package as its bytes arrive, in order: it follows the local
// headers from the first byte and digests each entry's data as far as it has arrived. It stops
// at the central directory, or at the first entry it cannot follow (compressed, of unknown size,
// ZIP64); the entries from there on are left to the verify. It only says what the bytes at a
// place hash to: the verify still checks every entry against the central directory and the
// manifest.
class EntryScan {
 public:
  enum class What { crc, sha256 };
  explicit EntryScan(What what) : what_(what) {}

  // `arrived` is every byte of the package received so far; the bytes already handed over are
  // the same ones as before (they may have moved).
  void advance(std::span<const std::uint8_t> arrived);
  // The digests of the entries whose data arrived whole, by place.
  [[nodiscard]] std::vector<EntryDigest> finish();

 private:
  What what_;
  std::uint64_t at_ = 0;  // the next header, or the current entry's data
  bool in_data_ = false;  // at_ lies within an entry's data
  bool stopped_ = false;
  std::uint64_t data_at_ = 0, size_ = 0;
  std::uint32_t crc_ = 0;
  std::optional<sha256::Hasher> sha_;
  std::vector<EntryDigest> done_;
};

// The digests of two scans of one package joined: an entry's CRC-32 from one, SHA-256 from the
// other, where both found the entry at the same place with the same size.
[[nodiscard]] std::vector<EntryDigest> join_digests(std::vector<EntryDigest> a,
                                                    const std::vector<EntryDigest>& b);

// Proves the package and gives its SHA-256. `sha256_of_package`, when given, is the digest that
// the caller computed over exactly these bytes (while downloading them, say): it is taken as the
// package's own instead of hashing the bytes once more. Never the digest the package is expected
// to have: that one is compared with the answer's, not put in its place. `entry_digests`, when
// given, were taken over exactly these bytes too (by `EntryScan`, ordered by place): an entry whose
// data they hold at its place and of its size is checked against them instead of being read again.
[[nodiscard]] PackageResult<VerifiedPackage> verify_package(
    std::span<const std::uint8_t> package, std::uint64_t limit,
    std::optional<std::string> sha256_of_package = std::nullopt,
    std::span<const EntryDigest> entry_digests = {});

// ---------------------------------------------------------------------------------------------
// Extraction.

struct ExtractedPackage {
  VerifiedPackage verified;
  std::filesystem::path target;
  std::optional<std::filesystem::path> previous;  // the previous folder kept aside
  // Held while the extraction is in progress, so that no start's recovery takes the folders for
  // those of a process that is gone: the new folder (under its staging name, then as the target,
  // then under its undo name) and the previous one.
  std::shared_ptr<fs::OwnerLock> new_lock;
  std::shared_ptr<fs::OwnerLock> previous_lock;
};

// The first half of an extraction: the package unpacked into its staging folder beside the
// target (`package::temp_folder` (target, "dir")), every file flushed; nothing else is touched.
struct UnpackedPackage {
  std::filesystem::path target;
  std::filesystem::path folder;  // the staging folder
  std::shared_ptr<fs::OwnerLock> lock;
};

struct FinishedExtract {
  ExtractedPackage extracted;
  std::optional<std::filesystem::path> left_over;  // the previous folder when it could not go
  bool replaced = false;                           // whether a previous folder existed
};

// Unpacks into a temporary folder beside `target`, moves the target aside and the new folder in.
[[nodiscard]] PackageResult<ExtractedPackage> extract_package(std::span<const std::uint8_t> bytes,
                                                              const VerifiedPackage& verified,
                                                              const std::filesystem::path& target);
// The two halves of extract_package: unpacking (a failure removes the staging folder), then the
// target moved aside and the staging folder moved in (a failure puts the target back and removes
// the staging folder). `discard_unpacked` removes the staging folder of an unpacking not carried on.
[[nodiscard]] PackageResult<UnpackedPackage> unpack_package(std::span<const std::uint8_t> bytes,
                                                            const VerifiedPackage& verified,
                                                            const std::filesystem::path& target);
[[nodiscard]] PackageResult<ExtractedPackage> swap_in(UnpackedPackage unpacked,
                                                      const VerifiedPackage& verified);
void discard_unpacked(const UnpackedPackage& unpacked);

// Where an undo stopped, and so where the folders now are.
struct UndoFailure {
  enum class Step {
    MoveNew,  // the new folder is still the target; the previous one waits under its old name
    Restore,  // the new folder lies under `undo`, the previous one under its old name, no target
    Remove,   // the previous folder is back; the new one remains under `undo`
  };
  Step step = Step::MoveNew;
  Error error;
  std::filesystem::path undo;
  [[nodiscard]] const std::string& message() const { return error.message(); }
};

// Puts the previous folder back and removes the new one.
[[nodiscard]] std::expected<void, UndoFailure> undo_extract(const ExtractedPackage& extracted);
// Removes the previous folder kept aside.
[[nodiscard]] FinishedExtract finish_extract(ExtractedPackage extracted);

// ".tdw-tmp-{tag}-{name}-{pid}-{nanoseconds}" beside `target`; nothing is created.
[[nodiscard]] std::filesystem::path temp_folder(const std::filesystem::path& target,
                                                std::string_view tag);

}  // namespace tdw::package
