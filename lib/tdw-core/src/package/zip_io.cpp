/*
 * Reads and writes zip archives for the package code, through libzip and, for plain stored
 * entries, straight from and into bytes. Archives are opened from memory or from a descriptor;
 * stored_entries parses the directory itself and gives nothing when the archive has a shape it
 * leaves to libzip. MemoryWriter appends a new archive to a caller's vector: start, then
 * add_stored for each member, then finish, with libzip's writes arriving through sink_command. The
 * functions in stored lay out the same kind of records by hand in a buffer the caller has sized. A
 * small hook at the end lets a caller make named steps report an error number.
 */
#include "package/zip_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_set>

#include "tdw/utf8.hpp"

namespace tdw::zipio {

// The system error matters only for codes that carry one; it then replaces the errno that libzip
// picked up while setting the code.
std::string error_text(int zip_error, int system_error) {
  zip_error_t e;
  zip_error_init_with_code(&e, zip_error);
  if (system_error != 0 && zip_error_system_type(&e) == ZIP_ET_SYS) {
    zip_error_fini(&e);
    zip_error_init(&e);
    zip_error_set(&e, zip_error, system_error);
  }
  // The text belongs to the error object, so it is copied before the object is released.
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

std::string archive_error(zip_t* za) {
  const char* text = zip_strerror(za);
  return text != nullptr ? std::string(text) : std::string("unknown zip error");
}

namespace {

// Releases the error as well as reading it, so each failing path calls this once and must not
// touch the error afterwards.
std::string take_error(zip_error_t& err) {
  std::string text = zip_error_strerror(&err);
  zip_error_fini(&err);
  return text;
}

}  // namespace

// The archive reads straight from the caller's bytes (the 0 leaves their ownership there), so they
// must outlive it.
Result<Archive> open_memory(std::span<const std::uint8_t> bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (src == nullptr) {
    return fail(take_error(err));
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (za == nullptr) {
    // A failed open leaves the source with the caller; a successful one hands it to the archive,
    // which frees it when closed.
    zip_source_free(src);
    return fail(take_error(err));
  }
  zip_error_fini(&err);
  return Archive(za);
}

// On success libzip takes over the descriptor and the caller must not close it; on failure it
// still belongs to the caller.
Result<Archive> open_file(int fd) {
  int code = 0;
  zip_t* za = zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (za == nullptr) {
    return fail(error_text(code, errno));
  }
  return Archive(za);
}

namespace {

// A read-only libzip source over a descriptor read by offset.
struct SharedFile {
  // Borrowed: freeing the source does not close it.
  int fd = -1;
  // Taken once when the source is made; reads stop there even if the file grows later.
  std::uint64_t size = 0;
  // This source's own position. The descriptor's offset is never used, so several sources can read
  // one descriptor at the same time.
  std::uint64_t at = 0;
  // The last failure, kept here until libzip asks for it with ZIP_SOURCE_ERROR.
  zip_error_t error{};
};

// Answers libzip's commands for one SharedFile. A negative result means failure, with the reason
// stored in the file's error first.
zip_int64_t shared_file(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* file = static_cast<SharedFile*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      file->at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Guards the unsigned subtraction: a position at or past the end leaves 0 bytes, which
      // libzip takes as end of file.
      const std::uint64_t left = file->at < file->size ? file->size - file->at : 0;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(len, left));
      ssize_t got = 0;
      // A signal may interrupt the read before any byte arrives; that is no failure, so it is
      // tried again.
      do {
        got = ::pread(file->fd, data, want, static_cast<off_t>(file->at));
      } while (got < 0 && errno == EINTR);
      if (got < 0) {
        zip_error_set(&file->error, ZIP_ER_READ, errno);
        return -1;
      }
      // A read may give fewer bytes than asked for, so the position moves by what came.
      file->at += static_cast<std::uint64_t>(got);
      return got;
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      if (len < sizeof(zip_stat_t)) {
        zip_error_set(&file->error, ZIP_ER_INVAL, 0);
        return -1;
      }
      zip_stat_init(st);
      st->size = file->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&file->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&file->error);
      // The source owns its SharedFile, and this is its last command, so nothing may use the file
      // after it.
      delete file;
      return 0;
    case ZIP_SOURCE_SEEK: {
      // Works out the target from the start, the current position or the end, and refuses one
      // outside 0 to size, so the position stays in range.
      const zip_int64_t to =
          zip_source_seek_compute_offset(file->at, file->size, data, len, &file->error);
      if (to < 0) {
        return -1;
      }
      file->at = static_cast<std::uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(file->at);
    // The list ends at the negative number. A command handled above but left out here would not be
    // known to libzip as supported.
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&file->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

// Opens an archive that shares the descriptor with other readers. The caller keeps the descriptor
// and must leave it open for as long as the archive lives.
Result<Archive> open_shared(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return fail(error_text(ZIP_ER_READ, errno));
  }
  auto* file = new SharedFile{fd, static_cast<std::uint64_t>(st.st_size), 0, {}};
  zip_error_init(&file->error);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_function_create(shared_file, file, &err);
  // No source exists yet to send ZIP_SOURCE_FREE, so the file is released by hand.
  if (src == nullptr) {
    zip_error_fini(&file->error);
    delete file;
    return fail(take_error(err));
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (za == nullptr) {
    zip_source_free(src);  // frees `file` too
    return fail(take_error(err));
  }
  zip_error_fini(&err);
  return Archive(za);
}

// Bytes below 0x80 are kept as ASCII; the others index the table from 0x80. Byte 0x82 takes
// high[2], U+00E9, and becomes the two UTF-8 bytes C3 A9.
std::string from_cp437(std::string_view bytes) {
  static const char16_t high[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
      0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
      0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
      0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
      0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
      0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
      0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
      0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
      0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
      0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
      0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  std::string out;
  // Only a first guess: some characters, such as U+2591, need three bytes and the string then
  // grows.
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      utf8::append(out, high[c - 0x80]);
    }
  }
  return out;
}

namespace {

// Reads a little-endian number of up to 4 bytes, highest byte first: 50 4B 05 06 gives 0x06054b50.
// There is no bounds check, so callers must know that at + width lies within the span.
std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

}  // namespace

// No result means that the archive needs libzip, not that it is broken. The names in the result
// are views into the bytes and live only as long as they do.
std::optional<std::vector<StoredEntry>> stored_entries(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t eocd_size = 22;
  if (bytes.size() < eocd_size) return std::nullopt;
  // The end record, searched backwards over the longest comment it may carry.
  std::optional<std::size_t> eocd;
  // The comment's length is a 16-bit field, so the end record starts at most 22 + 65535 bytes
  // before the end.
  const std::size_t lowest =
      bytes.size() > eocd_size + 0xFFFF ? bytes.size() - eocd_size - 0xFFFF : 0;
  // The index starts one too high because it is lowered before use: with exactly 22 bytes it
  // starts at 1, tests 0 and stops. An unsigned index could not count down past 0 otherwise.
  for (std::size_t at = bytes.size() - eocd_size + 1; at-- > lowest;) {
    // The signature alone may occur in a comment, so the record's own comment must also reach
    // exactly to the last byte.
    if (le(bytes, at, 4) == 0x06054b50 && at + eocd_size + le(bytes, at + 20, 2) == bytes.size()) {
      eocd = at;
      break;
    }
  }
  if (!eocd) return std::nullopt;
  // libzip weighs every end record it finds and may take another one: only an archive with one
  // end record is read here.
  for (std::size_t at = *eocd; at-- > lowest;) {
    // These four bytes may also be chance file data; that merely sends the archive to libzip.
    if (le(bytes, at, 4) == 0x06054b50) return std::nullopt;
  }
  const std::size_t e = *eocd;
  const std::uint32_t count = le(bytes, e + 10, 2);
  // Held in 64 bits so that adding the directory's size to its offset cannot wrap.
  const std::uint64_t cd_size = le(bytes, e + 12, 4);
  const std::uint64_t cd_at = le(bytes, e + 16, 4);
  // All-ones fields mean that the real value is in a ZIP64 record. The directory must also end
  // where the end record begins, which rules out bytes between them or put in front of the
  // archive, and keeps cd_at within the data.
  if (le(bytes, e + 4, 2) != 0 || le(bytes, e + 6, 2) != 0 || le(bytes, e + 8, 2) != count ||
      count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_at == 0xFFFFFFFF || cd_at + cd_size != e) {
    return std::nullopt;  // several disks, or ZIP64
  }
  // The locator is 20 bytes long and sits directly before the end record.
  if (e >= 20 && le(bytes, e - 20, 4) == 0x07064b50) return std::nullopt;  // a ZIP64 locator
  std::vector<StoredEntry> out;
  out.reserve(count);
  std::unordered_set<std::string_view> names;
  names.reserve(count);
  std::size_t at = static_cast<std::size_t>(cd_at);
  for (std::uint32_t n = 0; n < count; ++n) {
    // The position never passes e, because the name and comment of each record are checked to fit,
    // so the subtraction cannot wrap. 46 is the record's fixed part.
    if (e - at < 46 || le(bytes, at, 4) != 0x02014b50) return std::nullopt;
    const std::uint32_t flags = le(bytes, at + 8, 2);
    const std::uint32_t method = le(bytes, at + 10, 2);
    const std::uint32_t crc = le(bytes, at + 16, 4);
    const std::uint64_t packed = le(bytes, at + 20, 4);
    const std::uint64_t size = le(bytes, at + 24, 4);
    const std::size_t name_len = le(bytes, at + 28, 2);
    const std::size_t extra_len = le(bytes, at + 30, 2);
    const std::size_t comment_len = le(bytes, at + 32, 2);
    const std::uint64_t local = le(bytes, at + 42, 4);
    // Extra fields are left to libzip, which reads names and sizes from some of them.
    if ((flags & 0x0001) != 0 || method != 0 || packed != size || size == 0xFFFFFFFF ||
        local == 0xFFFFFFFF || extra_len != 0 || le(bytes, at + 34, 2) != 0 ||
        e - at - 46 < name_len + comment_len) {
      return std::nullopt;
    }
    // The fit of the name was checked just above, so this view stays inside the directory.
    const std::string_view name(reinterpret_cast<const char*>(bytes.data() + at + 46), name_len);
    // libzip refuses two entries of one name in a consistency-checked open.
    if (!names.insert(name).second) return std::nullopt;
    // The local header: the same name, method, time, CRC and sizes, a version needed no higher,
    // and the data behind it ending before the directory.
    if (local > cd_at || cd_at - local < 30 || le(bytes, local, 4) != 0x04034b50)
      return std::nullopt;
    // Readable because at least 30 bytes were found between the local header and the directory.
    const std::size_t local_name = le(bytes, local + 26, 2);
    const std::size_t local_extra = le(bytes, local + 28, 2);
    // The data follows the fixed 30 bytes and the name: a header at 0 for "manifest.json" (13
    // bytes) puts it at 43.
    const std::uint64_t data_at = local + 30 + local_name;
    // The order matters: data_at is compared with cd_at before the subtraction, which could wrap,
    // and before the name is read from the local header.
    if (local_name != name_len || local_extra != 0 || data_at > cd_at || cd_at - data_at < size ||
        std::string_view(reinterpret_cast<const char*>(bytes.data() + local + 30), local_name) !=
            name ||
        le(bytes, local + 4, 2) > le(bytes, at + 6, 2) || le(bytes, local + 8, 2) != 0 ||
        le(bytes, local + 10, 4) != le(bytes, at + 12, 4) || le(bytes, local + 14, 4) != crc ||
        le(bytes, local + 18, 4) != packed || le(bytes, local + 22, 4) != size) {
      return std::nullopt;
    }
    out.push_back({name, data_at, size, crc});
    // A record with a 13-byte name and no comment moves the position by 59.
    at += 46 + name_len + comment_len;
  }
  if (at != e) return std::nullopt;  // the directory holds more than its count of entries
  return out;
}

// Asks for the raw bytes so that stored_name, not libzip, decides on the encoding. No result means
// that libzip failed, and archive_error then has the reason.
std::optional<std::string> entry_name(zip_t* za, zip_uint64_t index) {
  const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
  if (raw == nullptr) {
    return std::nullopt;
  }
  return stored_name(raw);
}

// Goes by the bytes alone, not by the entry's UTF-8 flag: anything that is valid UTF-8 is kept.
// Names from stored_entries and from libzip get the same text when both pass through here.
std::string stored_name(std::string_view raw) {
  return utf8::is_valid(raw) ? std::string(raw) : from_cp437(raw);
}

// The earliest date a DOS time stamp can hold, 1980-01-01 at midnight, so that the clock leaves no
// trace in an archive.
std::time_t fixed_time() {
  // As libzip turns a DOS date and time into its own time: local time, daylight saving time as
  // the zone says.
  std::tm tm{};
  // A negative value lets mktime find out whether daylight saving time applied.
  tm.tm_isdst = -1;
  tm.tm_year = 1980 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  return std::mktime(&tm);
}

// Gives an entry attributes that depend on neither the clock nor the source file. The Unix mode
// sits in the upper 16 bits: 0100644, a regular file with rw-r--r--, is 0x81A4 and becomes
// 0x81A40000.
Result<void> set_fixed_attributes(zip_t* za, zip_uint64_t index, std::int32_t method,
                                  std::uint32_t level, std::time_t stamp) {
  if (zip_set_file_compression(za, index, method, level) != 0 ||
      zip_file_set_mtime(za, index, stamp, 0) != 0 ||
      zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(0100644) << 16) != 0) {
    return fail(archive_error(za));
  }
  return {};
}

// Takes over the source in either case: the archive owns it after success, and it is freed here
// after a failure, so callers must not free it.
Result<zip_uint64_t> add_entry(zip_t* za, const std::string& name, zip_source_t* src) {
  zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(src);
    // Adding without an overwrite flag makes libzip refuse a name already in the archive; this
    // gives that case a message with the name.
    if (zip_error_code_zip(zip_get_error(za)) == ZIP_ER_EXISTS) {
      return fail(fmt::format("Duplicate filename: {}", name));
    }
    return fail(archive_error(za));
  }
  return static_cast<zip_uint64_t>(index);
}

namespace stored {

namespace {

// Writes the low byte first and returns the place for the next field: 0x0800 in two bytes becomes
// 00 08. Bits beyond the width are dropped and the buffer's end is not checked, so callers provide
// both fit and room.
std::uint8_t* put(std::uint8_t* at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    *at++ = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return at;
}

// ASCII bytes mean the same in CP437 and UTF-8, so only other names need the UTF-8 flag.
bool is_ascii(std::string_view name) {
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The fields that a local header and a directory record share, from "version needed" to the
// extra field's length.
std::uint8_t* put_common(std::uint8_t* at, const Entry& entry) {
  // These fields take 26 bytes in all: with its signature a local header is 30 bytes before the
  // name.
  at = put(at, entry.deflated ? 20 : 10, 2);           // version needed: 2.0 or 1.0
  at = put(at, is_ascii(entry.name) ? 0 : 0x0800, 2);  // flags: UTF-8 name
  at = put(at, entry.deflated ? 8 : 0, 2);             // Deflate or stored
  at = put(at, 0, 2);                                  // time 00:00:00
  // Years since 1980 from bit 9, the month from bit 5, then the day: 0, 1 and 1 give 33.
  at = put(at, (0 << 9) | (1 << 5) | 1, 2);            // date 1980-01-01
  at = put(at, entry.crc, 4);
  // A stored entry has one size for both fields; its packed value is not looked at.
  at = put(at, entry.deflated ? entry.packed : entry.size, 4);  // compressed
  at = put(at, entry.size, 4);
  at = put(at, entry.name.size(), 2);
  return put(at, 0, 2);  // no extra field
}

}  // namespace

// Needs room for 30 bytes and the name. The entry's CRC and sizes must be known beforehand, since
// no data descriptor follows the data.
void put_local_header(std::uint8_t* at, const Entry& entry) {
  at = put(at, 0x04034b50, 4);
  at = put_common(at, entry);
  std::copy(entry.name.begin(), entry.name.end(), at);
}

// Must agree with what put_directory writes, 46 bytes and the name for each entry and 22 for the
// end record, because that function does not check for room.
std::size_t directory_size(std::span<const Entry> entries) {
  std::size_t size = end_record;
  for (const auto& entry : entries) {
    size += directory_record + entry.name.size();
  }
  return size;
}

// Writes the records in the order given, then the end record. Each entry's local_at and
// directory_at count from the start of the archive, not of this buffer.
void put_directory(std::uint8_t* at, std::span<const Entry> entries, std::uint64_t directory_at) {
  std::uint8_t* const start = at;
  for (const auto& entry : entries) {
    at = put(at, 0x02014b50, 4);
    at = put(at, (3 << 8) | 63, 2);  // made by Unix, version 6.3
    at = put_common(at, entry);
    at = put(at, 0, 2);  // no comment
    at = put(at, 0, 2);  // disk 0
    at = put(at, 0, 2);  // internal attributes
    at = put(at, std::uint64_t{0100644} << 16, 4);
    at = put(at, entry.local_at, 4);
    at = std::copy(entry.name.begin(), entry.name.end(), at);
  }
  // Measured from what was written, before the end record, which does not count as part of the
  // directory.
  const auto directory_size = static_cast<std::uint64_t>(at - start);
  at = put(at, 0x06054b50, 4);
  at = put(at, 0, 2);  // this disk
  at = put(at, 0, 2);  // the directory's disk
  // The count goes in twice, for this disk and for the whole archive; each field holds 16 bits.
  at = put(at, entries.size(), 2);
  at = put(at, entries.size(), 2);
  at = put(at, directory_size, 4);
  at = put(at, directory_at, 4);
  (void)put(at, 0, 2);  // no comment
}

}  // namespace stored

namespace {

// A libzip source that writes the archive into the sink's buffer. Reading gives nothing: the
// archive is new (it is opened with ZIP_TRUNCATE).
zip_int64_t sink_command(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  // The archive begins at base in the vector, behind whatever the caller had there, and pos counts
  // from base: with base 100 and pos 20, the next write lands at index 120.
  auto* sink = static_cast<MemoryWriter::Sink*>(state);
  std::vector<std::uint8_t>& out = *sink->out;
  const std::size_t written = out.size() - sink->base;
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE,
          ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE,
          ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &sink->error);
      if (st == nullptr) {
        return -1;
      }
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE;
      st->size = written;
      return sizeof(*st);
    }
    // Unlike shared_file, nothing is deleted on ZIP_SOURCE_FREE: the sink is a member of its
    // MemoryWriter. Commit has no work because the bytes are already in place.
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_COMMIT_WRITE:
      return 0;
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
      return 0;  // there is no earlier archive to read
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
      // Drops only the archive's bytes; those before base are the caller's and stay.
      out.resize(sink->base);
      sink->pos = 0;
      return 0;
    case ZIP_SOURCE_WRITE: {
      // libzip appends, and goes back only to complete the local header of the entry just
      // written.
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      // libzip is C code, so an exception must not pass through it; running out of memory is
      // reported as its own error.
      try {
        // After a seek past the end the gap is filled with zeros, so the position is valid below.
        if (sink->pos > written) {
          out.resize(sink->base + sink->pos);
        }
        const std::size_t at = sink->base + sink->pos;
        // Splits the write into a part over existing bytes and a part appended. With 100 bytes
        // written, position 90 and 30 bytes to write, 10 are overwritten and 20 added.
        const std::size_t over = std::min<std::size_t>(len, out.size() - at);
        std::copy(bytes, bytes + over, out.begin() + static_cast<std::ptrdiff_t>(at));
        out.insert(out.end(), bytes + over, bytes + len);
      } catch (const std::bad_alloc&) {
        zip_error_set(&sink->error, ZIP_ER_MEMORY, 0);
        return -1;
      } catch (const std::length_error&) {
        zip_error_set(&sink->error, ZIP_ER_MEMORY, 0);
        return -1;
      }
      // Moved only after the bytes are in, so a failed write leaves the position alone.
      sink->pos += len;
      return static_cast<zip_int64_t>(len);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      zip_int64_t at = zip_source_seek_compute_offset(sink->pos, written, data, len, &sink->error);
      if (at < 0) {
        return -1;
      }
      sink->pos = static_cast<std::size_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(sink->pos);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&sink->error, data, len);
    default:
      zip_error_set(&sink->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

// Discards the archive first, while the sink it may still call is intact, then removes a partial
// archive from the caller's vector. After a successful finish both steps are skipped and the bytes
// stay.
MemoryWriter::~MemoryWriter() {
  if (za_ != nullptr) {
    zip_discard(za_);
  }
  if (!finished_) {
    cut_back();
  }
  zip_error_fini(&sink_.error);
}

void MemoryWriter::cut_back() {
  if (sink_.out != nullptr && sink_.out->size() > sink_.base) {
    sink_.out->resize(sink_.base);
  }
}

// The writer keeps a pointer to the vector and gives libzip one to its own sink, so the vector
// must outlive the writer and the writer must stay in place. Nothing else may resize the vector
// until finish, since positions count from base.
Result<void> MemoryWriter::start(std::vector<std::uint8_t>& out, std::size_t expected) {
  stamp_ = fixed_time();
  sink_.out = &out;
  sink_.base = out.size();
  sink_.pos = 0;
  zip_error_init(&sink_.error);
  try {
    out.reserve(out.size() + expected);
  } catch (const std::exception&) {
    // Only a hint: the writes grow the buffer as they need, or fail as out of memory.
  }
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_function_create(sink_command, &sink_, &err);
  if (src == nullptr) {
    return fail(take_error(err));
  }
  // From here the archive owns the source. ZIP_TRUNCATE makes it start empty without looking for
  // earlier content.
  za_ = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (za_ == nullptr) {
    zip_source_free(src);
    return fail(take_error(err));
  }
  zip_error_fini(&err);
  return {};
}

// libzip keeps only a pointer to the bytes and reads them when the archive is closed, so they must
// stay valid and unchanged until finish returns.
Result<void> MemoryWriter::add_stored(const std::string& name, std::string_view bytes) {
  zip_source_t* entry = zip_source_buffer(za_, bytes.data(), bytes.size(), 0);
  if (entry == nullptr) {
    return fail(archive_error(za_));
  }
  auto index = add_entry(za_, name, entry);
  if (!index) {
    return fail(index.error());
  }
  return set_fixed_attributes(za_, *index, ZIP_CM_STORE, 0, stamp_);
}

Result<std::span<const std::uint8_t>> MemoryWriter::finish() {
  // libzip writes no archive when there are no entries, so closing would leave no bytes to return.
  if (zip_get_num_entries(za_, 0) <= 0) {
    return fail("an archive needs at least one entry");
  }
  // The close does the actual writing. If it fails, za_ stays set and the destructor discards the
  // archive and cuts the vector back.
  if (zip_close(za_) != 0) {
    return fail(archive_error(za_));
  }
  // A successful close has freed the archive, so the destructor must not discard it.
  za_ = nullptr;
  finished_ = true;
  const std::vector<std::uint8_t>& out = *sink_.out;
  // Covers the new archive only, and holds until the vector is next resized or reallocated.
  return std::span<const std::uint8_t>(out.data() + sink_.base, out.size() - sink_.base);
}

}  // namespace tdw::zipio

namespace tdw::faults {

namespace {
// Guards the slot; both functions below take it before they call hook_slot.
std::mutex hook_mutex;
// A function-local static is built on first use, so it is ready even for a call made during static
// initialisation elsewhere.
Hook& hook_slot() {
  static Hook hook;
  return hook;
}
}  // namespace

// An empty hook switches the steps back to returning 0.
void set_hook(Hook hook) {
  std::lock_guard lock(hook_mutex);
  hook_slot() = std::move(hook);
}

// The hook runs with the mutex held, so calls from several threads go one at a time, and a hook
// that called at or set_hook itself would deadlock.
int at(std::string_view step) {
  std::lock_guard lock(hook_mutex);
  auto& hook = hook_slot();
  return hook ? hook(step) : 0;
}

}  // namespace tdw::faults
