#pragma once

namespace tdw {

// The client library's version, named in every package this program builds ("tdw-client 0.1.0").
inline constexpr const char* client_library_version = "0.1.0";

}  // namespace tdw
