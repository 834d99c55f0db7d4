#pragma once

// Thin helpers over libzip shared by packages and liveries: archives over memory, entry names
// (UTF-8, else code page 437), fixed entry attributes, and the test seam for injected faults.

#include <zip.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/error.hpp"

namespace tdw::zipio {

struct ArchiveCloser {
  void operator()(zip_t* za) const noexcept { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct FileCloser {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};
using EntryFile = std::unique_ptr<zip_file_t, FileCloser>;

// The text of a libzip error code with its system error, as libzip words it.
[[nodiscard]] std::string error_text(int zip_error, int system_error = 0);
[[nodiscard]] std::string archive_error(zip_t* za);

// Opens an archive over bytes that must outlive it, checking its consistency.
[[nodiscard]] Result<Archive> open_memory(std::span<const std::uint8_t> bytes);
// Opens an archive file read-only.
[[nodiscard]] Result<Archive> open_file(int fd);
// Opens another reader of an archive file already opened (and checked) through open_file: it
// reads the same descriptor by offset (pread), so that readers on several threads do not move
// each other's file position. The descriptor must stay open while the reader lives.
[[nodiscard]] Result<Archive> open_shared(int fd);

// One reader of an archive in memory for each worker of a parallel loop, with its own copy
// buffer: a libzip archive may not be read from two threads at once. Worker 0 reads through the
// archive the caller opened; the others open their own over the same bytes when they first ask.
class WorkerReaders {
 public:
  WorkerReaders(zip_t* first, std::span<const std::uint8_t> bytes, unsigned workers,
                std::size_t buffer_size)
      : first_(first),
        bytes_(bytes),
        buffer_size_(buffer_size),
        own_(workers == 0 ? 1 : workers),
        buffers_(workers == 0 ? 1 : workers) {}

  // The archive of `worker`; the open's error when its own could not be opened.
  [[nodiscard]] Result<zip_t*> archive(unsigned worker) {
    if (worker == 0) return first_;
    if (!own_[worker]) {
      auto opened = open_memory(bytes_);
      if (!opened) return std::unexpected(std::move(opened.error()));
      own_[worker] = std::move(*opened);
    }
    return own_[worker].get();
  }
  [[nodiscard]] std::vector<char>& buffer(unsigned worker) {
    if (buffers_[worker].empty()) buffers_[worker].resize(buffer_size_);
    return buffers_[worker];
  }

 private:
  zip_t* first_;
  std::span<const std::uint8_t> bytes_;
  std::size_t buffer_size_;
  std::vector<Archive> own_;
  std::vector<std::vector<char>> buffers_;
};

// Where the bytes of a stored (uncompressed) entry lie in an archive held in memory.
struct StoredEntry {
  std::string_view name;  // the raw name, a view into the archive
  std::uint64_t data_at = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;  // the CRC-32 the central directory records
};

// Every entry of an archive in memory, read from its central directory once, with the place of
// each one's data found through its local header. No time stamps are converted and nothing is
// decompressed. None when the archive holds anything beyond plain stored entries in one piece
// (ZIP64 records, encryption, a compressed entry, extra fields, two entries of one name, a local
// header that disagrees with the central directory, more than one end record): the caller then
// reads through libzip, which accepts or refuses it as a consistency-checked open does.
[[nodiscard]] std::optional<std::vector<StoredEntry>> stored_entries(
    std::span<const std::uint8_t> bytes);

// The stored name of entry `index`: its bytes when they are UTF-8, else decoded from code page
// 437. None when libzip cannot give the name.
[[nodiscard]] std::optional<std::string> entry_name(zip_t* za, zip_uint64_t index);
[[nodiscard]] std::string from_cp437(std::string_view bytes);
// A stored name as the packages read it: its bytes when they are UTF-8, else decoded from code
// page 437. Verification and extraction both find entries by this name.
[[nodiscard]] std::string stored_name(std::string_view raw);

// The time that libzip writes as the DOS time stamp 1980-01-01 00:00:00: libzip keeps entry times
// as local time and converts them with the C library, which looks the time zone up again on
// every conversion from a DOS time. Taken once per archive, not once per entry.
[[nodiscard]] std::time_t fixed_time();

// Sets the fixed attributes of an added entry: `stamp` (the archive's fixed_time()), made by
// Unix, mode 0o100644, `method` at `level` (0 for the default). False with the archive's error
// when libzip refuses.
[[nodiscard]] Result<void> set_fixed_attributes(zip_t* za, zip_uint64_t index, std::int32_t method,
                                                std::uint32_t level, std::time_t stamp);

// Adds a named entry; a name that is there already is "Duplicate filename: {}".
[[nodiscard]] Result<zip_uint64_t> add_entry(zip_t* za, const std::string& name, zip_source_t* src);

// An archive's records laid out by hand, byte for byte as libzip writes them for entries with the
// fixed attributes above: stored entries (version 1.0 needed) or, for the livery writer, deflated
// ones (version 2.0), the UTF-8 flag on non-ASCII names only, the time stamp 1980-01-01 00:00:00,
// no extra fields, made by Unix with mode 0o100644. It lets a writer place every entry's bytes
// where they belong before any header is written. Only for archives that libzip would write
// without ZIP64 records: fewer than 0xFFFF entries, each offset and size below 4 GiB.
namespace stored {

inline constexpr std::size_t local_header = 30;
inline constexpr std::size_t directory_record = 46;
inline constexpr std::size_t end_record = 22;
inline constexpr std::size_t max_entries = 0xFFFE;

struct Entry {
  std::string_view name;       // UTF-8
  std::uint64_t local_at = 0;  // the local header's offset from the archive's start
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  bool deflated = false;    // Deflate, else stored
  std::uint64_t packed = 0;  // the deflated size; a stored entry's is its size
};

// Writes the local header of `entry` at `at` (local_header + name bytes).
void put_local_header(std::uint8_t* at, const Entry& entry);
// The bytes of the central directory and end record of these entries.
[[nodiscard]] std::size_t directory_size(std::span<const Entry> entries);
// Writes the central directory of these entries and the end record at `at`, the directory
// starting at offset `directory_at` of the archive.
void put_directory(std::uint8_t* at, std::span<const Entry> entries, std::uint64_t directory_at);

}  // namespace stored

// An archive written straight onto the end of a byte buffer, with no copy of its own: libzip
// writes each entry once, into the buffer. Until finish() succeeds the buffer holds a partial
// archive; a writer dropped unfinished, or whose finish() fails, cuts the buffer back to the
// length it had at start().
class MemoryWriter {
 public:
  MemoryWriter() = default;
  ~MemoryWriter();
  MemoryWriter(const MemoryWriter&) = delete;
  MemoryWriter& operator=(const MemoryWriter&) = delete;

  // `expected` is the archive's likely size, reserved up front so that the buffer is not moved
  // while it grows.
  [[nodiscard]] Result<void> start(std::vector<std::uint8_t>& out, std::size_t expected);
  [[nodiscard]] zip_t* archive() const { return za_; }
  // Adds a stored entry whose bytes must live until finish().
  [[nodiscard]] Result<void> add_stored(const std::string& name, std::string_view bytes);
  // Writes the central directory and gives the archive's bytes, the part of the buffer behind its
  // length at start(). The archive holds at least one entry (libzip removes the target of an
  // archive closed without entries).
  [[nodiscard]] Result<std::span<const std::uint8_t>> finish();

  // What libzip's write commands act on: the buffer, its length before the archive, and the
  // write position within the archive.
  struct Sink {
    std::vector<std::uint8_t>* out = nullptr;
    std::size_t base = 0;
    std::size_t pos = 0;
    zip_error_t error{};
  };

 private:
  void cut_back();

  Sink sink_;
  std::time_t stamp_ = 0;
  zip_t* za_ = nullptr;
  bool finished_ = false;
};

}  // namespace tdw::zipio

namespace tdw::faults {

// A seam for tests: the hook is asked at each named step of the file operations and answers an
// errno value to fail that step with, or 0. Unset outside tests.
using Hook = std::function<int(std::string_view step)>;
void set_hook(Hook hook);
[[nodiscard]] int at(std::string_view step);

}  // namespace tdw::faults
