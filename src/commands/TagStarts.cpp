// TagStarts.
#include "commands/TagStarts.h"

#include <algorithm>
#include <cstring>

namespace objstore {

size_t TagStarts::find(std::string_view pattern, size_t from) const {
  // Places are kept in ascending order, so a binary search can skip those before from.
  for (const size_t* p = std::lower_bound(at_.data(), at_.data() + count_, from); p != at_.data() + count_; ++p) {
    if (matches(*p, pattern)) return *p;
  }
  // Further into the text, as far as the first match.
  while (scannedTo_ < text_.size() && count_ < kKept) {
    const void* found = std::memchr(text_.data() + scannedTo_, '<', text_.size() - scannedTo_);
    if (!found) {
      scannedTo_ = text_.size();
      break;
    }
    const auto at = static_cast<size_t>(static_cast<const char*>(found) - text_.data());
    at_[count_++] = at;
    scannedTo_ = at + 1;
    if (at >= from && matches(at, pattern)) return at;
  }
  if (scannedTo_ >= text_.size()) return std::string_view::npos;
  // Reached with 32 places kept and text left: every kept place from from onwards has been tested,
  // so the search may start at scannedTo_, or at from when that lies further on.
  return text_.find(pattern, std::max(from, scannedTo_));
}

}  // namespace objstore
