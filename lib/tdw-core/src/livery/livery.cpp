// Livery archives: packing a livery folder for sharing and unpacking a shared one into place.

#include "tdw/livery/livery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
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

// Each file is one independent deflate stream: worker threads deflate files ahead of the writer
// (in entry order, within a memory budget), and the writer hands libzip the finished streams
// with their sizes and CRC, which libzip copies as they are.
struct Job {
  std::filesystem::path path;
  std::string compressed;
  std::uint64_t size = 0;  // bytes read
  std::uint32_t crc = 0;
  std::optional<LiveryError> error;
  bool done = false;
};

void deflate_file(Job& job) {
  int fd = ::open(job.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    job.error =
        make(LiveryError::Kind::Io, os_error(errno, "cannot read " + shown(job.path)).message());
    return;
  }
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    ::close(fd);
    job.error = make(LiveryError::Kind::Zip, "cannot start deflate");
    return;
  }
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  char in[8192];
  char out[16384];
  bool eof = false;
  while (!eof) {
    ssize_t n = ::read(fd, in, sizeof in);
    if (n < 0) {
      if (errno == EINTR) continue;
      job.error =
          make(LiveryError::Kind::Io, os_error(errno, "cannot read " + shown(job.path)).message());
      break;
    }
    eof = n == 0;
    crc = static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(in), static_cast<uInt>(n)));
    job.size += static_cast<std::uint64_t>(n);
    z.next_in = reinterpret_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, eof ? Z_FINISH : Z_NO_FLUSH);
      job.compressed.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  ::close(fd);
  job.crc = crc;
}

class Deflater {
 public:
  Deflater(std::vector<Job>& jobs, unsigned threads, std::uint64_t budget)
      : jobs_(jobs), budget_(budget) {
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  ~Deflater() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  Job& wait(std::size_t index) {
    std::unique_lock lock(mutex_);
    wanted_ = std::max(wanted_, index);
    cv_.notify_all();
    cv_.wait(lock, [&] { return jobs_[index].done; });
    return jobs_[index];
  }
  void release(std::size_t index) {
    std::lock_guard lock(mutex_);
    if (!released_[index]) {
      released_[index] = true;
      in_flight_ -= jobs_[index].size;
      std::string().swap(jobs_[index].compressed);
    }
    cv_.notify_all();
  }

 private:
  void work() {
    while (true) {
      std::size_t index;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] {
          return stop_ || (next_ < jobs_.size() && (in_flight_ < budget_ || next_ <= wanted_));
        });
        if (stop_) return;
        index = next_++;
      }
      deflate_file(jobs_[index]);
      {
        std::lock_guard lock(mutex_);
        in_flight_ += jobs_[index].size;
        jobs_[index].done = true;
      }
      cv_.notify_all();
    }
  }

  std::vector<Job>& jobs_;
  std::vector<bool> released_ = std::vector<bool>(jobs_.size(), false);
  std::uint64_t budget_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t next_ = 0;
  std::size_t wanted_ = 0;
  std::uint64_t in_flight_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

struct SourceState {
  Deflater* deflater;
  std::size_t index;
  std::size_t at = 0;
  zip_error_t error;
};

zip_int64_t deflated_source(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<SourceState*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    case ZIP_SOURCE_STAT: {
      Job& job = s->deflater->wait(s->index);
      if (job.error) {
        zip_error_set(&s->error, ZIP_ER_READ, EIO);
        return -1;
      }
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s->error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
      st->size = job.size;
      st->comp_size = job.compressed.size();
      st->comp_method = ZIP_CM_DEFLATE;
      st->crc = job.crc;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN: {
      Job& job = s->deflater->wait(s->index);
      if (job.error) {
        zip_error_set(&s->error, ZIP_ER_READ, EIO);
        return -1;
      }
      s->at = 0;
      return 0;
    }
    case ZIP_SOURCE_READ: {
      Job& job = s->deflater->wait(s->index);
      std::size_t n = std::min<std::size_t>(len, job.compressed.size() - s->at);
      std::memcpy(data, job.compressed.data() + s->at, n);
      s->at += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      s->deflater->release(s->index);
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

}  // namespace

LiveryResult<LiveryCounts> pack_livery(const std::filesystem::path& aircraft_folder,
                                       std::string_view name,
                                       const std::filesystem::path& archive) {
  return detail::pack_livery_with(aircraft_folder, name, archive, 0);
}

LiveryResult<LiveryCounts> detail::pack_livery_with(const std::filesystem::path& aircraft_folder,
                                                    std::string_view name,
                                                    const std::filesystem::path& archive,
                                                    unsigned threads) {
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
  std::vector<Job> jobs(items.size());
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
    counts.bytes += static_cast<std::uint64_t>(fst.st_size);
    if (counts.bytes > max_total_bytes) {
      return too_large(counts.bytes, max_total_bytes);
    }
    jobs[i].path = items[i].path;
  }

  int code = 0;
  zipio::Archive za(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!za) {
    return error(LiveryError::Kind::Zip, zipio::error_text(code, errno));
  }
  if (threads == 0) {
    threads = std::max(1u, std::thread::hardware_concurrency());
  }
  Deflater deflater(jobs, threads, std::uint64_t{128} << 20);
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto* state = new SourceState{&deflater, i, 0, {}};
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
    if (auto ok = zipio::set_fixed_attributes(za.get(), *index, ZIP_CM_DEFLATE, 6); !ok) {
      return error(LiveryError::Kind::Zip, ok.error().message());
    }
    ++counts.files;
  }
  // The archive holds at least one entry here (libzip would delete the file of an empty one).
  if (zip_close(za.get()) != 0) {
    for (auto& job : jobs) {
      if (job.done && job.error) return std::unexpected(*job.error);
    }
    return error(LiveryError::Kind::Zip, zipio::archive_error(za.get()));
  }
  (void)za.release();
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
  auto counts = pack_livery(aircraft_folder, name, archive);
  if (!counts) {
    return std::unexpected(counts.error());
  }
  auto digest = hash_livery(archive);
  if (!digest) {
    return error(LiveryError::Kind::Io, digest.error());
  }
  struct stat st {};
  if (stat(archive.c_str(), &st) != 0) {
    return io(errno, "cannot read " + shown(archive));
  }
  return PackedLivery{*digest, counts->files, counts->bytes,
                      static_cast<std::uint64_t>(st.st_size)};
}

namespace {

LiveryResult<LiveryCounts> unpack_entries(zip_t* za, const std::filesystem::path& staging,
                                          const std::string& prefix) {
  zip_int64_t entries = zip_get_num_entries(za, 0);
  if (entries < 0 || static_cast<std::uint64_t>(entries) > max_files) {
    return error(LiveryError::Kind::Invalid, prefix,
                 fmt::format("more than {} entries", max_files));
  }
  if (entries == 0) {
    return error(LiveryError::Kind::Invalid, prefix, "no files in the zip");
  }
  LiveryCounts counts;
  std::vector<char> buffer(65536);
  for (zip_int64_t i = 0; i < entries; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
    auto name = zipio::entry_name(za, index);
    zip_stat_t st;
    zip_stat_init(&st);
    if (raw == nullptr || !name || zip_stat_index(za, index, 0, &st) != 0) {
      return error(LiveryError::Kind::Zip, zipio::archive_error(za));
    }
    std::string_view stored(raw);
    if (stored.ends_with('/') || stored.ends_with('\\')) {
      continue;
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
    if (auto ok = fs::create_folders(dest.parent_path()); !ok) {
      return error(LiveryError::Kind::Io, ok.error().message());
    }
    zipio::EntryFile entry(zip_fopen_index(za, index, 0));
    if (!entry) {
      return error(LiveryError::Kind::Zip, zipio::archive_error(za));
    }
    int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      return io(errno, "cannot create " + shown(dest));
    }
    std::uint64_t total = 0;
    LiveryResult<LiveryCounts> failed = counts;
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
        failed = error(LiveryError::Kind::Invalid, *name,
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
    if (!failed) {
      return failed;
    }
    ++counts.files;
  }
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
  auto archive = zipio::open_file(fd);
  if (!archive) {
    close_fd();
    return error(LiveryError::Kind::Zip, archive.error().message());
  }
  fd = -1;  // the archive owns it now
  auto counts = unpack_entries(archive->get(), staging, "livery/" + std::string(name) + "/");
  archive->reset();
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
