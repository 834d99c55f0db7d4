/*
 * Gathers the whole list of airframes page by page, up to 100 rows at a time, until the announced
 * total is reached or a page comes back empty.
 */
#include "tdw/api/airframes.hpp"

#include <fmt/format.h>

#include <charconv>

namespace tdw::api {

ApiResult<std::vector<AirframeSummary>> list_airframes(const ApiClient& client,
                                                       std::string_view scope,
                                                       std::optional<std::string_view> q) {
  constexpr std::string_view p = "/api/v1/airframes";
  std::vector<AirframeSummary> rows;
  std::int64_t count = 0;
  std::int64_t total = 0;
  for (int page = 0; page < airframe_max_pages; ++page) {
    // An int64 needs at most 20 characters. to_chars writes no closing zero, so the string is
    // built from the start and end pointers.
    char offset[24];
    auto end = std::to_chars(offset, offset + sizeof offset, count).ptr;
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"scope", std::string(scope)}, {"limit", "100"}, {"offset", std::string(offset, end)}};
    if (q) pairs.emplace_back("q", std::string(*q));
    auto answer = send_json<AirframeList>(client, build_request(client, "GET", p).query(pairs), p);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->items.empty()) return rows;
    // The next offset counts rows received, so a short page leaves no gap: 100 rows and then 40
    // give offset 140, not 200.
    count += static_cast<std::int64_t>(answer->items.size());
    for (auto& row : answer->items) rows.push_back(std::move(row));
    if (count >= answer->total) return rows;
    total = answer->total;
  }
  // A list that never ends is a fault of the platform, not a list to show in part.
  return std::unexpected(ApiClientError::UnexpectedAnswer{
      200, client.base_url + std::string(p),
      fmt::format("the list of airframes does not end: {} rows after {} pages, of {} announced",
                  count, airframe_max_pages, total)});
}

}  // namespace tdw::api
