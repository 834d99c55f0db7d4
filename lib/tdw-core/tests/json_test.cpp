#include "tdw/json.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sample {

enum class Channel { stable, beta };
constexpr auto json_enum(tdw::json::tag_t<Channel>) {
  return tdw::json::enumeration<Channel>("Channel",
                                         {{Channel::stable, "stable"}, {Channel::beta, "beta"}});
}

struct Pos {
  double lat = 0;
  double lon = 0;
  friend bool operator==(const Pos&, const Pos&) = default;
};
constexpr auto json_record(tdw::json::tag_t<Pos>) {
  using tdw::json::field;
  return tdw::json::record<Pos>("Pos", field("lat", &Pos::lat), field("lon", &Pos::lon));
}

struct Sample {
  std::uint32_t id = 0;
  Pos pos;
  std::optional<std::string> note;
  std::optional<std::string> by;
  std::vector<std::string> tags;
  Channel channel = Channel::beta;
  std::map<std::string, std::uint64_t> sizes;
  tdw::json::Value data;
  friend bool operator==(const Sample&, const Sample&) = default;
};
constexpr auto json_record(tdw::json::tag_t<Sample>) {
  using tdw::json::field;
  return tdw::json::record<Sample>("Sample", field("id", &Sample::id), field("pos", &Sample::pos),
                                   field("note", &Sample::note),
                                   field("by", &Sample::by).omit_when_none(),
                                   field("tags", &Sample::tags).defaulted(),
                                   field("channel", &Sample::channel).defaulted(),
                                   field("sizes", &Sample::sizes),
                                   field("data", &Sample::data).defaulted());
}

}  // namespace sample

TEST(Json, HeaderExampleCompiles) {
  sample::Sample s;
  std::string text = tdw::json::write_pretty(s);
  auto back = tdw::json::read<sample::Sample>(text);
  (void)back;
  SUCCEED();
}
