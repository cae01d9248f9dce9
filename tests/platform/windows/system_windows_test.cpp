// Process-level facilities on Windows: error texts an admin can read, the one-agent-per-computer
// claim, and the listening socket's options.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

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

TEST(SingleInstance, RefusedWhileAnotherCopyHoldsTheClaim) {
  // Another copy of the agent, as this same user, holds the claim.
  HANDLE other = CreateMutexW(nullptr, FALSE, L"Global\\HALDOAgent");
  ASSERT_NE(other, nullptr);
  const error refused = claimSingleInstance();
  EXPECT_EQ(refused.text(),
            "another copy of the HALDO agent is already running on this computer (the HALDOAgent service or "
            "agent.exe in a console); stop it first");
  CloseHandle(other);
  // Once it has ended, the claim is this process's, for good.
  EXPECT_FALSE(claimSingleInstance());
  EXPECT_FALSE(claimSingleInstance());
  HANDLE again = CreateMutexW(nullptr, FALSE, L"Global\\HALDOAgent");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  if (again) CloseHandle(again);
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
