/*
 * Puts the fixed failure prefix before a job's cause.
 */
#include "jobs.hpp"

#include <fmt/format.h>

namespace tdw::jobs {

std::string failure_text(std::string_view what) {
  return fmt::format("the background job failed: {}", what);
}

}  // namespace tdw::jobs
