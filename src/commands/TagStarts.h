// TagStarts: the places of '<' in a text, found in one pass. Every tag the property reader
// looks for starts with '<', and host text is mostly one long hex value with a handful of
// tags: later searches visit those few places instead of reading the whole text again.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace objstore {

class TagStarts {
 public:
  explicit TagStarts(std::string_view text);

  std::string_view text() const { return text_; }

  // text().find(pattern, from) for a pattern that starts with '<'.
  size_t find(std::string_view pattern, size_t from) const;

 private:
  // Enough for the property text hosts send; text with more tags is searched past the
  // last one kept.
  static constexpr size_t kKept = 32;

  std::string_view text_;
  std::array<size_t, kKept> at_{};
  size_t count_ = 0;
  // Every '<' before this offset is in at_.
  size_t scannedTo_ = 0;
};

}  // namespace objstore
