// Livery archives: packing a livery folder for sharing and unpacking a shared one into place.

#include "tdw/livery/livery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "livery/pack.hpp"
#include "package/walk.hpp"
#include "package/zip_io.hpp"
#include "tdw/fs.hpp"
#include "tdw/sha256.hpp"
#include "tdw/utf8.hpp"

namespace tdw::livery {

namespace {

LiveryError make(LiveryError::Kind kind, std::string subject, std::string reason = {}) {
  LiveryError e;
  e.kind = kind;
  e.subject = std::move(subject);
  e.reason = std::move(reason);
  return e;
}

std::unexpected<LiveryError> error(LiveryError::Kind kind, std::string subject,
                                   std::string reason = {}) {
  return std::unexpected(make(kind, std::move(subject), std::move(reason)));
}

std::unexpected<LiveryError> too_large(std::uint64_t bytes, std::uint64_t limit) {
  LiveryError e;
  e.kind = LiveryError::Kind::TooLarge;
  e.bytes = bytes;
  e.limit = limit;
  return std::unexpected(std::move(e));
}

std::unexpected<LiveryError> io(int err, std::string_view what) {
  return error(LiveryError::Kind::Io, os_error(err, what).message());
}

std::string shown(const std::filesystem::path& path) { return utf8::to_lossy(path.native()); }

// The name in double quotes with backslash escapes.
std::string quote_name(std::string_view name) {
  std::string out = "\"";
  for (unsigned char c : name) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

bool valid_name(std::string_view name) {
  return !name.empty() && name.size() <= max_name_bytes && name.front() != '.' &&
         is_portable_name(name);
}

bool exists_following(const std::filesystem::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

bool exists_at_all(const std::filesystem::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Decodes one code point; false on malformed input.
bool next_code_point(std::string_view text, std::size_t& at, char32_t& cp) {
  auto b = static_cast<unsigned char>(text[at]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || at + static_cast<std::size_t>(len) > text.size()) {
    return false;
  }
  cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
  for (int i = 1; i < len; ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]) & 0x3f);
  }
  at += static_cast<std::size_t>(len);
  return true;
}

}  // namespace

std::string LiveryError::message() const {
  switch (kind) {
    case Kind::NoFolder:
      return fmt::format("no livery folder at {}", subject);
    case Kind::BadName:
      return fmt::format("a livery name is one folder name, not {}", quote_name(subject));
    case Kind::Invalid:
      return fmt::format("{}: {}", subject, reason);
    case Kind::TooLarge:
      return fmt::format("the livery is {} bytes, more than the {} allowed", bytes, limit);
    case Kind::AlreadyInstalled:
      return fmt::format("the livery {} is already installed", subject);
    case Kind::HashMismatch:
      return fmt::format("the livery's hash is {}, not the announced {}", subject, reason);
    case Kind::Zip:
    case Kind::Io:
      return subject;
  }
  return subject;
}

std::string fmt_livery_error(const LiveryError& error) { return error.message(); }

bool is_portable_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.back() == ' ' || name.back() == '.') {
    return false;
  }
  if (!utf8::is_valid(name)) {
    return false;
  }
  for (std::size_t at = 0; at < name.size();) {
    char32_t cp = 0;
    if (!next_code_point(name, at, cp)) {
      return false;
    }
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == '"' || cp == '*' || cp == '/' ||
        cp == ':' || cp == '<' || cp == '>' || cp == '?' || cp == '\\' || cp == '|') {
      return false;
    }
  }
  std::string stem(name.substr(0, name.find('.')));
  for (auto& c : stem) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") {
    return false;
  }
  return !(stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '1' && stem[3] <= '9');
}

namespace {

// Files are deflated in blocks of a fixed size on several threads at once, the way parallel
// gzip does it: each block is primed with the 32 KiB before it (the whole window a Deflate
// stream can refer back to) and ended on a byte boundary, so that the blocks of a file join into
// one valid Deflate stream, and the file's CRC-32 is combined from the blocks' own. Blocks are
// read one after the other in entry order (each by whichever worker takes it next) and handed to
// the writer on the caller's thread in that order. The block size is fixed, so the
// archive is the same whatever the number of threads; a file of one block is one plain stream.
using detail::block_size;
constexpr std::size_t window_size = std::size_t{32} << 10;
// Room for one block deflated from a fresh stream, the sync marker that ends it and slack.
const std::size_t output_size = compressBound(block_size) + 64;

struct Block {
  std::size_t file = 0;
  std::vector<unsigned char> input = std::vector<unsigned char>(window_size + block_size);
  std::size_t primed = 0;  // bytes of the window at the front of `input`
  std::size_t length = 0;  // the block's own bytes, behind the window
  bool last = false;       // the last block of its file: ends the stream
  std::vector<unsigned char> output = std::vector<unsigned char>(output_size);
  std::size_t packed = 0;  // bytes of `output` in use
  std::uint32_t crc = 0;   // of the block's own bytes
  std::optional<LiveryError> error;
  bool done = false;
};

// Bytes held by one block in flight, read and not yet written: what the budget counts.
const std::uint64_t block_cost = window_size + block_size + output_size;

class BlockDeflater {
 public:
  BlockDeflater(const std::vector<std::filesystem::path>& files,
                const std::vector<std::uint64_t>& sizes, unsigned threads, std::uint64_t budget)
      : files_(files), sizes_(sizes), budget_(budget) {
    for (unsigned i = 0; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // the threads running do all the work
      }
    }
  }
  ~BlockDeflater() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
    if (fd_ >= 0) ::close(fd_);
  }
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;

  // The next block in order once it is deflated; null when no block is left.
  Block* next() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] {
      return (!queue_.empty() && queue_.front()->done) || (queue_.empty() && exhausted_);
    });
    if (queue_.empty()) return nullptr;
    Block* block = queue_.front();
    queue_.pop_front();
    if (block->error && !failure_) failure_ = block->error;
    return block;
  }
  // Gives a block taken with next() back, once it is written.
  void release(Block* block) {
    {
      std::lock_guard lock(mutex_);
      in_flight_ -= block_cost;
      free_.push_back(block);
    }
    cv_.notify_all();
  }
  [[nodiscard]] bool started() const { return !workers_.empty(); }
  // The error of the first failed block that next() gave, in entry order.
  [[nodiscard]] std::optional<LiveryError> failure() const { return failure_; }
  // The most bytes that were in flight at once.
  [[nodiscard]] std::uint64_t peak() {
    std::lock_guard lock(mutex_);
    return peak_;
  }

 private:
  void work() {
    z_stream z{};
    const bool ready = deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    while (true) {
      Block* block = nullptr;
      {
        std::unique_lock lock(mutex_);
        // One block may always be in flight, whatever the budget: the writer waits for it.
        cv_.wait(lock, [&] {
          return stop_ || exhausted_ || in_flight_ == 0 || in_flight_ + block_cost <= budget_;
        });
        if (stop_ || exhausted_) break;
        if (free_.empty()) {
          owned_.push_back(std::make_unique<Block>());
          free_.push_back(owned_.back().get());
        }
        block = free_.back();
        free_.pop_back();
        in_flight_ += block_cost;
        peak_ = std::max(peak_, in_flight_);
      }
      {
        std::lock_guard reading(read_mutex_);
        const bool read = read_next(*block);
        std::lock_guard lock(mutex_);
        if (!read) {
          in_flight_ -= block_cost;
          free_.push_back(block);
          exhausted_ = true;
          cv_.notify_all();
          break;
        }
        queue_.push_back(block);
        exhausted_ = file_ == files_.size();
      }
      if (!block->error) {
        if (!ready) {
          block->error = make(LiveryError::Kind::Zip, "cannot start deflate");
        } else {
          deflate_block(z, *block);
        }
      }
      {
        std::lock_guard lock(mutex_);
        block->done = true;
      }
      cv_.notify_all();
    }
    if (ready) deflateEnd(&z);
  }

  // Reads the next block of the files in order into `block`, with the window before it; false
  // when no file is left. Called under read_mutex_. A failure ends the reading: the block carries
  // the error, and no block follows it.
  bool read_next(Block& block) {
    if (file_ >= files_.size()) return false;
    block.file = file_;
    block.error.reset();
    block.done = false;
    block.last = false;
    block.length = 0;
    block.packed = 0;
    const std::filesystem::path& path = files_[file_];
    auto failed = [&](int err) {
      block.error =
          make(LiveryError::Kind::Io, os_error(err, "cannot read " + shown(path)).message());
      block.last = true;
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      file_ = files_.size();
      return true;
    };
    if (int err = faults::at("livery.read"); err != 0) return failed(err);
    if (fd_ < 0) {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) return failed(errno);
      offset_ = 0;
      window_ = 0;
    }
    // The window in front of the block: the last 32 KiB of this file read before it.
    std::memcpy(block.input.data(), window_bytes_.data(), window_);
    block.primed = window_;
    // No further than the size seen when the file was listed: the bytes counted and checked
    // against the limit are all that is packed, even of a file that grows meanwhile (as an archive
    // written into the folder that it packs would, with every block read from it).
    unsigned char* into = block.input.data() + block.primed;
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(block_size, sizes_[file_] - offset_));
    while (block.length < want) {
      const ssize_t n = ::pread(fd_, into + block.length, want - block.length,
                                static_cast<off_t>(offset_ + block.length));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed(errno);
      if (n == 0) break;  // it has shrunk
      block.length += static_cast<std::size_t>(n);
    }
    offset_ += block.length;
    block.last = block.length < block_size || offset_ == sizes_[file_];
    if (block.last) {
      ::close(fd_);
      fd_ = -1;
      ++file_;
      window_ = 0;
    } else {
      const std::size_t have = block.primed + block.length;
      window_ = std::min(window_size, have);
      std::memcpy(window_bytes_.data(), block.input.data() + have - window_, window_);
    }
    return true;
  }

  static void deflate_block(z_stream& z, Block& block) {
    deflateReset(&z);
    if (block.primed > 0) {
      deflateSetDictionary(&z, block.input.data(), static_cast<uInt>(block.primed));
    }
    unsigned char* data = block.input.data() + block.primed;
    block.crc = static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(block.length)));
    z.next_in = data;
    z.avail_in = static_cast<uInt>(block.length);
    // A block that is not the file's last ends on a byte boundary, with the stream still open.
    const int flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
    while (true) {
      z.next_out = block.output.data() + block.packed;
      z.avail_out = static_cast<uInt>(block.output.size() - block.packed);
      const int rc = deflate(&z, flush);
      block.packed = block.output.size() - z.avail_out;
      if (rc == Z_STREAM_ERROR) {
        block.error = make(LiveryError::Kind::Zip, "deflate failed");
        return;
      }
      if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_out != 0) return;
      block.output.resize(block.output.size() * 2);
    }
  }

  const std::vector<std::filesystem::path>& files_;
  const std::vector<std::uint64_t>& sizes_;  // as seen when listing
  const std::uint64_t budget_;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Block*> queue_;  // blocks read, in order, until the writer takes them
  std::vector<std::unique_ptr<Block>> owned_;
  std::vector<Block*> free_;
  std::uint64_t in_flight_ = 0;
  std::uint64_t peak_ = 0;
  bool exhausted_ = false;  // the last block has been read (or a read failed)
  bool stop_ = false;
  std::optional<LiveryError> failure_;  // the writer's alone

  // The reading, one block at a time, in order.
  std::mutex read_mutex_;
  std::size_t file_ = 0;
  int fd_ = -1;
  std::uint64_t offset_ = 0;
  std::vector<unsigned char> window_bytes_ = std::vector<unsigned char>(window_size);
  std::size_t window_ = 0;

  std::vector<std::thread> workers_;
};

// The libzip source of one entry, for archives that libzip writes: its deflated blocks, in order,
// as one Deflate stream. Its size as the file system reported it before the data is read (libzip
// only decides on ZIP64 by it), its CRC-32 and sizes once the last block is read.
struct SourceState {
  BlockDeflater* deflater;
  std::size_t file;
  std::uint64_t size_seen;
  Block* block = nullptr;
  std::size_t at = 0;
  bool opened = false;
  bool finished = false;
  std::uint64_t size = 0;
  std::uint64_t packed = 0;
  std::uint32_t crc = 0;
  zip_error_t error{};
};

zip_int64_t deflated_source(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<SourceState*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s->error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD;
      st->comp_method = ZIP_CM_DEFLATE;
      st->size = s->finished ? s->size : s->size_seen;
      if (s->finished) {
        st->valid |= ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
        st->comp_size = s->packed;
        st->crc = s->crc;
      }
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN:
      if (s->opened) {  // the blocks are streamed once
        zip_error_set(&s->error, ZIP_ER_INTERNAL, 0);
        return -1;
      }
      s->opened = true;
      s->crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
      return 0;
    case ZIP_SOURCE_READ: {
      auto* out = static_cast<unsigned char*>(data);
      while (true) {
        if (s->block == nullptr) {
          if (s->finished) return 0;
          s->block = s->deflater->next();
          if (s->block == nullptr || s->block->file != s->file) {
            zip_error_set(&s->error, ZIP_ER_INTERNAL, 0);
            return -1;
          }
          if (s->block->error) {
            zip_error_set(&s->error, ZIP_ER_READ, EIO);
            return -1;
          }
          s->crc = static_cast<std::uint32_t>(
              crc32_combine(s->crc, s->block->crc, static_cast<z_off_t>(s->block->length)));
          s->size += s->block->length;
          s->packed += s->block->packed;
          s->at = 0;
        }
        const std::size_t n = std::min<std::size_t>(len, s->block->packed - s->at);
        if (n > 0) {
          std::memcpy(out, s->block->output.data() + s->at, n);
          s->at += n;
          return static_cast<zip_int64_t>(n);
        }
        const bool last = s->block->last;
        s->deflater->release(s->block);
        s->block = nullptr;
        if (last) {
          s->finished = true;
          return 0;
        }
      }
    }
    case ZIP_SOURCE_CLOSE:
      if (s->block != nullptr) {
        s->deflater->release(s->block);
        s->block = nullptr;
      }
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&s->error);
      delete s;
      return 0;
    default:
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// The archive laid out by hand and written straight into its file in large writes, byte for byte
// as libzip writes these entries (the deflated blocks as they come, the records of
// `zipio::stored` with version 2.0 needed), for archives that need no ZIP64 records. Each local header is completed once its
// entry's data is written: in the buffer while the header is still there, else in the file. The
// bytes are hashed as they become final, an entry's once its header is complete (read back from
// the file for what the buffer no longer holds), so that the digest is ready with the last byte.
class ArchiveFile {
 public:
  static constexpr std::size_t local_header = zipio::stored::local_header;
  static constexpr std::size_t directory_record = zipio::stored::directory_record;
  static constexpr std::size_t end_record = zipio::stored::end_record;
  // The most entries and the largest offset or size that need no ZIP64 record.
  static constexpr std::size_t max_entries = zipio::stored::max_entries;
  static constexpr std::uint64_t max_offset = 0xFFFFFFFE;

  ArchiveFile(int fd, std::string shown, bool hash)
      : fd_(fd), shown_(std::move(shown)), hash_(hash) {
    buffer_.reserve(buffer_size);
  }
  ~ArchiveFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Starts an entry: its local header, to be completed by end().
  LiveryResult<void> begin(const std::string& name) {
    // A control character other than a tab or a line end is refused, as libzip refuses it.
    if (std::any_of(name.begin(), name.end(), [](char c) {
          return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
        })) {
      return error(LiveryError::Kind::Zip, zipio::error_text(ZIP_ER_INVAL));
    }
    names_.push_back(name);
    entries_.push_back({.name = names_.back(), .local_at = end_at(), .deflated = true});
    const auto header = local_header_of(entries_.back());
    return append(header.data(), header.size());
  }
  // Adds deflated data to the entry begun last.
  LiveryResult<void> append(const unsigned char* data, std::size_t size) {
    if (buffer_.size() + size > buffer_size) {
      if (auto ok = flush(); !ok) return ok;
    }
    buffer_.insert(buffer_.end(), data, data + size);
    return {};
  }
  // Ends the entry begun last: completes its local header with its CRC-32, its size and the
  // deflated size, and hashes it.
  LiveryResult<void> end(std::uint32_t crc, std::uint64_t size) {
    zipio::stored::Entry& entry = entries_.back();
    entry.crc = crc;
    entry.size = size;
    entry.packed = end_at() - entry.local_at - local_header - entry.name.size();
    if (entry.local_at > max_offset || entry.packed > max_offset || size > max_offset) {
      return error(LiveryError::Kind::Zip, zipio::error_text(ZIP_ER_INTERNAL));
    }
    const auto header = local_header_of(entry);  // the name behind it is written already
    if (entry.local_at >= buffer_at_) {
      std::memcpy(buffer_.data() + (entry.local_at - buffer_at_), header.data(), local_header);
    } else if (auto ok = write_at(header.data(), local_header, entry.local_at); !ok) {
      return ok;
    }
    return hash_to(end_at());
  }
  // Writes the central directory and the end record, and hashes the rest. A failure is the
  // ZIP writer's.
  LiveryResult<void> finish() {
    last_errno_ = 0;
    auto finished = [&]() -> LiveryResult<void> {
      const std::uint64_t directory_at = end_at();
      std::vector<std::uint8_t> directory(zipio::stored::directory_size(entries_));
      if (directory_at > max_offset || directory.size() - end_record > max_offset) {
        return error(LiveryError::Kind::Zip, zipio::error_text(ZIP_ER_INTERNAL));
      }
      zipio::stored::put_directory(directory.data(), entries_, directory_at);
      if (auto ok = append(directory.data(), directory.size()); !ok) return ok;
      if (auto ok = hash_to(end_at()); !ok) return ok;
      if (auto ok = flush(); !ok) return ok;
      const int fd = fd_;
      fd_ = -1;
      if (::close(fd) != 0 && errno != EINTR) return write_failed(errno);
      return {};
    }();
    if (!finished && last_errno_ != 0) {
      // The writer's own words for a write that fails while it finishes.
      return error(LiveryError::Kind::Zip, zipio::error_text(ZIP_ER_WRITE, last_errno_));
    }
    return finished;
  }
  // The SHA-256 of all that was written, once finish() has succeeded.
  std::string digest() { return hasher_.finish_hex(); }

 private:
  static constexpr std::size_t buffer_size = std::size_t{1} << 20;

  // The local header of `entry` and its name.
  static std::vector<std::uint8_t> local_header_of(const zipio::stored::Entry& entry) {
    std::vector<std::uint8_t> header(local_header + entry.name.size());
    zipio::stored::put_local_header(header.data(), entry);
    return header;
  }

  [[nodiscard]] std::uint64_t end_at() const { return buffer_at_ + buffer_.size(); }

  std::unexpected<LiveryError> write_failed(int err) {
    last_errno_ = err;
    return io(err, "cannot write " + shown_);
  }
  LiveryResult<void> write_all(const unsigned char* data, std::size_t size) {
    while (size > 0) {
      if (int err = faults::at("livery.write"); err != 0) return write_failed(err);
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return write_failed(n < 0 ? errno : EIO);
      data += n;
      size -= static_cast<std::size_t>(n);
      buffer_at_ += static_cast<std::uint64_t>(n);
    }
    return {};
  }
  LiveryResult<void> write_at(const unsigned char* data, std::size_t size, std::uint64_t at) {
    while (size > 0) {
      if (int err = faults::at("livery.write"); err != 0) return write_failed(err);
      const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return write_failed(n < 0 ? errno : EIO);
      data += n;
      size -= static_cast<std::size_t>(n);
      at += static_cast<std::uint64_t>(n);
    }
    return {};
  }
  LiveryResult<void> flush() {
    const std::uint64_t at = buffer_at_;
    auto written = write_all(buffer_.data(), buffer_.size());
    // What was written has left the buffer, whatever followed.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(buffer_at_ - at));
    return written;
  }
  // Hashes the bytes up to `to`, all final: from the file what is no longer in the buffer.
  LiveryResult<void> hash_to(std::uint64_t to) {
    if (!hash_) return {};
    const std::uint64_t from_file = std::min(to, buffer_at_);
    while (hashed_ < from_file) {
      if (reread_.empty()) reread_.resize(buffer_size);
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(reread_.size(), from_file - hashed_));
      const ssize_t n = ::pread(fd_, reread_.data(), want, static_cast<off_t>(hashed_));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return io(n < 0 ? errno : EIO, "cannot read " + shown_);
      hasher_.update(reread_.data(), static_cast<std::size_t>(n));
      hashed_ += static_cast<std::uint64_t>(n);
    }
    if (hashed_ < to) {
      hasher_.update(buffer_.data() + (hashed_ - buffer_at_), to - hashed_);
      hashed_ = to;
    }
    return {};
  }

  int fd_;
  std::string shown_;
  bool hash_;
  std::vector<unsigned char> buffer_;  // the bytes behind the file's end, not yet written
  std::uint64_t buffer_at_ = 0;        // the offset of the buffer's first byte: what is written
  std::deque<std::string> names_;  // the entries' names, which stay where they are
  std::vector<zipio::stored::Entry> entries_;
  sha256::Hasher hasher_;
  std::uint64_t hashed_ = 0;
  std::vector<unsigned char> reread_;
  int last_errno_ = 0;
};

}  // namespace

LiveryResult<LiveryCounts> pack_livery(const std::filesystem::path& aircraft_folder,
                                       std::string_view name,
                                       const std::filesystem::path& archive) {
  return detail::pack_livery_with(aircraft_folder, name, archive, 0);
}

LiveryResult<LiveryCounts> detail::pack_livery_with(const std::filesystem::path& aircraft_folder,
                                                    std::string_view name,
                                                    const std::filesystem::path& archive,
                                                    unsigned threads, std::uint64_t budget,
                                                    std::uint64_t* peak_in_flight,
                                                    std::string* sha256, detail::Writer writer) {
  if (!valid_name(name)) {
    return error(LiveryError::Kind::BadName, std::string(name));
  }
  const std::filesystem::path folder = aircraft_folder / "liveries" / std::string(name);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return error(LiveryError::Kind::NoFolder, shown(folder));
  }
  struct Item {
    std::string entry;
    std::filesystem::path path;
  };
  std::vector<Item> items;
  std::optional<LiveryError> refused;
  auto walked =
      walk::walk(folder, [&](const std::filesystem::path& rel, walk::Kind kind) -> Result<void> {
        if (kind != walk::Kind::File) {
          return {};
        }
        std::string text;
        for (const auto& part : rel) {
          const std::string& native = part.native();
          if (native.empty() || native == "." || native == ".." || native == "/") {
            refused = make(LiveryError::Kind::Invalid, shown(rel), "not a plain relative path");
            return fail("refused");
          }
          if (!text.empty()) {
            text.push_back('/');
          }
          text += utf8::to_lossy(native);
        }
        items.push_back({"livery/" + std::string(name) + "/" + text, folder / rel});
        return {};
      });
  if (refused) {
    return std::unexpected(*refused);
  }
  if (!walked) {
    return error(LiveryError::Kind::Io, walked.error().message());
  }
  if (items.empty()) {
    return error(LiveryError::Kind::Invalid, shown(folder), "no files in the livery folder");
  }
  if (items.size() > max_files) {
    return error(LiveryError::Kind::Invalid, shown(folder),
                 fmt::format("more than {} files", max_files));
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.entry < b.entry; });

  // Sizes as the file system reports them when each file is opened, checked before any work.
  LiveryCounts counts;
  std::vector<std::filesystem::path> paths(items.size());
  std::vector<std::uint64_t> sizes(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    int fd = ::open(items[i].path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return io(errno, "cannot read " + shown(items[i].path));
    }
    struct stat fst {};
    int stat_result = fstat(fd, &fst);
    int err = errno;
    ::close(fd);
    if (stat_result != 0) {
      return io(err, "cannot read " + shown(items[i].path));
    }
    sizes[i] = static_cast<std::uint64_t>(fst.st_size);
    counts.bytes += sizes[i];
    if (counts.bytes > max_total_bytes) {
      return too_large(counts.bytes, max_total_bytes);
    }
    paths[i] = items[i].path;
  }

  // Two files whose names read the same as text would be two entries of one name.
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (items[i].entry == items[i - 1].entry) {
      return error(LiveryError::Kind::Zip, fmt::format("Duplicate filename: {}", items[i].entry));
    }
  }
  // The most the archive can take if no file grows meanwhile: whether it needs ZIP64 records.
  std::uint64_t bound = ArchiveFile::end_record;
  for (std::size_t i = 0; i < items.size(); ++i) {
    bound += ArchiveFile::local_header + ArchiveFile::directory_record +
             2 * std::uint64_t{items[i].entry.size()} + sizes[i] +
             (sizes[i] / block_size + 1) * 64;  // a block's stored-block headers and its end
  }
  const bool by_hand = writer == detail::Writer::automatic &&
                       items.size() <= ArchiveFile::max_entries && bound <= ArchiveFile::max_offset;

  if (threads == 0) {
    threads = std::max(1u, std::thread::hardware_concurrency());
  }
  // Declared before the archive, so that the archive and its sources go first.
  std::optional<BlockDeflater> deflater;
  deflater.emplace(paths, sizes, threads, budget);
  if (!deflater->started()) {
    return io(EAGAIN, "cannot start a thread");
  }
  if (by_hand) {
    const int fd = ::open(archive.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      return error(LiveryError::Kind::Zip, zipio::error_text(ZIP_ER_OPEN, errno));
    }
    ArchiveFile out(fd, shown(archive), sha256 != nullptr);
    // A file that holds bytes already is emptied; an empty one is left as it is (emptying it
    // would have some file systems flush it to the disk once it is closed).
    struct stat ast {};
    if (fstat(fd, &ast) != 0 || (ast.st_size > 0 && ::ftruncate(fd, 0) != 0)) {
      return error(LiveryError::Kind::Zip, zipio::error_text(ZIP_ER_OPEN, errno));
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (auto ok = out.begin(items[i].entry); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      auto crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
      std::uint64_t size = 0;
      bool last = false;
      while (!last) {
        Block* block = deflater->next();
        if (block == nullptr || block->file != i) {
          return error(LiveryError::Kind::Zip, zipio::error_text(ZIP_ER_INTERNAL));
        }
        if (block->error) {
          LiveryError failed = *block->error;
          deflater->release(block);
          return std::unexpected(std::move(failed));
        }
        crc = static_cast<std::uint32_t>(
            crc32_combine(crc, block->crc, static_cast<z_off_t>(block->length)));
        size += block->length;
        last = block->last;
        auto ok = out.append(block->output.data(), block->packed);
        deflater->release(block);
        if (!ok) {
          return std::unexpected(std::move(ok.error()));
        }
      }
      if (auto ok = out.end(crc, size); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      ++counts.files;
    }
    if (auto ok = out.finish(); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    if (peak_in_flight != nullptr) {
      *peak_in_flight = deflater->peak();
    }
    if (sha256 != nullptr) {
      *sha256 = out.digest();
    }
    return counts;
  }

  // Through libzip, which writes the ZIP64 records where they are needed.
  int code = 0;
  zipio::Archive za(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!za) {
    return error(LiveryError::Kind::Zip, zipio::error_text(code, errno));
  }
  const std::time_t stamp = zipio::fixed_time();
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto* state = new SourceState{&*deflater, i, sizes[i]};
    zip_error_init(&state->error);
    zip_source_t* src = zip_source_function(za.get(), deflated_source, state);
    if (src == nullptr) {
      zip_error_fini(&state->error);
      delete state;
      return error(LiveryError::Kind::Zip, zipio::archive_error(za.get()));
    }
    auto index = zipio::add_entry(za.get(), items[i].entry, src);
    if (!index) {
      return error(LiveryError::Kind::Zip, index.error().message());
    }
    if (auto ok = zipio::set_fixed_attributes(za.get(), *index, ZIP_CM_DEFLATE, 6, stamp); !ok) {
      return error(LiveryError::Kind::Zip, ok.error().message());
    }
    ++counts.files;
  }
  // The archive holds at least one entry here (libzip would delete the file of an empty one).
  const bool closed = zip_close(za.get()) == 0;
  if (peak_in_flight != nullptr) {
    *peak_in_flight = deflater->peak();
  }
  if (!closed) {
    if (auto failure = deflater->failure()) return std::unexpected(std::move(*failure));
    return error(LiveryError::Kind::Zip, zipio::archive_error(za.get()));
  }
  (void)za.release();
  if (sha256 != nullptr) {
    auto digest = hash_livery(archive);
    if (!digest) {
      return error(LiveryError::Kind::Io, digest.error());
    }
    *sha256 = std::move(*digest);
  }
  return counts;
}

std::expected<std::string, std::string> hash_livery(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(os_error(errno, "cannot read " + shown(path)).message());
  }
  sha256::Hasher hasher;
  std::vector<char> buffer(1048576);
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err, "cannot read " + shown(path)).message());
    }
    if (n == 0) {
      break;
    }
    hasher.update(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return hasher.finish_hex();
}

LiveryResult<PackedLivery> pack_livery_file(const std::filesystem::path& archive,
                                            const std::filesystem::path& aircraft_folder,
                                            std::string_view name) {
  int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return io(errno, "cannot create " + shown(archive));
  }
  ::close(fd);
  // The archive's hash, taken as its bytes are written.
  std::string digest;
  auto counts = detail::pack_livery_with(aircraft_folder, name, archive, 0,
                                         detail::in_flight_budget, nullptr, &digest);
  if (!counts) {
    return std::unexpected(counts.error());
  }
  struct stat st {};
  if (stat(archive.c_str(), &st) != 0) {
    return io(errno, "cannot read " + shown(archive));
  }
  return PackedLivery{std::move(digest), counts->files, counts->bytes,
                      static_cast<std::uint64_t>(st.st_size)};
}

namespace {

// Inflates one entry into a new file at `dest`, reading at most one byte past its declared size.
LiveryResult<void> write_entry(zip_t* za, zip_uint64_t index, const std::string& name,
                               const std::filesystem::path& dest, std::uint64_t declared,
                               std::vector<char>& buffer) {
  zipio::EntryFile entry(zip_fopen_index(za, index, 0));
  if (!entry) {
    return error(LiveryError::Kind::Zip, zipio::archive_error(za));
  }
  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    return io(errno, "cannot create " + shown(dest));
  }
  std::uint64_t total = 0;
  LiveryResult<void> failed;
  while (true) {
    // Never ask for more than one byte past the declared size.
    std::uint64_t room = declared + 1 - total;
    auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(buffer.size(), room));
    zip_int64_t got = zip_fread(entry.get(), buffer.data(), want);
    if (got < 0) {
      failed = error(LiveryError::Kind::Io, zip_file_strerror(entry.get()));
      break;
    }
    if (got == 0) {
      break;
    }
    total += static_cast<std::uint64_t>(got);
    if (total > declared) {
      failed = error(LiveryError::Kind::Invalid, name,
                     fmt::format("inflates past its declared {} bytes", declared));
      break;
    }
    const char* data = buffer.data();
    auto left = static_cast<std::size_t>(got);
    while (left > 0) {
      ssize_t n = ::write(fd, data, left);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        failed = io(n < 0 ? errno : EIO, "cannot write " + shown(dest));
        break;
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    if (!failed) {
      break;
    }
  }
  ::close(fd);
  return failed;
}

// One file entry of the archive, checked and placed, not yet written.
struct Planned {
  zip_uint64_t index = 0;
  std::string name;
  std::filesystem::path dest;
  std::uint64_t declared = 0;
};

// The checks of one entry, in the order of the unpacking steps: nothing when it is a folder
// entry, else where it goes. Adds its size to the running total.
LiveryResult<std::optional<Planned>> check_entry(zip_t* za, zip_uint64_t index,
                                                 const std::filesystem::path& staging,
                                                 const std::string& prefix, LiveryCounts& counts) {
  const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
  auto name = zipio::entry_name(za, index);
  zip_stat_t st;
  zip_stat_init(&st);
  if (raw == nullptr || !name || zip_stat_index(za, index, 0, &st) != 0) {
    return error(LiveryError::Kind::Zip, zipio::archive_error(za));
  }
  std::string_view stored(raw);
  if (stored.ends_with('/') || stored.ends_with('\\')) {
    return std::optional<Planned>();
  }
  if (!name->starts_with(prefix)) {
    return error(LiveryError::Kind::Invalid, *name, fmt::format("not under {}", prefix));
  }
  if (name->size() == prefix.size()) {
    return error(LiveryError::Kind::Invalid, *name, "not a plain relative path");
  }
  std::filesystem::path dest = staging;
  std::string_view rest = std::string_view(*name).substr(prefix.size());
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (!is_portable_name(part)) {
      return error(LiveryError::Kind::Invalid, *name, "not a plain relative path");
    }
    dest /= std::string(part);
    if (slash == std::string_view::npos) {
      break;
    }
    rest = rest.substr(slash + 1);
  }
  const std::uint64_t declared = st.size;
  if (declared > max_entry_bytes) {
    return too_large(declared, max_entry_bytes);
  }
  counts.bytes += declared;
  if (counts.bytes > max_total_bytes) {
    return too_large(counts.bytes, max_total_bytes);
  }
  auto normal = dest.lexically_normal();
  auto inside = normal.lexically_relative(staging);
  if (inside.empty() || *inside.begin() == "..") {
    return error(LiveryError::Kind::Invalid, *name, "leaves the livery folder");
  }
  return std::optional<Planned>(Planned{index, std::move(*name), std::move(dest), declared});
}

LiveryResult<zip_int64_t> count_entries(zip_t* za, const std::string& prefix) {
  zip_int64_t entries = zip_get_num_entries(za, 0);
  if (entries < 0 || static_cast<std::uint64_t>(entries) > max_files) {
    return error(LiveryError::Kind::Invalid, prefix,
                 fmt::format("more than {} entries", max_files));
  }
  if (entries == 0) {
    return error(LiveryError::Kind::Invalid, prefix, "no files in the zip");
  }
  return entries;
}

// Every entry in archive order, each checked, its folders made and its file written before the
// next: the way for archives whose entries meet each other's paths (a name given twice, a file
// where another entry needs a folder).
LiveryResult<LiveryCounts> unpack_one_by_one(zip_t* za, const std::filesystem::path& staging,
                                             const std::string& prefix) {
  auto entries = count_entries(za, prefix);
  if (!entries) {
    return std::unexpected(entries.error());
  }
  LiveryCounts counts;
  std::vector<char> buffer(65536);
  for (zip_int64_t i = 0; i < *entries; ++i) {
    auto planned = check_entry(za, static_cast<zip_uint64_t>(i), staging, prefix, counts);
    if (!planned) {
      return std::unexpected(planned.error());
    }
    if (!*planned) {
      continue;
    }
    const Planned& p = **planned;
    if (auto ok = fs::create_folders(p.dest.parent_path()); !ok) {
      return error(LiveryError::Kind::Io, ok.error().message());
    }
    if (auto written = write_entry(za, p.index, p.name, p.dest, p.declared, buffer); !written) {
      return std::unexpected(written.error());
    }
    ++counts.files;
  }
  if (counts.files == 0) {
    return error(LiveryError::Kind::Invalid, prefix, "no files in the zip");
  }
  return counts;
}

// Threads that inflate entries: one for each MiB of declared bytes, at most one per core and
// at most this many.
constexpr std::uint64_t bytes_per_unpacker = std::uint64_t{1} << 20;
constexpr std::uint64_t max_unpackers = 8;

// The unpacking of an archive: every entry is checked in archive order first, up to the first
// refusal, and the folders of the entries before it are made; their files are then inflated on a
// few threads, each with a reader of its own over the same descriptor, the largest entries first.
// The first failure in archive order, of either kind, is the answer, as when unpacking one entry
// after the other. An archive whose entries meet each other's paths is unpacked one by one.
LiveryResult<LiveryCounts> unpack_entries(zip_t* za, int fd, const std::filesystem::path& staging,
                                          const std::string& prefix) {
  auto entries = count_entries(za, prefix);
  if (!entries) {
    return std::unexpected(entries.error());
  }
  LiveryCounts counts;
  std::vector<Planned> planned;
  std::optional<LiveryError> refusal;
  std::set<std::filesystem::path> files;
  std::set<std::filesystem::path> folders;  // every folder below the staging folder that is needed
  std::uint64_t declared_bytes = 0;
  for (zip_int64_t i = 0; i < *entries; ++i) {
    auto checked = check_entry(za, static_cast<zip_uint64_t>(i), staging, prefix, counts);
    if (!checked) {
      refusal = std::move(checked.error());
      break;
    }
    if (!*checked) {
      continue;
    }
    Planned& p = **checked;
    bool meets = files.contains(p.dest) || folders.contains(p.dest);
    for (auto up = p.dest.parent_path(); !meets && up != staging && up != up.parent_path();
         up = up.parent_path()) {
      meets = files.contains(up);
      if (!folders.insert(up).second) {
        break;  // its own parents are in the set already
      }
    }
    if (meets) {
      return unpack_one_by_one(za, staging, prefix);
    }
    files.insert(p.dest);
    declared_bytes += p.declared;
    planned.push_back(std::move(p));
  }

  // The folders, each made once, in archive order of the entries that need them; a folder that
  // cannot be made is the refusal of its entry.
  std::set<std::filesystem::path> made;
  for (std::size_t k = 0; k < planned.size(); ++k) {
    const std::filesystem::path parent = planned[k].dest.parent_path();
    if (made.contains(parent)) {
      continue;
    }
    if (auto ok = fs::create_folders(parent); !ok) {
      refusal = make(LiveryError::Kind::Io, ok.error().message());
      planned.resize(k);
      break;
    }
    for (auto up = parent; up != staging && up != up.parent_path() && made.insert(up).second;
         up = up.parent_path()) {
    }
  }

  // The largest entries first, so that no large one is left to the end alone.
  std::vector<std::size_t> order(planned.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    order[k] = k;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return planned[a].declared > planned[b].declared;
  });
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto workers = static_cast<unsigned>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>({declared_bytes / bytes_per_unpacker,
                                                          planned.size(), cores, max_unpackers})));
  std::vector<std::optional<LiveryError>> failures(planned.size());
  std::atomic<std::size_t> next{0};
  auto run = [&](zip_t* reader) {
    std::vector<char> buffer(65536);
    for (std::size_t n = next.fetch_add(1); n < order.size(); n = next.fetch_add(1)) {
      const Planned& p = planned[order[n]];
      if (auto written = write_entry(reader, p.index, p.name, p.dest, p.declared, buffer);
          !written) {
        failures[order[n]] = std::move(written.error());
      }
    }
  };
  // Every failure is kept and the first in archive order reported, so every entry is tried.
  std::vector<std::thread> threads;
  std::vector<zipio::Archive> readers;
  for (unsigned t = 1; t < workers && fd >= 0; ++t) {
    auto reader = zipio::open_shared(fd);
    if (!reader) {
      break;  // the threads that have a reader, and this one, do the work
    }
    readers.push_back(std::move(*reader));
    try {
      threads.emplace_back(run, readers.back().get());
    } catch (const std::system_error&) {
      break;
    }
  }
  run(za);
  for (auto& thread : threads) {
    thread.join();
  }
  for (auto& failure : failures) {
    if (failure) {
      return std::unexpected(std::move(*failure));
    }
  }
  if (refusal) {
    return std::unexpected(std::move(*refusal));
  }
  counts.files = planned.size();
  if (counts.files == 0) {
    return error(LiveryError::Kind::Invalid, prefix, "no files in the zip");
  }
  return counts;
}

}  // namespace

LiveryResult<LiveryCounts> unpack_livery(int fd, const std::filesystem::path& aircraft_folder,
                                         std::string_view name) {
  auto close_fd = [&] {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  };
  if (!valid_name(name)) {
    close_fd();
    return error(LiveryError::Kind::BadName, std::string(name));
  }
  const std::filesystem::path liveries = aircraft_folder / "liveries";
  const std::filesystem::path target = liveries / std::string(name);
  if (exists_following(target)) {
    close_fd();
    return error(LiveryError::Kind::AlreadyInstalled, shown(target));
  }
  if (auto ok = fs::create_folders(liveries); !ok) {
    close_fd();
    return error(LiveryError::Kind::Io, ok.error().message());
  }
  const std::filesystem::path staging = liveries / (".tdw-tmp-" + std::string(name));
  if (exists_at_all(staging)) {
    std::error_code ec;
    std::filesystem::remove_all(staging, ec);  // a link is removed, not followed
    if (ec) {
      close_fd();
      return io(ec.value(), "cannot remove " + shown(staging));
    }
  }
  // A descriptor of its own for the readers on other threads (-1 when none can be had: one
  // thread then does all).
  const int shared = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  auto archive = zipio::open_file(fd);
  if (!archive) {
    close_fd();
    if (shared >= 0) ::close(shared);
    return error(LiveryError::Kind::Zip, archive.error().message());
  }
  fd = -1;  // the archive owns it now
  auto counts =
      unpack_entries(archive->get(), shared, staging, "livery/" + std::string(name) + "/");
  archive->reset();
  if (shared >= 0) ::close(shared);
  if (counts && ::rename(staging.c_str(), target.c_str()) != 0) {
    return io(errno, fmt::format("cannot move {} to {}", shown(staging), shown(target)));
  }
  if (!counts) {
    std::error_code ec;
    std::filesystem::remove_all(staging, ec);
  }
  return counts;
}

LiveryResult<LiveryCounts> unpack_livery_file(const std::filesystem::path& archive,
                                              const std::filesystem::path& aircraft_folder,
                                              std::string_view name) {
  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return io(errno, "cannot read " + shown(archive));
  }
  return unpack_livery(fd, aircraft_folder, name);
}

}  // namespace tdw::livery
