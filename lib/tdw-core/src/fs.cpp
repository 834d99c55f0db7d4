#include "tdw/fs.hpp"
namespace tdw::fs {
Result<void> write_atomic(const std::filesystem::path&, std::string_view) { return fail("unimplemented"); }
Result<void> create_folders(const std::filesystem::path&) { return fail("unimplemented"); }
Result<void> create_folder(const std::filesystem::path&) { return fail("unimplemented"); }
Result<void> sync_folder(const std::filesystem::path&) { return fail("unimplemented"); }
Result<std::string> read_file(const std::filesystem::path&) { return fail("unimplemented"); }
}  // namespace tdw::fs
