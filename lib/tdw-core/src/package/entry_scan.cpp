// The digests of a package's stored entries, taken as its bytes arrive.

#include <zlib.h>

#include <algorithm>

#include "tdw/package/package.hpp"

namespace tdw::package {

namespace {

// Walks a zip package from its front while it is still arriving, one local header after another,
// and takes a CRC-32 or SHA-256 of each stored entry's data. Each advance call must pass the whole
// prefix received so far, not just the new bytes, since at_ is an offset into it. finish ends the
// scan and hands over the completed entries, which join_digests can combine with those of another
// scan.
constexpr std::uint32_t local_signature = 0x04034b50;
constexpr std::size_t local_header = 30;

// Little-endian, so the bytes 50 4b 03 04 give 0x04034b50; n must not exceed 4, or the high bytes
// are shifted out.
std::uint32_t le(const std::uint8_t* p, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// zlib takes at most 4 GiB less a byte in one call.
constexpr std::size_t crc_piece = std::size_t{1} << 30;

}  // namespace

void EntryScan::advance(std::span<const std::uint8_t> arrived) {
  while (!stopped_) {
    if (!in_data_) {
      // A partly arrived header consumes nothing: the next call reads it again from at_.
      if (arrived.size() < at_ + local_header) return;
      const std::uint8_t* h = arrived.data() + at_;
      // Anything but a plain stored entry of known size ends the scan: the central directory,
      // a compressed or encrypted entry, one whose sizes follow its data, ZIP64.
      const std::uint32_t flags = le(h + 6, 2);
      const std::uint32_t method = le(h + 8, 2);
      const std::uint32_t packed = le(h + 18, 4);
      const std::uint32_t size = le(h + 22, 4);
      if (le(h, 4) != local_signature || (flags & 0x0009) != 0 || method != 0 || packed != size ||
          size == 0xFFFFFFFF) {
        stopped_ = true;
        return;
      }
      const std::uint64_t names = le(h + 26, 2) + static_cast<std::uint64_t>(le(h + 28, 2));
      // A header at 0 with a 10-byte name and no extra field puts the data at 40, possibly beyond
      // what has arrived.
      data_at_ = at_ + local_header + names;
      size_ = size;
      at_ = data_at_;
      in_data_ = true;
      crc_ = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
      if (what_ == What::sha256) sha_.emplace();
    }
    const std::uint64_t end = data_at_ + size_;
    const std::uint64_t to = std::min<std::uint64_t>(end, arrived.size());
    // While the name is still arriving, to is below at_ and the unsigned subtraction would wrap.
    if (to > at_) {
      const std::uint8_t* from = arrived.data() + at_;
      auto count = static_cast<std::size_t>(to - at_);
      if (what_ == What::crc) {
        for (std::size_t done = 0; done < count;) {
          const std::size_t n = std::min(crc_piece, count - done);
          crc_ = static_cast<std::uint32_t>(::crc32(crc_, from + done, static_cast<uInt>(n)));
          done += n;
        }
      } else {
        sha_->update(from, count);
      }
      at_ = to;
    }
    // An empty entry passes at once and gets the digest of no bytes.
    if (at_ < end) return;
    EntryDigest digest{data_at_, size_, std::nullopt, std::nullopt};
    if (what_ == What::crc) {
      digest.crc = crc_;
    } else {
      digest.sha256 = sha_->finish_hex();
      sha_.reset();
    }
    done_.push_back(std::move(digest));
    in_data_ = false;
  }
}

std::vector<EntryDigest> EntryScan::finish() {
  sha_.reset();
  in_data_ = false;
  stopped_ = true;
  return std::move(done_);
}

std::vector<EntryDigest> join_digests(std::vector<EntryDigest> a,
                                      const std::vector<EntryDigest>& b) {
  // The binary search needs b in ascending data_at order, the order in which advance appends.
  auto less = [](const EntryDigest& x, std::uint64_t at) { return x.data_at < at; };
  for (auto& digest : a) {
    auto other = std::lower_bound(b.begin(), b.end(), digest.data_at, less);
    if (other == b.end() || other->data_at != digest.data_at || other->size != digest.size) {
      continue;
    }
    // Digests already in a win; entries found only in b are dropped.
    if (!digest.crc) digest.crc = other->crc;
    if (!digest.sha256) digest.sha256 = other->sha256;
  }
  return a;
}

}  // namespace tdw::package
