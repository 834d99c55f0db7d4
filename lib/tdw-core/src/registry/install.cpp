/*
 * Changes the airframe database, a text file of numbered blocks, so that a failure leaves either
 * the old file or an attempt to put it back. Each change loads the bytes and the map, edits the
 * map in memory, checks that it still parses, then writes a temporary file, renames it over the
 * database and compares what is read back. The previous bytes travel along, because a failure
 * after the rename is answered by writing them again. An install runs either in one call through
 * install_block, or in two: stage_install writes and locks the new text beside the airframe
 * folder, and commit_install renames it into place. Between those two the caller can move its
 * folders, and dropping the staged object removes the file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <set>
#include <utility>

#include "package/zip_io.hpp"
#include "tdw/ascii.hpp"
#include "tdw/fs.hpp"
#include "tdw/metadata.hpp"
#include "tdw/package/package.hpp"
#include "tdw/registry.hpp"
#include "tdw/utf8.hpp"
#include "tdw/util.hpp"

namespace tdw::registry {
namespace {

using conf::ConfMap;

// The kind is moved into the variant of a WriteError, so the functions below can return any
// failure kind as it is, whatever their own result type holds.
template <class T>
std::unexpected<WriteError> write_fail(T kind) {
  return std::unexpected(WriteError{std::move(kind)});
}

std::unexpected<WriteError> invalid(std::string message) {
  return write_fail(WriteError::Invalid{std::move(message)});
}

// Tells apart two temporary files that one process makes within the same clock tick; it is atomic
// because threads may write at the same time.
std::atomic<std::uint64_t> temp_counter{0};

std::filesystem::path temp_path_in(const std::filesystem::path& folder) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  // A clock set before the epoch counts as 0: a minus sign would put a further dash into a name
  // whose parts are separated by dashes.
  return folder / fmt::format(".tdw-tmp-{}-{}-{}", static_cast<long long>(::getpid()),
                              temp_counter.fetch_add(1), ns < 0 ? 0 : ns);
}

bool all_digits(std::string_view text) {
  // Empty text is refused explicitly, as all_of is true for an empty range.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// On failure `out` is left alone and `err` holds the errno value; on success `err` is not touched.
bool read_whole(const std::filesystem::path& path, std::string& out, int& err) {
  auto content = fs::read_contents(path);
  if (!content) {
    err = content.error();
    return false;
  }
  out = std::move(*content);
  return true;
}

// Where a failed atomic write stopped: before the rename (the old file is intact) or after it.
struct AtomicFailure {
  WriteError error;
  // Decides what a caller must do: false means the old database was never replaced, true means the
  // new file has its name and the previous text has to be written back.
  bool after_rename = false;
};

// Writes `text` whole into the new file `tmp` and flushes it; a failure removes the file.
std::expected<void, AtomicFailure> write_temp(const std::filesystem::path& db_path,
                                              const std::filesystem::path& tmp,
                                              std::string_view text) {
  // Every failure in here comes before the rename, so the flag is false, and the path reported is
  // the database's, not the temporary file's.
  auto io_fail = [&](int err, std::string message = {}) {
    if (message.empty()) message = os_error_text(err);
    return std::unexpected(AtomicFailure{WriteError{WriteError::Io{db_path, std::move(message)}}, false});
  };
  // O_EXCL makes the open fail when the name exists already, so another writer's file is neither
  // truncated nor, since this path returns before `abandon`, removed.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return io_fail(errno);
  // `err` is taken by value at the call, before close and unlink can overwrite errno.
  auto abandon = [&](int err, std::string text = {}) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return io_fail(err, std::move(text));
  };
  std::size_t done = 0;
  // A write may take only part of the text. With 100 bytes and a first write of 60, `done` is 60
  // and the next round offers the remaining 40.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    // Without this a write that makes no progress and reports no error would loop forever.
    if (n == 0) return abandon(0, "failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename does; otherwise a crash could leave the
  // database name pointing at a file whose contents were never stored.
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return abandon(errno);
  }
  // Some file systems report a write error only at close. The descriptor is not closed a second
  // time, because after a failed close its number may already belong to another open file.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return io_fail(err);
  }
  return {};
}

// Renames the written `tmp` over the database, flushes the folder and reads the database back.
// A failed rename removes `tmp` unless `keep_on_failure`.
std::expected<void, AtomicFailure> put_in_place(const std::filesystem::path& db_path,
                                                const std::filesystem::path& tmp,
                                                std::string_view text, bool keep_on_failure = false) {
  std::filesystem::path folder = db_path.parent_path();
  // A bare file name has no parent path; its folder is the current one.
  if (folder.empty()) folder = ".";
  // The rename swaps the file in one step, so readers see the old or the new database and never a
  // mixture. It works only when both paths lie on the same file system.
  if (::rename(tmp.c_str(), db_path.c_str()) != 0) {
    const int err = errno;
    if (!keep_on_failure) ::unlink(tmp.c_str());
    return std::unexpected(AtomicFailure{WriteError{WriteError::Io{db_path, os_error_text(err)}}, false});
  }
  // Flushing the folder makes the rename itself last through a crash. It is best effort: the new
  // file is already in place, so a failure here is ignored.
  if (const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  std::string back;
  int err = faults::at("registry.read-back");
  // A fault injected by a test skips the read, and its errno value is reported as if the read had
  // failed. From here on failures carry after_rename as true.
  if (err != 0 || !read_whole(db_path, back, err))
    return std::unexpected(AtomicFailure{WriteError{WriteError::Io{db_path, os_error_text(err)}}, true});
  if (back != text) return std::unexpected(AtomicFailure{WriteError{WriteError::ReadBackDiffers{db_path}}, true});
  return {};
}

// The temporary file is made in the database's own folder, which keeps the rename within one file
// system.
std::expected<void, AtomicFailure> replace_file(const std::filesystem::path& db_path, std::string_view text) {
  std::filesystem::path folder = db_path.parent_path();
  if (folder.empty()) folder = ".";
  const auto tmp = temp_path_in(folder);
  if (auto written = write_temp(db_path, tmp, text); !written) return written;
  return put_in_place(db_path, tmp, text);
}

// After a failure with the new database in place: put the previous text back so that the
// database keeps agreeing with the airframe folders that the caller restores.
WriteError restore_previous(const std::filesystem::path& db_path, const std::string& previous, WriteError error) {
  // The old text takes the same route of temporary file, rename and comparison. The error that
  // started this is kept and returned; the outcome of the restore is only noted on it, as restored
  // or as the text in restore_error.
  auto back = replace_file(db_path, previous);
  if (back) {
    error.restored = true;
  } else {
    error.restore_error = back.error().error.message();
  }
  return error;
}

bool is_latest(const StateEntry& s) { return s.name == latest_state_name; }

// State names also become file names through metadata::state_file, hence the refusal of separators
// and of the two dot names. Any space at either end is refused too, seen by the name getting
// shorter when trimmed.
bool bad_state_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return true;
  if (name.find_first_of("#/\\`") != std::string_view::npos) return true;
  if (util::trim_unicode(name).size() != name.size()) return true;
  // Controls: below U+0020, U+007F and the C1 range U+0080..U+009F (C2 80..C2 9F in UTF-8).
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // The bytes C2 85 (U+0085) are refused here, while C3 A9 (é) passes, because only the lead
    // byte C2 followed by 80 to 9F encodes a C1 control.
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto d = static_cast<unsigned char>(name[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

// Reads the database file as it stands: its bytes and its map.
std::expected<std::pair<std::string, ConfMap>, WriteError> load(const std::filesystem::path& db_path) {
  std::string bytes;
  int err = 0;
  if (!read_whole(db_path, bytes, err))
    return write_fail(ReadError{conf::ConfError::at_path(db_path, conf::ConfError::io(os_error_text(err)))});
  auto map = conf::parse_bytes(bytes);
  if (!map) return write_fail(ReadError{conf::ConfError::at_path(db_path, std::move(map.error()))});
  // Only the check matters, the blocks read are dropped: a database whose blocks do not read is
  // refused before anything is rewritten.
  if (auto checked = read_blocks(*map); !checked) return write_fail(std::move(checked.error()));
  return std::pair{std::move(bytes), std::move(*map)};
}

// Writes `map`; a failure once the new file is in place puts `previous` back.
WriteResult<std::string> write_and_verify(const std::filesystem::path& db_path, const ConfMap& map,
                                          const std::string& previous) {
  const std::string text = conf::write(map, true);
  if (auto done = replace_file(db_path, text); !done) {
    // Only a failure after the rename needs the previous text; before it the old file still
    // stands, and rewriting it would risk a second failure for nothing.
    if (done.error().after_rename) return std::unexpected(restore_previous(db_path, previous, std::move(done.error().error)));
    return std::unexpected(std::move(done.error().error));
  }
  return text;
}

}  // namespace

std::string WriteError::message() const {
  std::string m = std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ReadError>) {
          return k.message();
        } else if constexpr (std::is_same_v<K, Io>) {
          return fmt::format("{}: {}", k.path.string(), k.text);
        } else if constexpr (std::is_same_v<K, conf::InvalidKey>) {
          return k.message();
        } else if constexpr (std::is_same_v<K, Invalid>) {
          return fmt::format("invalid registry block: {}", k.message);
        } else {
          return fmt::format("{}: read back differs from what was written", k.path.string());
        }
      },
      kind);
  // The notes on the restore follow the original cause, so the message tells both what failed and
  // which database is now in place.
  if (restored) m += "; the previous airframe database was put back";
  if (!restore_error.empty()) m += "; putting the previous airframe database back failed: " + restore_error;
  return m;
}

std::string fmt_write_error(const WriteError& error) { return error.message(); }

std::string fixed12(double value) { return conf::fixed_text(value, 12); }

// Whole numbers are written without decimals: 12.0 gives "12", while 0.5 goes through fixed12. The
// 1e15 bound keeps the cast within long long and in the range where a double holds whole numbers
// exactly.
std::string compact_number(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isfinite(value) && std::fabs(value) < 1e15 && value == std::trunc(value))
    return std::to_string(static_cast<long long>(value));
  return fixed12(value);
}

// The rules a block must meet before it is written. The order matters: the check for no states
// comes before front() and begin() + 1, which need at least one. Placard colours are not checked
// for NaN, since write_block has a text for a missing colour.
WriteResult<void> validate_block(const RegistryBlock& block) {
  if (!metadata::is_uuid(block.uuid)) return invalid("uuid " + util::quoted(block.uuid));
  if (util::trim_unicode(block.reg).empty()) return invalid("empty registration");
  if (block.states.empty()) return invalid("no states");
  if (!is_latest(block.states.front()))
    return invalid(fmt::format("state/0 must be {}, found {}", latest_state_name, util::quoted(block.states.front().name)));
  if (std::count_if(block.states.begin() + 1, block.states.end(), is_latest) > 0) return invalid("more than one latest state");
  // Sets, not pairwise comparisons: a block from another pilot's package may list many states.
  std::set<std::string_view> names;
  for (std::size_t n = 0; n < block.states.size(); ++n) {
    const StateEntry& s = block.states[n];
    if (!names.insert(s.name).second) return invalid(fmt::format("state name {} appears twice", util::quoted(s.name)));
    if (bad_state_name(s.name)) return invalid(fmt::format("state {} name {}", n, util::quoted(s.name)));
    if (!std::isfinite(s.ias) || !std::isfinite(s.mach) || !std::isfinite(s.pos.lat) || !std::isfinite(s.pos.lon) ||
        !std::isfinite(s.pos.elev))
      return invalid(fmt::format("state {} has a non-finite number", n));
  }
  // A line's index becomes part of its key, so two lines with one index would overwrite each
  // other.
  std::set<std::uint32_t> lines;
  for (const PlacardText& t : block.placard.texts) {
    if (!lines.insert(t.index).second) return invalid(fmt::format("placard line {} appears twice", t.index));
    if (!std::isfinite(t.fontsz) || !std::isfinite(t.x) || !std::isfinite(t.y))
      return invalid(fmt::format("placard line {} has a non-finite number", t.index));
  }
  return {};
}

namespace {

// The block with the states whose state file exists in `contents`, for the folder `named`.
WriteResult<RegistryBlock> prepare_block_in(const RegistryBlock& block,
                                            const std::optional<std::filesystem::path>& named,
                                            const std::filesystem::path& contents) {
  if (auto ok = validate_block(block); !ok) return std::unexpected(std::move(ok.error()));
  if (!named) return block;
  const std::filesystem::path& folder = *named;
  const std::string last = folder.filename().string();
  // A path with a trailing slash has an empty last part and is refused as well.
  if (last.empty() || last == "." || last == ".." || !utf8::is_valid(last) || last != block.uuid)
    return invalid(fmt::format("folder {} is not named after uuid {}", folder.string(), block.uuid));
  RegistryBlock out = block;
  out.states.clear();
  for (const StateEntry& s : block.states) {
    std::error_code ec;
    // An error while looking counts as a missing file, so the state is left out instead of failing
    // the whole block.
    if (std::filesystem::is_regular_file(contents / metadata::state_file(s.name), ec) && !ec) out.states.push_back(s);
  }
  // The latest state comes first, then newer before older, with ties settled by name. Given the
  // latest created at 5, A at 10 and C and B at 20, the order is latest, B, C, A.
  std::stable_sort(out.states.begin(), out.states.end(), [](const StateEntry& a, const StateEntry& b) {
    if (is_latest(a) != is_latest(b)) return is_latest(a);
    if (a.created != b.created) return a.created > b.created;
    return a.name < b.name;
  });
  // validate_block saw a latest state in the list, but its file may have been missing and the
  // state dropped above, so this is asked again.
  if (out.states.empty() || !is_latest(out.states.front()))
    return invalid(fmt::format("{} has no state.bin", folder.string()));
  // Dropping and sorting have left the old numbers out of step with the positions, under which
  // write_block stores the states.
  for (std::size_t i = 0; i < out.states.size(); ++i) out.states[i].index = static_cast<std::uint32_t>(i);
  return out;
}

}  // namespace

// Here the folder is already in its final place, so one path serves as both name and contents.
WriteResult<RegistryBlock> prepare_block(const RegistryBlock& block, const std::optional<std::filesystem::path>& airframe_folder) {
  return prepare_block_in(block, airframe_folder, airframe_folder.value_or(std::filesystem::path()));
}

std::optional<std::uint32_t> find_index(const ConfMap& map, std::string_view uuid) {
  // Only the uuid asked for is lowered; the stored text is compared as it stands.
  const std::string want = ascii::lower(uuid);
  for (std::uint32_t n : indices_under(map, "airframe/")) {
    auto it = map.find(fmt::format("airframe/{}/uuid", n));
    if (it != map.end() && it->second.is_text() && it->second.text == want) return n;
  }
  return std::nullopt;
}

void remove_block(ConfMap& map, std::uint32_t block_index) {
  // The slash that ends the prefix keeps block 1 from taking the keys of block 12 with it.
  for (const auto& key : conf::keys_with_prefix(map, fmt::format("airframe/{}/", block_index))) (void)conf::remove(map, key);
}

WriteResult<void> write_block(ConfMap& map, std::uint32_t block_index, const RegistryBlock& block) {
  // Validation precedes the removal, so an invalid block leaves the map as it was.
  if (auto ok = validate_block(block); !ok) return std::unexpected(std::move(ok.error()));
  // The old keys go first because a shorter block would not overwrite them all: replacing three
  // states by one would leave state/1 and state/2 behind.
  remove_block(map, block_index);
  const std::string p = fmt::format("airframe/{}/", block_index);
  // Holds the first key or value that was refused; `put` then skips the rest, and the error is
  // returned at the end. The map is half written in that case and must be dropped, as with_block
  // does with its own.
  std::optional<conf::InvalidKey> refused;
  auto put = [&](const std::string& key, std::string value) {
    if (refused) return;
    if (auto r = conf::set_string(map, key, std::move(value)); !r) refused = std::move(r.error());
  };
  auto put_int = [&](const std::string& key, std::int64_t v) { put(key, std::to_string(v)); };
  put(p + "uuid", block.uuid);
  put(p + "reg", block.reg);
  put_int(p + "msn", block.msn);
  put(p + "selcal", block.selcal);
  put(p + "livery", block.livery);
  const std::string q = p + "placard/";
  put_int(q + "pos", block.placard.pos);
  for (auto [name, color] : {std::pair{"bg_color/", &block.placard.bg_color},
                             {"text_bg_color/", &block.placard.text_bg_color},
                             {"text_color/", &block.placard.text_color}}) {
    for (auto [c, v] : {std::pair{"r", &color->r}, {"g", &color->g}, {"b", &color->b}})
      put(q + name + c, v->has_value() && !std::isnan(**v) ? fixed12(**v) : std::string("nan"));
  }
  for (const PlacardText& t : block.placard.texts) {
    const std::string l = fmt::format("{}{}/", q, t.index);
    put(l + "name", t.name);
    put(l + "fontsz", compact_number(t.fontsz));
    put(l + "pos/x", compact_number(t.x));
    put(l + "pos/y", compact_number(t.y));
  }
  // The position in the list gives the number in the key, not the state's own index field.
  for (std::size_t k = 0; k < block.states.size(); ++k) {
    const StateEntry& s = block.states[k];
    const std::string sp = fmt::format("{}state/{}/", p, k);
    put(sp + "name", s.name);
    put_int(sp + "created", s.created);
    put(sp + "version", s.version);
    put(sp + "on_gnd", s.on_gnd ? "true" : "false");
    put(sp + "parked", s.parked ? "true" : "false");
    put(sp + "ias", fixed12(s.ias));
    put(sp + "mach", fixed12(s.mach));
    // Coordinates keep 15 decimals where the other numbers of a state keep 12.
    put(sp + "pos/lat", conf::fixed_text(s.pos.lat, 15));
    put(sp + "pos/lon", conf::fixed_text(s.pos.lon, 15));
    put(sp + "pos/elev", fixed12(s.pos.elev));
  }
  if (refused) return write_fail(std::move(*refused));
  return {};
}

// Has no previous text to go back to: when the failure comes after the rename, the new file stays
// in place and the caller gets only the error.
WriteResult<std::string> write_atomic(const std::filesystem::path& db_path, const ConfMap& map) {
  const std::string text = conf::write(map, true);
  if (auto done = replace_file(db_path, text); !done) return std::unexpected(std::move(done.error().error));
  return text;
}

namespace {

// The map with the block written under its number, and the outcome without the read-back.
WriteResult<std::pair<ConfMap, InstallOutcome>> with_block(ConfMap map, const RegistryBlock& block,
                                                           const std::optional<std::filesystem::path>& named,
                                                           const std::filesystem::path& contents,
                                                           bool set_last_used) {
  auto prepared = prepare_block_in(block, named, contents);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  InstallOutcome outcome;
  // A known uuid keeps its number, so the block is replaced where it stands. A new one goes behind
  // the last: with blocks 0, 2 and 5 it becomes 6, and the gaps are not filled.
  if (auto existing = find_index(map, prepared->uuid)) {
    outcome.block_index = *existing;
    outcome.replaced = true;
  } else {
    const auto blocks = indices_under(map, "airframe/");
    outcome.block_index = blocks.empty() ? 0 : blocks.back() + 1;
  }
  if (auto w = write_block(map, outcome.block_index, *prepared); !w) return std::unexpected(std::move(w.error()));
  if (set_last_used) {
    if (auto s = conf::set_int(map, "last_afm", outcome.block_index); !s) return write_fail(std::move(s.error()));
  }
  // The edited map must read as a whole before any of it reaches the disk.
  if (auto checked = read_blocks(map); !checked) return write_fail(std::move(checked.error()));
  return std::pair{std::move(map), std::move(outcome)};
}

// The outcome once `text` is the database: read back from it.
WriteResult<InstallOutcome> read_back(const std::filesystem::path& db_path, const std::string& text,
                                      const std::string& previous, InstallOutcome outcome) {
  // Parsing the text in memory is enough, since put_in_place has already found the file's bytes
  // equal to it. If it does not parse, the new database is in place by now and has to be replaced
  // by the previous one.
  auto back = parse_airframe_db(text);
  if (!back) return std::unexpected(restore_previous(db_path, previous, WriteError{std::move(back.error())}));
  outcome.registry = std::move(*back);
  return outcome;
}

}  // namespace

WriteResult<InstallOutcome> install_block(const std::filesystem::path& db_path, const RegistryBlock& block,
                                          const std::optional<std::filesystem::path>& airframe_folder,
                                          bool set_last_used) {
  auto loaded = load(db_path);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // Only the map is moved on; `previous` stays in the loaded pair until the last step that might
  // need to restore it.
  auto& [previous, map] = *loaded;
  auto written = with_block(std::move(map), block, airframe_folder,
                            airframe_folder.value_or(std::filesystem::path()), set_last_used);
  if (!written) return std::unexpected(std::move(written.error()));
  auto text = write_and_verify(db_path, written->first, previous);
  if (!text) return std::unexpected(std::move(text.error()));
  return read_back(db_path, *text, previous, std::move(written->second));
}

StagedInstall::~StagedInstall() { discard(); }

StagedInstall::StagedInstall(StagedInstall&& other) noexcept
    : db_path_(std::move(other.db_path_)),
      file_(std::exchange(other.file_, {})),
      lock_(std::move(other.lock_)),
      previous_(std::move(other.previous_)),
      text_(std::move(other.text_)),
      outcome_(std::move(other.outcome_)) {}

StagedInstall& StagedInstall::operator=(StagedInstall&& other) noexcept {
  // Assigning to itself must do nothing, because discard() would delete the very file being kept.
  if (this != &other) {
    discard();
    db_path_ = std::move(other.db_path_);
    file_ = std::exchange(other.file_, {});
    lock_ = std::move(other.lock_);
    previous_ = std::move(other.previous_);
    text_ = std::move(other.text_);
    outcome_ = std::move(other.outcome_);
  }
  return *this;
}

// An empty path means there is no file to remove, so calling this again is harmless. The file goes
// before the lock is given up, so it does not lie there unlocked in between.
void StagedInstall::discard() noexcept {
  if (!file_.empty()) ::unlink(file_.c_str());
  file_.clear();
  lock_.release();
}

// Leaves the file on disk and only forgets it, so that the destructor no longer removes it.
void StagedInstall::keep() noexcept {
  file_.clear();
  lock_.release();
}

// The process number in a temporary file's name, or none unless exactly three runs of digits
// follow the prefix: 1234-0-99 gives 1234, while 12-34, 1--2 and 1-2-3-4 are refused.
std::optional<long> temp_file_pid(std::string_view name) {
  if (!name.starts_with(fs::temp_prefix)) return std::nullopt;
  name.remove_prefix(fs::temp_prefix.size());
  const auto first = name.find('-');
  const auto last = name.rfind('-');
  // With a single dash both searches find the same place, which leaves no middle part.
  if (first == std::string_view::npos || first == last) return std::nullopt;
  const std::string_view pid = name.substr(0, first);
  if (!all_digits(pid) || !all_digits(name.substr(first + 1, last - first - 1)) ||
      !all_digits(name.substr(last + 1)) || pid.size() > 10)
    return std::nullopt;
  long value = 0;
  const auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  // from_chars reports a number too large for long, and 0 is refused because no ordinary process
  // has it.
  if (ec != std::errc{} || end != pid.data() + pid.size() || value <= 0) return std::nullopt;
  return value;
}

WriteResult<StagedInstall> stage_install(const std::filesystem::path& db_path, const RegistryBlock& block,
                                         const std::filesystem::path& airframe_folder,
                                         const std::filesystem::path& contents, bool set_last_used) {
  auto loaded = load(db_path);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto& [previous, map] = *loaded;
  auto written = with_block(std::move(map), block, airframe_folder, contents, set_last_used);
  if (!written) return std::unexpected(std::move(written.error()));
  StagedInstall staged;
  staged.db_path_ = db_path;
  staged.text_ = conf::write(written->first, true);
  staged.previous_ = std::move(previous);
  staged.outcome_ = std::move(written->second);
  // The name says whether the install replaces a folder (its previous folder will be moved aside)
  // or puts the first one in place, for the recovery to tell what a crash left.
  std::error_code ec;
  // Asked before the caller moves any folder; afterwards the answer could be different.
  const bool replaces = std::filesystem::exists(airframe_folder, ec);
  const std::filesystem::path file = package::temp_folder(airframe_folder, replaces ? "db" : "dbnew");
  if (auto done = write_temp(db_path, file, staged.text_); !done) return std::unexpected(std::move(done.error().error));
  // Set only once the file is written: write_temp has removed its own file on failure, and a name
  // that was taken belongs to someone else.
  staged.file_ = file;
  // Failing to get the lock does not stop the install; the staged file is then simply without one.
  if (auto lock = fs::OwnerLock::try_take(file)) staged.lock_ = std::move(*lock);
  return staged;
}

WriteResult<InstallOutcome> commit_install(StagedInstall& staged) {
  // The path is taken out first, since after a successful rename nothing is left under it for the
  // destructor to remove. The branches below put it back where a file exists again.
  const std::filesystem::path file = std::exchange(staged.file_, {});
  // A failed rename keeps the file, so that it stays on disk while the caller undoes its own
  // steps.
  auto done = put_in_place(staged.db_path_, file, staged.text_, true);
  if (done) {
    staged.lock_.release();
    auto outcome = read_back(staged.db_path_, staged.text_, staged.previous_, std::move(staged.outcome_));
    // With the previous database back, the file is made again (empty) to say so until the caller
    // has put the previous folder back too.
    if (!outcome && outcome.error().restored) staged.mark_uncommitted(file);
    return outcome;
  }
  if (!done.error().after_rename) {
    staged.file_ = file;  // still the install's file, removed once the caller has undone its part
    return std::unexpected(std::move(done.error().error));
  }
  // The rename has happened, so the staged file has become the database and its lock is given up
  // before the previous text replaces it.
  staged.lock_.release();
  auto error = restore_previous(staged.db_path_, staged.previous_, std::move(done.error().error));
  // Without a successful restore the new database may still be in place, so no file is made to say
  // that the install was undone.
  if (error.restored) staged.mark_uncommitted(file);
  return std::unexpected(std::move(error));
}

void StagedInstall::mark_uncommitted(const std::filesystem::path& file) noexcept {
  // The rename freed this name, so O_EXCL finds it taken only if someone else has made it since.
  // Failing to make the file is passed over, as the caller is already returning an error.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return;
  ::close(fd);
  // Owned again from here, so discard() or the destructor removes the marker, and keep() leaves
  // it.
  file_ = file;
  if (auto lock = fs::OwnerLock::try_take(file)) lock_ = std::move(*lock);
}

WriteResult<std::optional<std::uint32_t>> set_last_used(const std::filesystem::path& db_path, std::string_view uuid) {
  auto loaded = load(db_path);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto& [previous, map] = *loaded;
  const auto n = find_index(map, uuid);
  // An unknown uuid is not an error: the result is empty and the database is not rewritten.
  if (!n) return std::optional<std::uint32_t>{};
  if (auto s = conf::set_int(map, "last_afm", *n); !s) return write_fail(std::move(s.error()));
  if (auto checked = read_blocks(map); !checked) return write_fail(std::move(checked.error()));
  if (auto text = write_and_verify(db_path, map, previous); !text) return std::unexpected(std::move(text.error()));
  return std::optional<std::uint32_t>{*n};
}

}  // namespace tdw::registry
