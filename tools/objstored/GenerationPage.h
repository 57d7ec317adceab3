// The generation page: a sealed memory file of 4096 bytes whose first 8 bytes (a
// little-endian uint64) the service alone advances after every committed change. Clients
// receive a read-only descriptor of it with the Hello answer and keep their key lookups for
// as long as it reads the same, and for no longer than the service lives.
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
  void advance();
  // Writes kPageDead: the service is stopping, and every client that reads the page knows
  // its connection and what it remembers are stale. Also done by the destructor.
  void markDead();

 private:
  int fd_ = -1;
  int readOnly_ = -1;
  std::atomic<uint64_t>* word_ = nullptr;
  void* map_ = nullptr;
};

}  // namespace objstore::objstored
