#pragma once

// An airframe database of two airframes in the add-on's own line forms, keys in ascending order
// (what write_block and conf::write produce for the blocks they hold): N650TW (block 0, with a
// livery, two placard lines, two saved states and a SELCAL) and C-GTWX (block 1, a negative serial
// number, an empty SELCAL, one state).

#include <string_view>

namespace tdw::testing {

inline constexpr std::string_view fixture_airframe_db = R"(# libacfutils configuration file - DO NOT EDIT!
airframe/0/livery = Corvane House
airframe/0/msn = 6089
airframe/0/placard/0/fontsz = 12
airframe/0/placard/0/name = N650TW
airframe/0/placard/0/pos/x = 10.500000000000
airframe/0/placard/0/pos/y = -3
airframe/0/placard/5/fontsz = 9
airframe/0/placard/5/name = Capt. Doe
airframe/0/placard/5/pos/x = 0
airframe/0/placard/5/pos/y = 0
airframe/0/placard/bg_color/b = 0.250000000000
airframe/0/placard/bg_color/g = nan
airframe/0/placard/bg_color/r = 1.000000000000
airframe/0/placard/pos = 2
airframe/0/placard/text_bg_color/b = nan
airframe/0/placard/text_bg_color/g = nan
airframe/0/placard/text_bg_color/r = nan
airframe/0/placard/text_color/b = 0.000000000000
airframe/0/placard/text_color/g = 0.000000000000
airframe/0/placard/text_color/r = 0.000000000000
airframe/0/reg = N650TW
airframe/0/selcal = AB-CD
airframe/0/state/0/created = 1700000000
airframe/0/state/0/ias = 0.000000000000
airframe/0/state/0/mach = 0.000000000000
airframe/0/state/0/name = <latest state>
airframe/0/state/0/on_gnd = true
airframe/0/state/0/parked = true
airframe/0/state/0/pos/elev = 4.200000000000
airframe/0/state/0/pos/lat = 47.500000000000000
airframe/0/state/0/pos/lon = -122.299999999999997
airframe/0/state/0/version = 1.9.3
airframe/0/state/1/created = 1699990000
airframe/0/state/1/ias = 250.000000000000
airframe/0/state/1/mach = 0.780000000000
airframe/0/state/1/name = Before taxi
airframe/0/state/1/on_gnd = false
airframe/0/state/1/parked = false
airframe/0/state/1/pos/elev = 10000.000000000000
airframe/0/state/1/pos/lat = 47.000000000000000
airframe/0/state/1/pos/lon = -122.000000000000000
airframe/0/state/1/version = 1.9.2
airframe/0/uuid = 0123456789abcdef01234567
airframe/1/livery = Plain
airframe/1/msn = -5
airframe/1/placard/bg_color/b = nan
airframe/1/placard/bg_color/g = nan
airframe/1/placard/bg_color/r = nan
airframe/1/placard/pos = 0
airframe/1/placard/text_bg_color/b = nan
airframe/1/placard/text_bg_color/g = nan
airframe/1/placard/text_bg_color/r = nan
airframe/1/placard/text_color/b = nan
airframe/1/placard/text_color/g = nan
airframe/1/placard/text_color/r = nan
airframe/1/reg = C-GTWX
airframe/1/selcal = 
airframe/1/state/0/created = 5
airframe/1/state/0/ias = 0.000000000000
airframe/1/state/0/mach = 0.000000000000
airframe/1/state/0/name = <latest state>
airframe/1/state/0/on_gnd = true
airframe/1/state/0/parked = false
airframe/1/state/0/pos/elev = 0.000000000000
airframe/1/state/0/pos/lat = 0.000000000000000
airframe/1/state/0/pos/lon = 0.000000000000000
airframe/1/state/0/version = 1.9.3
airframe/1/uuid = ffffffffffffffffffffffff
last_afm = 1
)";

}  // namespace tdw::testing
