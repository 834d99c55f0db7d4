// The one airframe the fly session's benchmarks fly, and the stand-in platform's seed that holds it.
#pragma once

#include "tdw/standin/platform.hpp"

namespace tdw::bench {

inline constexpr const char* kUuid = "0123456789abcdef01234567";

// The stand-in platform's seed: one member and the airframe `kUuid`, hers.
inline standin::Json seed() {
  return standin::Json::parse(R"({
    "members": [{"id": "m-a", "handle": "alice", "token": "tok-a"}],
    "airframes": [{"id": "af-1", "owner": "m-a",
      "identity": {"hs_uuid": "0123456789abcdef01234567", "reg": "C-GTWA", "msn": 6042,
                   "selcal": "", "livery": "", "cl650_version": "1.9.3"},
      "name": "Bench", "visibility": "private", "join_policy": "closed", "members": []}]})");
}

}  // namespace tdw::bench
