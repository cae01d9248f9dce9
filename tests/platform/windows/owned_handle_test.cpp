// The one owner of Windows handles closes each handle it holds exactly once, through the closing
// call it was given, and never the two values that stand for no handle.
#include <gtest/gtest.h>

#include <vector>

#include "platform/windows/owned_handle.h"

namespace haldo::platform::win {
namespace {

std::vector<HANDLE> closed;

BOOL WINAPI recordClose(HANDLE h) {
  closed.push_back(h);
  return TRUE;
}

HANDLE fake(std::uintptr_t n) { return reinterpret_cast<HANDLE>(n); }

class OwnedHandle : public ::testing::Test {
 protected:
  void SetUp() override { closed.clear(); }
};

TEST_F(OwnedHandle, ClosesOnceWhateverWayItsOwnerEnds) {
  {
    kernelHandle a(fake(0x10), recordClose);
    kernelHandle b(std::move(a));  // moved: only the new owner closes
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), fake(0x10));
  }
  EXPECT_EQ(closed, std::vector<HANDLE>{fake(0x10)});

  closed.clear();
  {
    kernelHandle a(fake(0x20), recordClose);
    kernelHandle b(fake(0x30), recordClose);
    b = std::move(a);  // the handle b held is closed at once, a's later by b
    EXPECT_EQ(closed, std::vector<HANDLE>{fake(0x30)});
    b.reset();
    b.reset();
  }
  EXPECT_EQ(closed, (std::vector<HANDLE>{fake(0x30), fake(0x20)}));

  closed.clear();
  {
    kernelHandle a(fake(0x40), recordClose);
    EXPECT_EQ(a.release(), fake(0x40));  // the caller owns it now
  }
  EXPECT_TRUE(closed.empty());
}

TEST_F(OwnedHandle, NullAndInvalidHandleValueAreNoHandle) {
  for (HANDLE none : {HANDLE{nullptr}, INVALID_HANDLE_VALUE}) {
    {
      kernelHandle h(none, recordClose);
      EXPECT_FALSE(h);
      EXPECT_TRUE(h.close());
    }
    EXPECT_TRUE(closed.empty());
  }
}

BOOL WINAPI failClose(HANDLE h) {
  closed.push_back(h);
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

TEST_F(OwnedHandle, CloseTellsTheClosingCallsFailure) {
  kernelHandle h(fake(0x50), failClose);
  EXPECT_FALSE(h.close());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(h);
  EXPECT_TRUE(h.close());  // nothing held any more: not closed again
  EXPECT_EQ(closed.size(), 1u);
}

TEST_F(OwnedHandle, RealHandlesAreClosedWithTheirOwnCall) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  { const kernelHandle owned = ownKernelHandle(copy); }
  // The copy is gone; the original still works.
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(copy, &flags));
  EXPECT_TRUE(GetHandleInformation(event, &flags));
  CloseHandle(event);
}

}  // namespace
}  // namespace haldo::platform::win
