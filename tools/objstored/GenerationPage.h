// The generation page: a sealed memory file of 4096 bytes whose words (little-endian
// uint64, laid out in RegistryProtocol.h) the service alone writes: the generation, advanced
// after every committed change, and the tree generation, advanced only after a change to
// the key tree, so that one user's stream of value writes leaves every other process's key
// lookups standing. Clients receive a read-only descriptor of it with the Hello answer and
// keep what they read for as long as the word it depends on reads the same, and for no
// longer than the service lives.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace objstore::objstored {

class GenerationPage {
 public:
  GenerationPage() = default;
  GenerationPage(const GenerationPage&) = delete;
  GenerationPage& operator=(const GenerationPage&) = delete;
  ~GenerationPage();

  // Makes and seals the page; false with *why set when the system refuses a step.
  bool create(std::string* why);
  // The descriptor handed to clients: opened read-only, the page sealed against writes.
  int readOnlyFd() const { return readOnly_; }
  uint64_t value() const;
  uint64_t treeValue() const;
  // After a committed change: the generation, and the tree generation too when the change
  // made, deleted or secured a key differently.
  void advance(bool treeChanged);
  // Writes kPageDead: the service is stopping, and every client that reads the page knows
  // its connection and what it remembers are stale. Also done by the destructor.
  void markDead();

 private:
  int fd_ = -1;
  int readOnly_ = -1;
  std::atomic<uint64_t>* word_ = nullptr;
  std::atomic<uint64_t>* tree_ = nullptr;
  void* map_ = nullptr;
};

}  // namespace objstore::objstored
