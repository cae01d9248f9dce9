// Freed memory that the C library keeps in a finished thread's heap goes back to the system when
// the agent asks for it. Memory figures are the kernel's resident set, so this runs only with the C
// library's own allocator (a sanitizer brings its own).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/threads.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool ownAllocator = false;
#else
constexpr bool ownAllocator = true;
#endif

long residentKb() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return n == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

TEST(ReleaseFreeMemory, ABurstFreedBehindALiveBlockGoesBack) {
  if (!ownAllocator) GTEST_SKIP() << "a sanitizer's allocator";
  // A worker fills its heap with 32 MB of small blocks, leaves one block alive at the end so the
  // heap cannot simply shrink from its top, frees the rest and ends: the pages stay resident.
  void* pinned = nullptr;
  std::thread([&pinned] {
    std::vector<void*> blocks;
    blocks.reserve(32 * 1024);
    for (int i = 0; i < 32 * 1024; ++i) {
      // Written through volatile, so that the compiler cannot leave out the blocks altogether.
      volatile char* b = static_cast<volatile char*>(std::malloc(1000));
      for (int k = 0; k < 1000; k += 256) b[k] = 1;
      blocks.push_back(const_cast<char*>(b));
    }
    pinned = std::malloc(64);
    for (void* b : blocks) std::free(b);
  }).join();
  const long before = residentKb();
  haldo::platform::releaseFreeMemory();
  const long after = residentKb();
  std::free(pinned);
  ASSERT_GT(before, 0);
  EXPECT_LT(after, before - 16 * 1024) << "resident " << before << " kB before, " << after << " kB after";
}

}  // namespace
