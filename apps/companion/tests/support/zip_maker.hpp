// Builds ZIP archives for tests, entry by entry, with libzip: names as given (also unsafe ones),
// optional Unix modes (a link's mode makes a link entry) and deflate.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tdw::test {

struct ZipEntry {
  std::string name;
  std::string content;
  std::optional<std::uint32_t> unix_mode;  // e.g. S_IFLNK | 0777
};

// The archive's bytes; empty when libzip refused.
inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  std::vector<std::string> keep(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keep[i] = entries[i].content;
    const bool folder = entries[i].name.ends_with('/');
    zip_int64_t idx;
    if (folder) {
      idx = zip_dir_add(za, entries[i].name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t* src = zip_source_buffer(za, keep[i].data(), keep[i].size(), 0);
      idx = zip_file_add(za, entries[i].name.c_str(), src, ZIP_FL_ENC_RAW);
    }
    if (idx < 0) continue;
    if (entries[i].unix_mode) {
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                       *entries[i].unix_mode << 16);
    }
  }
  std::string bytes;
  if (zip_close(za) == 0 && zip_source_open(out) == 0) {
    zip_source_seek(out, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(out);
    zip_source_seek(out, 0, SEEK_SET);
    bytes.resize(static_cast<std::size_t>(size));
    zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(out);
  }
  zip_source_free(out);
  zip_error_fini(&err);
  return bytes;
}

// Reads every member of an archive file: name → content, in archive order.
inline std::vector<std::pair<std::string, std::string>> read_zip(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  int e = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &e);
  if (za == nullptr) return out;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    std::string content(static_cast<std::size_t>(st.size), '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (f) {
      zip_fread(f, content.data(), st.size);
      zip_fclose(f);
    }
    out.emplace_back(st.name, std::move(content));
  }
  zip_discard(za);
  return out;
}

}  // namespace tdw::test
