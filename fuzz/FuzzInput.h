// What the targets share: an input read as a stream of decisions (a byte, a word, a run of
// bytes of a length the input chooses; past its end every read answers zeros), and a
// directory of the process's own for what a target writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace objstore::fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}
  bool empty() const { return at_ == end_; }
  uint8_t byte() { return at_ == end_ ? 0 : *at_++; }
  uint32_t word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | byte();
    return w;
  }
  // A length byte (at most most), then that many bytes, or what is left.
  std::string bytes(size_t most) {
    size_t length = byte() % (most + 1);
    if (length > static_cast<size_t>(end_ - at_)) length = static_cast<size_t>(end_ - at_);
    std::string out(reinterpret_cast<const char*>(at_), length);
    at_ += length;
    return out;
  }
  std::string rest() {
    std::string out(reinterpret_cast<const char*>(at_), static_cast<size_t>(end_ - at_));
    at_ = end_;
    return out;
  }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
};

// A new directory under TMPDIR (else /tmp), removed with all it holds when the process exits.
inline const std::filesystem::path& temporaryDirectory() {
  static const std::filesystem::path root = [] {
    std::string stem = (std::filesystem::temp_directory_path() / "objstore-fuzz-XXXXXX").string();
    if (!mkdtemp(stem.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(temporaryDirectory(), ec);
    });
    return std::filesystem::path(stem);
  }();
  return root;
}

}  // namespace objstore::fuzz
