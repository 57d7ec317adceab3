// TagStarts: the places of '<' in a text, found as far as a search needs them and kept.
// Every tag the property reader looks for starts with '<', and host text is mostly one long
// hex value with a handful of tags: several searches in one text read it at most once.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace objstore {

class TagStarts {
 public:
  explicit TagStarts(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }

  // text().find(pattern, from) for a pattern that starts with '<'.
  size_t find(std::string_view pattern, size_t from) const;

 private:
  // Enough for the property text hosts send; text with more tags is searched past the
  // last one kept.
  static constexpr size_t kKept = 32;

  bool matches(size_t at, std::string_view pattern) const { return text_.substr(at, pattern.size()) == pattern; }

  std::string_view text_;
  // Filled by find: every '<' before scannedTo_ is in at_[0, count_); the rest is never
  // read, so it is left unset rather than cleared on every construction.
  mutable std::array<size_t, kKept> at_;
  mutable size_t count_ = 0;
  mutable size_t scannedTo_ = 0;
};

}  // namespace objstore
