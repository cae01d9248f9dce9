// Process-level facilities on Windows: error texts an admin can read, the one-agent-per-computer
// claim, and the listening socket's options.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/system.h"
#include "platform/windows/wide.h"

namespace haldo::platform {
namespace {

TEST(SystemErrorText, WordsAndTheNumber) {
  const struct {
    int code;
    const char* want;
  } cases[] = {
      // Wine's message table has no text for most socket errors: Windows' own wording stands in.
      {10048, "Only one usage of each socket address (protocol/network address/port) is normally permitted. "
              "(winapi error #10048)"},
      {10061, nullptr},  // whatever the system's words, then the number
      {5, nullptr},
  };
  for (const auto& c : cases) {
    const std::string text = systemErrorText(c.code);
    const std::string number = " (winapi error #" + std::to_string(c.code) + ")";
    if (c.want) EXPECT_EQ(text, c.want);
    ASSERT_GT(text.size(), number.size() + 3) << text;  // words before the number
    EXPECT_EQ(text.substr(text.size() - number.size()), number) << text;
    EXPECT_EQ(text.find("winapi error #", 0), text.size() - number.size() + 2) << "the number once: " << text;
  }
  // A number no table knows keeps the bare form.
  EXPECT_EQ(systemErrorText(0x2ABCDEF1), "winapi error #717020913");
  // The texts of the service verbs keep the system's words alone, with the number only where the
  // system has none.
  EXPECT_EQ(win::errorText(10048),
            "Only one usage of each socket address (protocol/network address/port) is normally permitted. "
            "(winapi error #10048)");
}

// Another copy of the agent: a thread that owns the claim until told to let go, by releasing it
// or by ending without release (a process that ended).
class otherCopy {
 public:
  explicit otherCopy(bool release) : release_(release) {
    thread_ = std::thread([this] {
      HANDLE h = CreateMutexW(nullptr, TRUE, L"Global\\HALDOAgent");
      {
        std::lock_guard lock(mu_);
        holding_ = h != nullptr;
      }
      cv_.notify_all();
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return done_; });
      if (release_) ReleaseMutex(h);
      CloseHandle(h);
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return holding_; });
  }
  void end() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  bool release_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool holding_ = false, done_ = false;
  std::thread thread_;
};

TEST(SingleInstance, RefusedWhileAnotherCopyHoldsTheClaimTakenOverOnceItEnds) {
  {
    otherCopy other(true);
    EXPECT_EQ(claimSingleInstance().text(),
              "another copy of the HALDO agent is already running on this computer (the HALDOAgent service or "
              "agent.exe in a console); stop it first");
    other.end();
  }
  // A copy that ends while the next one waits (without letting go, as an ending process does: an
  // update's old service on its way out) hands the claim over.
  otherCopy ending(false);
  auto claim = std::async(std::launch::async, [] { return claimSingleInstance(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ending.end();
  EXPECT_FALSE(claim.get());
  EXPECT_FALSE(claimSingleInstance());  // this process's for good
}

TEST(ListenerOptions, ExclusiveUseAndNeverReuse) {
  // On Windows SO_REUSEADDR would let another process bind the same port and take connections
  // meant for the agent; exclusive use forbids that even to a process that asks for reuse.
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(s, INVALID_SOCKET);
  configureListener(static_cast<std::uintptr_t>(s));
  BOOL value = FALSE;
  int size = sizeof value;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&value), &size), 0);
  EXPECT_TRUE(value);
  value = TRUE;
  size = sizeof value;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&value), &size), 0);
  EXPECT_FALSE(value);
  closesocket(s);
  WSACleanup();
}

}  // namespace
}  // namespace haldo::platform
