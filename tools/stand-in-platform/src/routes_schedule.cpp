// The booking schedule of an airframe as its rows show it: the slot that runs now or comes next.
#include "impl.hpp"
#include "support.hpp"

namespace tdw::standin {

Json Platform::Impl::slot_glance(const Json& af, const std::string& viewer) const {
  if (!af.contains("schedule") || !af["schedule"].is_array()) return nullptr;
  const std::int64_t now = now_locked();
  for (const auto& slot : af["schedule"]) {
    if (!slot.is_object()) continue;
    const std::int64_t starts = slot.value("starts_at", std::int64_t{0});
    const std::int64_t ends = slot.value("ends_at", std::int64_t{0});
    if (now >= ends) continue;
    const std::string pilot = slot.value("pilot", std::string());
    return Json{{"id", slot.value("id", std::string())},
                {"pilot", user_ref(pilot)},
                {"starts_at", support::rfc3339(starts)},
                {"ends_at", support::rfc3339(ends)},
                {"state", std::string(now >= starts ? "open" : "upcoming")},
                {"extended_min", 0},
                {"yours", !viewer.empty() && pilot == viewer}};
  }
  return nullptr;
}

}  // namespace tdw::standin
