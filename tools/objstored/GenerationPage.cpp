// The generation page on a sealed memfd.
#include "GenerationPage.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/posix/registry/RegistryProtocol.h"

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the generation is stored as a little-endian word"
#endif

namespace objstore::objstored {

namespace {
constexpr size_t kPageSize = 4096;
static_assert(std::atomic<uint64_t>::is_always_lock_free);
}  // namespace

GenerationPage::~GenerationPage() {
  markDead();
  if (map_) ::munmap(map_, kPageSize);
  if (readOnly_ >= 0) ::close(readOnly_);
  if (fd_ >= 0) ::close(fd_);
}

bool GenerationPage::create(std::string* why) {
  auto fail = [&](const char* step) {
    *why = std::string(step) + ": " + std::strerror(errno);
    return false;
  };
  fd_ = ::memfd_create("objstored-generation", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd_ < 0) return fail("memfd_create");
  if (::ftruncate(fd_, kPageSize) != 0) return fail("ftruncate");
  if (::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) return fail("seal size");
  map_ = ::mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (map_ == MAP_FAILED) {
    map_ = nullptr;
    return fail("mmap");
  }
  // From here on no new writable mapping and no write(2) is possible, through any
  // descriptor: only the mapping above can change the page.
  if (::fcntl(fd_, F_ADD_SEALS, F_SEAL_FUTURE_WRITE) != 0) return fail("seal writes");
  if (::fcntl(fd_, F_ADD_SEALS, F_SEAL_SEAL) != 0) return fail("seal seals");
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  readOnly_ = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (readOnly_ < 0) return fail("reopen read-only");
  namespace protocol = platform::posix::protocol;
  auto* words = static_cast<std::atomic<uint64_t>*>(map_);
  word_ = new (&words[protocol::kGenerationWord]) std::atomic<uint64_t>(0);
  tree_ = new (&words[protocol::kTreeWord]) std::atomic<uint64_t>(0);
  // Where a restarted service starts: past anything an earlier one could have reached.
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t start = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
  tree_->store(start, std::memory_order_relaxed);
  // Before any client has the page: whoever maps it finds the tree word kept.
  new (&words[protocol::kTreeMarkerWord]) std::atomic<uint64_t>(protocol::kTreeMarker);
  word_->store(start, std::memory_order_release);
  return true;
}

uint64_t GenerationPage::value() const { return word_ ? word_->load(std::memory_order_acquire) : 0; }

uint64_t GenerationPage::treeValue() const { return tree_ ? tree_->load(std::memory_order_acquire) : 0; }

void GenerationPage::advance(bool treeChanged) {
  if (!word_) return;
  // The generation first: a client that sees the tree word moved sees the generation moved
  // too, so a tree word it reads under an unchanged generation is never one from later.
  word_->store(word_->load(std::memory_order_relaxed) + 1, std::memory_order_release);
  if (treeChanged) tree_->store(tree_->load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void GenerationPage::markDead() {
  if (word_) word_->store(platform::posix::protocol::kPageDead, std::memory_order_release);
}

}  // namespace objstore::objstored
