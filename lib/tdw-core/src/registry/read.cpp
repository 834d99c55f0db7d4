/*
 * Turns airframe.db content, parsed into a flat map of slash-separated keys, into a Registry, and
 * converts single blocks to and from JSON. read_airframe_db and parse_airframe_db obtain the map
 * and pass it to read_blocks, which finds the block numbers with indices_under and has read_block
 * build each one. The first problem ends the read and its ReadError travels up, so a caller gets
 * either a whole Registry or one error.
 */
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <system_error>

#include "tdw/metadata.hpp"
#include "tdw/registry.hpp"
#include "tdw/util.hpp"

namespace tdw::registry {
namespace {

using conf::ConfMap;

template <class T>
std::unexpected<ReadError> read_fail(T kind) {
  return std::unexpected(ReadError{std::move(kind)});
}

// The text under `key`, or nullptr when it is missing or holds bytes.
const std::string* text_at(const ConfMap& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end() || !it->second.is_text()) return nullptr;
  return &it->second.text;
}

// Parses the whole trimmed text as a signed 64-bit integer; trailing characters, an empty text or
// overflow give nullopt. std::from_chars takes a minus but no plus, so a plus is stripped by hand:
// "+12" gives 12.
std::optional<std::int64_t> integer_text(std::string_view raw) {
  std::string_view t = util::trim_unicode(raw);
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    // Without this check "+-5" would lose its plus and be read as -5.
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) return std::nullopt;
  }
  if (t.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

// A decimal floating-point text (sign, digits with an optional point and fraction, an optional
// exponent) whose value is finite.
std::optional<double> number_text(std::string_view raw) {
  auto v = conf::parse_decimal(util::trim_unicode(raw));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// Typed lookups that take a full key and name it in the error. It holds only a reference, so the
// map must outlive the reader.
struct BlockReader {
  const ConfMap& map;

  ReadResult<std::string> text(const std::string& key) const {
    const std::string* t = text_at(map, key);
    if (!t) return read_fail(ReadError::MissingKey{key});
    return *t;
  }
  ReadResult<std::int64_t> integer(const std::string& key) const {
    const std::string* t = text_at(map, key);
    if (!t) return read_fail(ReadError::MissingKey{key});
    auto v = integer_text(*t);
    if (!v) return read_fail(ReadError::BadValue{key, *t});
    return *v;
  }
  ReadResult<double> number(const std::string& key) const {
    const std::string* t = text_at(map, key);
    if (!t) return read_fail(ReadError::MissingKey{key});
    auto v = number_text(*t);
    if (!v) return read_fail(ReadError::BadValue{key, *t});
    return *v;
  }
  // Missing gives 0; a present key must hold a number (bytes count as missing).
  ReadResult<double> number_or_zero(const std::string& key) const {
    if (map.find(key) == map.end()) return 0.0;
    return number(key);
  }
  ReadResult<bool> boolean(const std::string& key) const {
    const std::string* t = text_at(map, key);
    if (!t) return read_fail(ReadError::MissingKey{key});
    // Matched exactly, with no trimming or case folding, so "Yes" or " 1" is a BadValue.
    if (*t == "1" || *t == "yes" || *t == "true") return true;
    if (*t == "0" || *t == "no" || *t == "false") return false;
    return read_fail(ReadError::BadValue{key, *t});
  }
  // An absent key, bytes or the text "nan" is a success holding an empty optional; other text must
  // be a finite number.
  ReadResult<std::optional<double>> component(const std::string& key) const {
    const std::string* t = text_at(map, key);
    if (!t || util::trim_unicode(*t) == "nan") return std::optional<double>{};
    auto v = number_text(*t);
    if (!v) return read_fail(ReadError::BadValue{key, *t});
    return std::optional<double>{*v};
  }
  ReadResult<Color> color(const std::string& prefix) const {
    Color c;
    for (auto [name, slot] : {std::pair{"r", &c.r}, {"g", &c.g}, {"b", &c.b}}) {
      auto v = component(prefix + name);
      if (!v) return std::unexpected(std::move(v.error()));
      *slot = *v;
    }
    return c;
  }
};

// Expects ascending numbers without repeats, as indices_under returns them, and checks that they
// run 0, 1, 2 and so on. {0, 2} fails at position 1. An empty list passes, so a caller that needs
// an entry must check for that itself.
bool dense(const std::vector<std::uint32_t>& ns) {
  for (std::size_t i = 0; i < ns.size(); ++i)
    if (ns[i] != i) return false;
  return true;
}

// Evaluates expr once, then returns its error from the enclosing function or declares var with the
// moved-out value. It expands to several statements and two names, var and var_r, so it needs a
// braced scope where both are free.
#define TDW_TRY(var, expr)                                          \
  auto var##_r = (expr);                                            \
  if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)

ReadResult<RegistryBlock> read_block(const ConfMap& map, std::uint32_t n) {
  const BlockReader r{map};
  const std::string p = fmt::format("airframe/{}/", n);
  RegistryBlock block;
  TDW_TRY(uuid, r.text(p + "uuid"));
  if (!metadata::is_uuid(uuid)) return read_fail(ReadError::InvalidUuid{n, uuid});
  block.uuid = std::move(uuid);

  const auto states = indices_under(map, p + "state/");
  if (!dense(states)) return read_fail(ReadError::NotDense{p + "state", states});
  // An empty list counts as dense, so this line is what rejects a block with no states and lets
  // front() be called below.
  if (states.empty()) return read_fail(ReadError::MissingKey{p + "state/0/name"});
  for (std::uint32_t k : states) {
    const std::string s = fmt::format("{}state/{}/", p, k);
    StateEntry e;
    e.index = k;
    TDW_TRY(name, r.text(s + "name"));
    TDW_TRY(created, r.integer(s + "created"));
    TDW_TRY(version, r.text(s + "version"));
    TDW_TRY(on_gnd, r.boolean(s + "on_gnd"));
    TDW_TRY(parked, r.boolean(s + "parked"));
    TDW_TRY(ias, r.number(s + "ias"));
    TDW_TRY(mach, r.number(s + "mach"));
    TDW_TRY(lat, r.number(s + "pos/lat"));
    TDW_TRY(lon, r.number(s + "pos/lon"));
    TDW_TRY(elev, r.number(s + "pos/elev"));
    e.name = std::move(name);
    e.created = created;
    e.version = std::move(version);
    e.on_gnd = on_gnd;
    e.parked = parked;
    e.ias = ias;
    e.mach = mach;
    e.pos = GeoPos{lat, lon, elev};
    block.states.push_back(std::move(e));
  }
  if (block.states.front().name != latest_state_name) return read_fail(ReadError::StateZeroNotLatest{n});

  TDW_TRY(reg, r.text(p + "reg"));
  TDW_TRY(msn, r.integer(p + "msn"));
  TDW_TRY(selcal, r.text(p + "selcal"));
  TDW_TRY(livery, r.text(p + "livery"));
  block.reg = std::move(reg);
  block.msn = msn;
  block.selcal = std::move(selcal);
  block.livery = std::move(livery);

  const std::string q = p + "placard/";
  // Placard numbers may have gaps, unlike blocks and states; t.index keeps the number from the
  // key. Names such as pos and bg_color under the same prefix are not digits, so indices_under
  // passes over them.
  for (std::uint32_t j : indices_under(map, q)) {
    const std::string l = fmt::format("{}{}/", q, j);
    PlacardText t;
    t.index = j;
    TDW_TRY(name, r.text(l + "name"));
    TDW_TRY(fontsz, r.number_or_zero(l + "fontsz"));
    TDW_TRY(x, r.number_or_zero(l + "pos/x"));
    TDW_TRY(y, r.number_or_zero(l + "pos/y"));
    t.name = std::move(name);
    t.fontsz = fontsz;
    t.x = x;
    t.y = y;
    block.placard.texts.push_back(std::move(t));
  }
  // Looks for the key itself and not its text, so a pos holding bytes is an error and only an
  // absent one leaves the default.
  if (map.find(q + "pos") != map.end()) {
    TDW_TRY(pos, r.integer(q + "pos"));
    block.placard.pos = pos;
  }
  TDW_TRY(bg, r.color(q + "bg_color/"));
  TDW_TRY(text_bg, r.color(q + "text_bg_color/"));
  TDW_TRY(text, r.color(q + "text_color/"));
  block.placard.bg_color = bg;
  block.placard.text_bg_color = text_bg;
  block.placard.text_color = text;
  return block;
}

std::string number_list(const std::vector<std::uint32_t>& ns) {
  std::string out = "[";
  for (std::size_t i = 0; i < ns.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(ns[i]);
  }
  out += ']';
  return out;
}

}  // namespace

// The last branch takes whatever kind the earlier ones don't name, so a new kind needs its own
// branch above it.
std::string ReadError::message() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, conf::ConfError>) {
          return k.message();
        } else if constexpr (std::is_same_v<K, MissingKey>) {
          return fmt::format("missing key {}", k.key);
        } else if constexpr (std::is_same_v<K, BadValue>) {
          return fmt::format("bad value for {}: {}", k.key, util::quoted(k.value));
        } else if constexpr (std::is_same_v<K, InvalidUuid>) {
          return fmt::format("airframe/{}: invalid uuid {}", k.block, util::quoted(k.uuid));
        } else if constexpr (std::is_same_v<K, DuplicateUuid>) {
          return fmt::format("uuid {} appears twice", k.uuid);
        } else if constexpr (std::is_same_v<K, NotDense>) {
          return fmt::format("{} indices are not dense: {}", k.what, number_list(k.found));
        } else {
          return fmt::format("airframe/{}: state/0 is not {}", k.block, latest_state_name);
        }
      },
      kind);
}

std::string fmt_read_error(const ReadError& error) { return error.message(); }

std::string serialize_registry_block(const RegistryBlock& block) {
  std::string text = json::write_pretty(block);
  text += '\n';
  return text;
}

json::Result<RegistryBlock> deserialize_registry_block(std::string_view bytes) {
  return json::read<RegistryBlock>(bytes);
}

// Returns the folder holding airframe.db, not the file, for the first installation in list order
// that has one. The error_code overload reports a failed check without throwing, and the search
// moves on.
std::optional<std::filesystem::path> airframe_db_path(const std::vector<std::filesystem::path>& installations) {
  for (const auto& install : installations) {
    auto folder = conf::airframes_folder_in(install);
    std::error_code ec;
    if (std::filesystem::is_regular_file(folder / "airframe.db", ec) && !ec) return folder;
  }
  return std::nullopt;
}

ReadResult<Registry> read_airframe_db(const std::filesystem::path& path) {
  auto map = conf::read_file(path);
  if (!map) return read_fail(std::move(map.error()));
  return read_blocks(*map);
}

ReadResult<Registry> parse_airframe_db(std::string_view text) {
  auto map = conf::parse(text);
  if (!map) return read_fail(std::move(map.error()));
  return read_blocks(*map);
}

// Collects the distinct numbers that directly follow prefix, ascending: with prefix "airframe/",
// the keys "airframe/10/uuid" and "airframe/2/reg" give {2, 10}. Segments that aren't plain
// numbers are skipped without an error. prefix must include its trailing slash.
std::vector<std::uint32_t> indices_under(const conf::ConfMap& map, std::string_view prefix) {
  std::vector<std::uint32_t> out;
  for (const auto& key : conf::keys_with_prefix(map, prefix)) {
    std::string_view rest = std::string_view(key).substr(prefix.size());
    rest = rest.substr(0, rest.find('/'));
    // Leading zeros are refused because readers rebuild keys from the number: "07" would become 7
    // and the lookups would go to "airframe/7/".
    if (rest.empty() || (rest.size() > 1 && rest.front() == '0')) continue;
    bool digits = true;
    for (char c : rest) digits = digits && c >= '0' && c <= '9';
    if (!digits) continue;
    std::uint32_t n = 0;
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    // With only digits left, this catches numbers past 4294967295.
    if (ec != std::errc() || p != rest.data() + rest.size()) continue;
    if (out.empty() || out.back() != n) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Builds the blocks in number order, then reads the optional last_afm. A map with no airframe keys
// gives a Registry without blocks, not an error.
ReadResult<Registry> read_blocks(const conf::ConfMap& map) {
  Registry reg;
  const auto blocks = indices_under(map, "airframe/");
  if (!dense(blocks)) return read_fail(ReadError::NotDense{"airframe", blocks});
  std::set<std::string> uuids;
  for (std::uint32_t n : blocks) {
    TDW_TRY(block, read_block(map, n));
    if (!uuids.insert(block.uuid).second) return read_fail(ReadError::DuplicateUuid{block.uuid});
    reg.blocks.push_back(std::move(block));
  }
  if (const std::string* t = text_at(map, "last_afm")) {
    auto v = integer_text(*t);
    if (!v) return read_fail(ReadError::BadValue{"last_afm", *t});
    // Keeps the cast below from wrapping: 4294967296 is refused, while a negative number is
    // accepted and leaves last_afm at its default.
    if (*v > 0xFFFFFFFFll) return read_fail(ReadError::BadValue{"last_afm", std::to_string(*v)});
    if (*v >= 0) reg.last_afm = static_cast<std::uint32_t>(*v);
  }
  return reg;
}

}  // namespace tdw::registry
