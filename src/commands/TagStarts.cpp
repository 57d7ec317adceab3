// TagStarts.
#include "commands/TagStarts.h"

#include <algorithm>
#include <cstring>

namespace objstore {

TagStarts::TagStarts(std::string_view text) : text_(text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* at = begin;
  while (at != end) {
    const void* found = std::memchr(at, '<', static_cast<size_t>(end - at));
    if (!found) {
      scannedTo_ = text.size();
      return;
    }
    at = static_cast<const char*>(found);
    if (count_ == kKept) {
      scannedTo_ = static_cast<size_t>(at - begin);
      return;
    }
    at_[count_++] = static_cast<size_t>(at - begin);
    ++at;
  }
  scannedTo_ = text.size();
}

size_t TagStarts::find(std::string_view pattern, size_t from) const {
  const size_t* first = std::lower_bound(at_.data(), at_.data() + count_, from);
  for (const size_t* p = first; p != at_.data() + count_; ++p) {
    if (text_.substr(*p, pattern.size()) == pattern) return *p;
  }
  if (scannedTo_ >= text_.size()) return std::string_view::npos;
  return text_.find(pattern, std::max(from, scannedTo_));
}

}  // namespace objstore
