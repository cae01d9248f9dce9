#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/windows/service_control.h"
#include "platform/windows/wide.h"

namespace haldo::platform::win {
namespace {

using commandLineToArgv = LPWSTR*(WINAPI*)(LPCWSTR, int*);

// Splits a command line the way programs read it back, through shell32's parser.
std::vector<std::wstring> splitCommandLine(const std::wstring& line) {
  // Looked up on the first call and kept for later ones.
  static auto parse = reinterpret_cast<commandLineToArgv>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"shell32.dll"), "CommandLineToArgvW")));
  std::vector<std::wstring> out;
  int n = 0;
  LPWSTR* argv = parse(line.c_str(), &n);
  for (int i = 0; i < n; ++i) out.emplace_back(argv[i]);
  // The array and its strings are freed together, so the arguments must be copied out before this.
  LocalFree(argv);
  return out;
}

// Quotes are added for a space, a tab or an empty argument. Backslashes double only in front of a
// quote: a\"b has one, which becomes two, plus one more to escape the quote itself.
TEST(ServiceCommandLine, QuotesByTheWindowsRules) {
  const struct {
    std::wstring in, out;
  } cases[] = {
      {LR"(C:\HALDO\agent.exe)", LR"(C:\HALDO\agent.exe)"},
      {LR"(C:\Program Files\HALDO\agent.exe)", LR"("C:\Program Files\HALDO\agent.exe")"},
      {L"C:\\tab\there\\agent.exe", L"\"C:\\tab\there\\agent.exe\""},
      {LR"(C:\a b\)", LR"("C:\a b\\")"},          // a closing quote after a backslash must still close
      {LR"(C:\a\\b)", LR"(C:\a\\b)"},              // backslashes not before a quote stay single
      {LR"(say "hi")", LR"("say \"hi\"")"},
      {LR"(a\"b)", LR"(a\\\"b)"},
      {L"", LR"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteArgument(c.in), c.out) << narrow(c.in);
}

TEST(ServiceCommandLine, QuotedArgumentsReadBackUnchanged) {
  for (const std::wstring arg : {LR"(C:\Program Files\HALDO\agent.exe)", LR"(C:\a b\)", LR"(C:\a b\\)",
                                 LR"(x "y" z)", LR"(a\\"b)", L"\t", L"plain"}) {
    // The argument sits between two others: if its closing quote were lost, "next" would be
    // swallowed and the count would not be 3.
    const auto args = splitCommandLine(L"prog.exe " + quoteArgument(arg) + L" next");
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[1], arg);
    EXPECT_EQ(args[2], L"next");
  }
}

TEST(ServiceCommandLine, ExecutablePathIsTheFullPathOfThisProgram) {
  auto path = executablePath();
  ASSERT_TRUE(path.ok()) << path.err().text();
  EXPECT_EQ(path->substr(1, 2), L":\\");
  EXPECT_NE(GetFileAttributesW(path->c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(path->substr(path->size() - 4), L".exe");
}

}  // namespace
}  // namespace haldo::platform::win
