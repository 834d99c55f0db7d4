#include "tray.hpp"

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "shell/shell.hpp"
#include "tdw/local/outbox.hpp"

namespace tdw::tray {
namespace {

constexpr std::array<std::uint32_t, 4> kColours = {0x8E9BAB, 0xF2A93B, 0x4CC38A, 0xEF6B6B};

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

std::string_view status_name(TrayStatus status) {
  switch (status) {
    case TrayStatus::signed_out: return "signed_out";
    case TrayStatus::idle: return "idle";
    case TrayStatus::flying: return "flying";
    case TrayStatus::attention: return "attention";
  }
  return "signed_out";
}

std::string_view tooltip(TrayStatus status) {
  switch (status) {
    case TrayStatus::signed_out: return "Corvane: not signed in";
    case TrayStatus::idle: return "Corvane: ready";
    case TrayStatus::flying: return "Corvane: flying, the aircraft is yours";
    case TrayStatus::attention: return "Corvane: something needs your attention";
  }
  return "";
}

std::string icon_name(TrayStatus status) { return "corvane-" + std::string(status_name(status)); }

TrayStatus decide(const StatusInputs& in) {
  if (in.session) return TrayStatus::flying;
  if (in.outbox_pending || in.conflicts) return TrayStatus::attention;
  if (in.credential) return TrayStatus::idle;
  return TrayStatus::signed_out;
}

void read_store(const std::filesystem::path& home, StatusInputs& in) {
  auto pending = local::pending_returns(home);
  in.outbox_pending = pending && !pending->empty();
  auto held = local::held_conflicts(home);
  in.conflicts = held && !held->empty();
}

TrayStatus compute_status(const app::AppState& state) {
  StatusInputs in;
  read_store(state.home, in);
  // An error reading the token store counts as signed out.
  in.credential = app::has_credential(state);
  in.session = app::running_session(state).has_value();
  return decide(in);
}

std::string icon_png(TrayStatus status) {
  constexpr int kSize = 64;
  const std::uint32_t rgb = kColours[static_cast<std::size_t>(status)];
  std::string raw;
  raw.reserve(kSize * (kSize * 4 + 1));
  for (int y = 0; y < kSize; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < kSize; ++x) {
      // Pixel centres within 28 pixels of the centre: a disc 56 across with a 4-pixel margin.
      const double dx = x + 0.5 - kSize / 2.0;
      const double dy = y + 0.5 - kSize / 2.0;
      const bool inside = dx * dx + dy * dy <= 28.0 * 28.0;
      raw += static_cast<char>(inside ? (rgb >> 16) & 0xFF : 0);
      raw += static_cast<char>(inside ? (rgb >> 8) & 0xFF : 0);
      raw += static_cast<char>(inside ? rgb & 0xFF : 0);
      raw += static_cast<char>(inside ? 0xFF : 0);
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
            reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 9);
  packed.resize(packed_size);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put_u32(ihdr, kSize);
  put_u32(ihdr, kSize);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  put_chunk(png, "IHDR", ihdr);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

Result<void> build(app::Handle& app) {
  // Built on the main thread, which does not wait on the disk or on the desktop's credential
  // store (over D-Bus): the icon starts as signed out, and the status is computed on the blocking
  // pool, which then shows it.
  const TrayStatus status = TrayStatus::signed_out;
  shell::TraySpec spec;
  spec.id = "main";
  for (auto s : {TrayStatus::signed_out, TrayStatus::idle, TrayStatus::flying, TrayStatus::attention}) {
    spec.icons[icon_name(s)] = icon_png(s);
  }
  spec.icon = icon_name(status);
  spec.title = std::string(tooltip(status));
  spec.menu = {{"open", "Open Corvane"}, {"quit", "Quit"}};
  // A left click on the icon opens the window (the indicator, whose host keeps the left click
  // for the menu, opens it on a middle click).
  spec.activate_item = "open";
  spec.on_menu = [&app](const std::string& item) { on_menu_event(app, item); };
  if (auto r = shell::create_tray(std::move(spec)); !r) return r;
  app.runtime().blocking([&app] { refresh(app); });
  return {};
}

TrayStatus refresh(app::Handle& app) {
  const TrayStatus status = compute_status(app.state());
  shell::set_tray(icon_name(status), std::string(tooltip(status)));
  return status;
}

void on_menu_event(app::Handle& app, std::string_view item) {
  if (item == "open") {
    app.show_main_window();
  } else if (item == "quit") {
    logs::info(*app.state().log, "quit from the tray");
    app.exit(0);
  }
}

}  // namespace tdw::tray
