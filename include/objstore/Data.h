// Data: the byte buffer that crosses between host and module, with a read position and two
// words the host may use as it likes.
//
// The host hands received bytes to the module as a Data, collects accepted packets in a Data
// of its own, and reads a command's bytes through size(), data() and advance(). Data is
// defined completely in this header, so a host makes its own objects without linking
// anything of the module; every operation the other side calls goes through the virtual
// table, whose slot order is fixed by declaration order below and must never change.
//
// The content is the bytes from the read position to the end of the buffer. A pointer from
// data() stays valid until the next operation that changes the buffer.
//
// Slot 1 is the destructor. In the platform compiler's ABI on Windows that is one entry, the
// deleting destructor void* (unsigned int flags): it destroys the object, frees it when bit 0
// of flags is set, and answers the object. Natively it is the Itanium ABI's pair of entries.
// Fields and non-virtual members are each side's own: the other side never touches them.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "objstore/HostTypes.h"

namespace objstore {

namespace detail {

// std::allocator, except that an element made without a value is left unset: a buffer that
// is about to be overwritten whole is not cleared first.
template <class T>
struct UnsetAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() noexcept = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace detail

class Data {
 public:
  // An empty buffer.
  Data() = default;
  // count bytes of value fill.
  Data(uint32_t count, uint8_t fill) {
    buffer_.resize(count);
    if (count != 0) std::memset(buffer_.data(), fill, count);
  }
  // A copy of count bytes; null bytes give an empty buffer.
  Data(const uint8_t* bytes, uint32_t count) {
    if (bytes != nullptr && count != 0) buffer_ = copyOf(bytes, count);
  }
  // The content of other, read through its virtual operations, and both words; the copy
  // reads from its start.
  Data(const Data& other)
      : buffer_(contentOf(other)), firstWord_(other.getFirstWord()), secondWord_(other.getSecondWord()) {}
  Data& operator=(const Data& other) {
    if (this == &other) return *this;
    Bytes bytes = contentOf(other);
    buffer_.swap(bytes);
    position_ = 0;
    firstWord_ = other.getFirstWord();
    secondWord_ = other.getSecondWord();
    return *this;
  }

  // Virtual operations, in their fixed slot order.

#if OBJSTORE_SPELLED_OUT_ABI
  // Slot 1, spelled out for a compiler whose own destructor entries differ. A class derived
  // from Data overrides it (Command does, for every command).
  virtual void* destroy(unsigned int flags) {
    this->~Data();
    if (flags & 1) ::operator delete(this);
    return this;
  }
  ~Data() = default;
#else
  virtual ~Data() = default;
#endif

  // Bytes from the read position to the end.
  virtual uint32_t size() const { return static_cast<uint32_t>(buffer_.size()) - position_; }

  // The byte at the read position; null only when the buffer is empty.
  virtual const uint8_t* data() const { return buffer_.empty() ? nullptr : buffer_.data() + position_; }

  // Moves the read position forward by count if that many bytes are there, else leaves it.
  // With compact 1 the bytes before the read position are then dropped, in place: the
  // buffer keeps its storage and afterwards holds exactly the content.
  virtual void advance(uint32_t count, uint8_t compact) {
    if (count <= size()) position_ += count;
    if (compact == 1) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + position_);
      position_ = 0;
    }
  }

  virtual void setFirstWord(int32_t word) { firstWord_ = word; }
  virtual void setSecondWord(int32_t word) { secondWord_ = word; }
  virtual int32_t getSecondWord() const { return secondWord_; }
  virtual int32_t getFirstWord() const { return firstWord_; }

  // Adds count bytes at the end; the read position keeps its offset from the buffer start.
  // Null bytes add nothing. Beyond kMaxBytes it raises std::length_error and the buffer
  // stays as it was.
  virtual void append(const uint8_t* bytes, uint32_t count) { appendBytes(bytes, count); }

  // Adds the content of other at the end, as append does; answers the read position's
  // offset from the buffer start.
  virtual int32_t appendData(const Data& other) {
    appendBytes(other.data(), other.size());
    return static_cast<int32_t>(position_);
  }

  // Empties the buffer (its storage stays) and sets both words to 0.
  virtual void clear() {
    buffer_.clear();
    position_ = 0;
    firstWord_ = 0;
    secondWord_ = 0;
  }

  // Overwrites the last count bytes of the content with bytes and moves the read position
  // to them. False, with nothing changed, when the content is shorter than count or bytes
  // is null while count is not 0.
  virtual bool writeTail(const uint8_t* bytes, uint32_t count) {
    if (size() < count || (bytes == nullptr && count != 0)) return false;
    advance(size() - count, 0);
    if (count != 0) std::memmove(buffer_.data() + position_, bytes, count);
    return true;
  }

  // Not part of the virtual table.

  // The most bytes a buffer holds: size() must be able to count all of them.
  static constexpr uint32_t kMaxBytes = UINT32_MAX;

  // Bytes the buffer holds before it has to grow.
  uint32_t capacity() const { return static_cast<uint32_t>(buffer_.capacity()); }

 protected:
  // For a derived class that fills its buffer in place: the buffer becomes count zero bytes
  // read from the start; the words are left alone. Answers where to write them.
  uint8_t* resetBuffer(uint32_t count) {
    uint8_t* bytes = resetBufferUnset(count);
    if (count != 0) std::memset(bytes, 0, count);
    return bytes;
  }
  // The same with the count bytes left unset, for a class that writes every one of them.
  uint8_t* resetBufferUnset(uint32_t count) {
    Bytes fresh;
    fresh.resize(count);
    fresh.swap(buffer_);
    position_ = 0;
    return buffer_.data();
  }

 private:
  // Bytes are only ever copied in by memcpy or memmove into room made by resize, which
  // leaves it unset: a vector with this allocator would copy a range element by element.
  using Bytes = std::vector<uint8_t, detail::UnsetAllocator<uint8_t>>;

  static Bytes copyOf(const uint8_t* bytes, uint32_t count) {
    Bytes copy;
    copy.resize(count);
    std::memcpy(copy.data(), bytes, count);
    return copy;
  }

  static Bytes contentOf(const Data& other) {
    const uint8_t* bytes = other.data();
    const uint32_t count = other.size();
    if (bytes == nullptr || count == 0) return {};
    return copyOf(bytes, count);
  }

  size_t maxBytes() const {
    return buffer_.max_size() < kMaxBytes ? buffer_.max_size() : static_cast<size_t>(kMaxBytes);
  }

  // Grows by half the capacity, or to what is needed if that is more. The source may lie
  // inside this buffer (appending one's own content), so it is located again after growing.
  void appendBytes(const uint8_t* bytes, uint32_t count) {
    if (bytes == nullptr || count == 0) return;
    const size_t used = buffer_.size();
    const size_t limit = maxBytes();
    if (count > limit - used) throw std::length_error("vector<T> too long");
    const size_t needed = used + count;
    const std::less<const uint8_t*> before;
    const bool inside = used != 0 && !before(bytes, buffer_.data()) && before(bytes, buffer_.data() + used);
    const size_t offset = inside ? static_cast<size_t>(bytes - buffer_.data()) : 0;
    if (needed > buffer_.capacity()) {
      const size_t capacity = buffer_.capacity();
      size_t grown = capacity > limit - capacity / 2 ? limit : capacity + capacity / 2;
      if (grown < needed) grown = needed;
      buffer_.reserve(grown);
    }
    // No reallocation from here on: the capacity suffices.
    buffer_.resize(needed);
    std::memmove(buffer_.data() + used, inside ? buffer_.data() + offset : bytes, count);
  }

  // The begin mark and the end mark are the buffer's own bounds: they need no fields and
  // cannot go stale. position_ <= buffer_.size() always.
  uint32_t position_ = 0;
  Bytes buffer_;
  int32_t firstWord_ = 0;
  int32_t secondWord_ = 0;
};

}  // namespace objstore
