// Helpers of the element tests.
#include "ElementTestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include "system/Exception.h"

namespace objstore::test {

// Runs work on a thread with a chosen stack size, turns an expected Win32Exception into its
// message, and holds the live count that all CountedElem instances share.
int CountedElem::live = 0;

namespace {

void* runWork(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

bool runWithStack(size_t stackBytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool started = pthread_attr_setstacksize(&attributes, stackBytes) == 0;
  pthread_t thread;
  started = started && pthread_create(&thread, &attributes, &runWork, const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attributes);
  // The thread holds only the address of work, so it must end before this function returns.
  if (started) pthread_join(thread, nullptr);
  return started;
}

std::string failureText(const std::function<void()>& action) {
  try {
    action();
  } catch (const Win32Exception& e) {
    EXPECT_EQ(e.code(), 0);
    return e.message();
  }
  return "(no failure)";
}

}  // namespace objstore::test
