// How often filling and copying containers allocates: storage that grows by one
// entry at a time costs an allocation (and a copy of everything) per child, which makes
// wide containers quadratic. This executable counts every allocation of its own thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "elements/DataElems.h"
#include "elements/ListElem.h"
#include "elements/MapElem.h"

namespace {
thread_local bool tCounting = false;
thread_local size_t tAllocations = 0;
}  // namespace

// These replacements pair operator new with malloc and operator delete with free; GCC sees
// only the free of memory that came from operator new and warns of a mismatch that is not one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (tCounting) ++tAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace objstore {
namespace {

constexpr int32_t kChildren = 4096;

// The allocations that work makes on this thread.
template <class Work>
size_t allocationsOf(Work&& work) {
  tAllocations = 0;
  tCounting = true;
  work();
  tCounting = false;
  return tAllocations;
}

// A list of kChildren maps of two integers each.
std::unique_ptr<ListElem> wideList() {
  auto list = std::make_unique<ListElem>();
  for (int32_t i = 0; i < kChildren; ++i) {
    auto* map = new MapElem;
    map->addChild("a", new IntegerElem(i));
    map->addChild("b", new IntegerElem(-i));
    list->addChild(i, map);
  }
  return list;
}

TEST(ContainerGrowthTest, AppendingToAListGrowsItsStorageGeometrically) {
  std::vector<std::unique_ptr<Element>> children;
  for (int32_t i = 0; i < kChildren; ++i) children.emplace_back(new IntegerElem(i));
  ListElem list;
  const size_t made = allocationsOf([&] {
    for (int32_t i = 0; i < kChildren; ++i) list.addChild(i, children[static_cast<size_t>(i)].release());
  });
  EXPECT_LT(made, 64u) << "for " << kChildren << " appends";
  EXPECT_EQ(list.getNumChildren(), static_cast<uint32_t>(kChildren));
}

// Each copied element is one allocation, each copied map's storage two (one entry, then
// two), the copied list's storage a few.
TEST(ContainerGrowthTest, CopyingAWideListAllocatesAboutOncePerElement) {
  auto list = wideList();
  const size_t elements = 1 + 3 * static_cast<size_t>(kChildren);
  for (bool publicCopy : {false, true}) {
    std::unique_ptr<Element> copy;
    const size_t made = allocationsOf([&] { copy.reset(publicCopy ? list->clonePublic(nullptr) : list->clone()); });
    EXPECT_LT(made, elements + 2 * static_cast<size_t>(kChildren) + 64) << (publicCopy ? "clonePublic" : "clone");
    EXPECT_EQ(copy->getNumChildren(), static_cast<uint32_t>(kChildren));
  }
}

}  // namespace
}  // namespace objstore
