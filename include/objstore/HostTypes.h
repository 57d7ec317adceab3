// The two standard-library types that cross between host and module, and which C++ ABI the
// virtual tables follow, for each compiler that may include these headers.
//
//   Text         the property text a host passes in (createCommand, getCommandList, create)
//   CommandList  the host's list of Command* that getCommandList fills and
//                releaseCommandList empties
//
// Natively (GCC, Clang) and for a host built by the platform's compiler on Windows they are
// simply std::string and std::list<Command*>. The Windows module itself, and a host built
// with mingw-w64, speak the platform compiler's ABI although their own compiler lays classes
// and the standard library out differently; for them this header spells out that library's
// layouts (release builds, 2015 and later):
//
//   std::string             24 bytes on 32-bit: union { char buffer[16]; char* pointer; },
//                           size, capacity; the text is in buffer while capacity < 16,
//                           otherwise behind pointer; always followed by a zero byte
//   std::list<Command*>     8 bytes on 32-bit: a pointer to the head sentinel, size; the list
//                           is circular through the sentinel, a node is {next, prev, value}
//                           and comes from the process heap, where the platform's C runtime
//                           takes operator new memory, so either side may add or free nodes
//
// and the virtual tables follow that compiler: one slot for the destructor (its deleting
// destructor, see Data.h), member calls __thiscall (mingw's default for members on 32-bit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#if defined(_WIN32) && !defined(_MSC_VER) && defined(__GNUC__)
// Built by a compiler other than the platform's for a Windows host: the layouts below.
#define OBJSTORE_SPELLED_OUT_ABI 1
#else
#define OBJSTORE_SPELLED_OUT_ABI 0
#endif

#if OBJSTORE_SPELLED_OUT_ABI
#include <cstring>
#include <iterator>
#include <new>

// The process heap, declared as the platform's headers declare it so that including both
// is fine; kept here so that these headers need nothing but themselves.
extern "C" {
__declspec(dllimport) void* __stdcall GetProcessHeap(void);
__declspec(dllimport) void* __stdcall HeapAlloc(void* heap, unsigned long flags, unsigned long bytes);
__declspec(dllimport) int __stdcall HeapFree(void* heap, unsigned long flags, void* memory);
}
#endif

namespace objstore {

class Command;

#if !OBJSTORE_SPELLED_OUT_ABI

using Text = std::string;
using CommandList = std::list<Command*>;

#else

// The platform library's std::string, as a host's compiler hands it over. A Text made here
// owns a copy of its characters; one the host made is only read.
class Text {
 public:
  Text() noexcept { in_.buffer[0] = '\0'; }
  Text(std::string_view text) { assign(text); }
  Text(const std::string& text) : Text(std::string_view(text)) {}
  Text(const char* text) : Text(std::string_view(text)) {}
  Text(const Text& other) : Text(other.view()) {}
  Text& operator=(const Text& other) {
    if (this != &other) {
      Text copy(other);
      swap(copy);
    }
    return *this;
  }
  ~Text() { release(); }

  const char* data() const noexcept { return isLong() ? in_.pointer : in_.buffer; }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return {data(), size_}; }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }

 private:
  static constexpr size_t kInPlace = 16;

  bool isLong() const noexcept { return capacity_ >= kInPlace; }

  void assign(std::string_view text) {
    if (text.size() < kInPlace) {
      if (!text.empty()) std::memcpy(in_.buffer, text.data(), text.size());
      in_.buffer[text.size()] = '\0';
      capacity_ = kInPlace - 1;
    } else {
      char* heap = new char[text.size() + 1];
      std::memcpy(heap, text.data(), text.size());
      heap[text.size()] = '\0';
      in_.pointer = heap;
      capacity_ = text.size();
    }
    size_ = text.size();
  }

  void release() noexcept {
    if (isLong()) delete[] in_.pointer;
  }

  void swap(Text& other) noexcept {
    std::swap(in_, other.in_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  union InPlace {
    char buffer[kInPlace];
    char* pointer;
  } in_;
  size_t size_ = 0;
  size_t capacity_ = kInPlace - 1;
};

// The platform library's std::list<Command*>. Nodes come from and go back to the process
// heap, so a host of the platform's compiler can free or add them with its own list.
class CommandList {
  struct Node {
    Node* next;
    Node* prev;
    Command* value;
  };

 public:
  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = Command*;
    using difference_type = std::ptrdiff_t;
    using pointer = Command* const*;
    using reference = Command* const&;

    const_iterator() = default;
    reference operator*() const { return node_->value; }
    const_iterator& operator++() {
      node_ = node_->next;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      node_ = node_->next;
      return before;
    }
    const_iterator& operator--() {
      node_ = node_->prev;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return node_ == other.node_; }
    bool operator!=(const const_iterator& other) const { return node_ != other.node_; }

   private:
    friend class CommandList;
    explicit const_iterator(const Node* node) : node_(node) {}
    const Node* node_ = nullptr;
  };
  using iterator = const_iterator;
  using value_type = Command*;

  CommandList() : head_(newNode()) { head_->next = head_->prev = head_; }
  explicit CommandList(const std::list<Command*>& commands) : CommandList() {
    for (Command* command : commands) push_back(command);
  }
  CommandList(const CommandList&) = delete;
  CommandList& operator=(const CommandList&) = delete;
  ~CommandList() {
    clear();
    freeNode(head_);
  }

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const_iterator begin() const noexcept { return const_iterator(head_->next); }
  const_iterator end() const noexcept { return const_iterator(head_); }
  Command* front() const noexcept { return head_->next->value; }
  Command* back() const noexcept { return head_->prev->value; }

  // Links a new node in at the end; std::bad_alloc when the heap has no room.
  void push_back(Command* command) {
    Node* node = newNode();
    node->value = command;
    node->next = head_;
    node->prev = head_->prev;
    head_->prev->next = node;
    head_->prev = node;
    ++size_;
  }

  // Unlinks and frees every node; the commands are not the list's to destroy.
  void clear() noexcept {
    Node* node = head_->next;
    while (node != head_) {
      Node* next = node->next;
      freeNode(node);
      node = next;
    }
    head_->next = head_->prev = head_;
    size_ = 0;
  }

  std::list<Command*> toStdList() const { return std::list<Command*>(begin(), end()); }

 private:
  static Node* newNode() {
    void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(Node));
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<Node*>(memory);
  }
  static void freeNode(Node* node) noexcept { HeapFree(GetProcessHeap(), 0, node); }

  Node* head_;
  size_t size_ = 0;
};

static_assert(sizeof(void*) != 4 || sizeof(Text) == 24, "Text must have the platform's std::string layout");
static_assert(sizeof(void*) != 4 || sizeof(CommandList) == 8, "CommandList must have the platform's list layout");

#endif

}  // namespace objstore
