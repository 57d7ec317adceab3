// Tests that fork while another thread of the process allocates, and whose child then
// allocates itself, stand on the allocator being fork-safe. ASan's allocator as this
// toolchain builds it takes no lock across fork(): a child forked while another thread is
// inside it waits for ever on the allocator's own mutex, whatever the module does (whether
// it does depends on heap layout, so on the system's libraries). Such a test skips itself
// there and says why; the native build runs it on the C library's allocator, which is.
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define OBJSTORE_ALLOCATOR_NOT_FORK_SAFE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OBJSTORE_ALLOCATOR_NOT_FORK_SAFE 1
#endif
#endif

#ifdef OBJSTORE_ALLOCATOR_NOT_FORK_SAFE
#define OBJSTORE_SKIP_UNLESS_ALLOCATOR_FORK_SAFE()                                                          \
  GTEST_SKIP() << "forks while another thread allocates: ASan's allocator takes no lock across fork(), so " \
                  "the child can wait for ever on the allocator's own mutex; the native build runs this test"
#else
#define OBJSTORE_SKIP_UNLESS_ALLOCATOR_FORK_SAFE() static_cast<void>(0)
#endif
