#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/windows/service_setup.h"
#include "platform/windows/wide.h"

namespace haldo::platform::win {
namespace {

struct registryValue {
  DWORD type = 0;
  std::vector<BYTE> data;
};

// Asks for the size first, then for the data. RRF_NOEXPAND keeps %SystemRoot% as stored, so the
// test sees the literal text. A missing key or value gives nullopt.
std::optional<registryValue> readValue(const std::wstring& key, const wchar_t* name) {
  registryValue v;
  DWORD size = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &v.type, nullptr, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  v.data.resize(size);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &v.type, v.data.data(),
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  // The second call sets size to what it really wrote, which may be less than the first answer.
  v.data.resize(size);
  return v;
}

// Copies at most four bytes; a shorter value leaves the remaining bytes zero.
DWORD number(const registryValue& v) {
  DWORD n = 0;
  memcpy(&n, v.data.data(), std::min<std::size_t>(sizeof n, v.data.size()));
  return n;
}

// Going through c_str() ends the text at the first null. Otherwise the stored terminator would
// count as a character and no comparison with a literal would match.
std::wstring text(const registryValue& v) {
  return std::wstring(reinterpret_cast<const wchar_t*>(v.data.data()), v.data.size() / sizeof(wchar_t)).c_str();
}

bool keyExists(const std::wstring& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

class eventSourceTest : public ::testing::Test {
 protected:
  // Runs after a failed test too, so no key is left behind; where the test already removed it, the
  // failure is ignored.
  void TearDown() override { RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str()); }
  // The process id keeps test programs running at the same time apart. This must stay declared
  // before key, which is initialised from it.
  std::wstring name = L"HALDOSourceTest" + std::to_wstring(GetCurrentProcessId());
  std::wstring key = eventLogSourceKey(name);
};

TEST_F(eventSourceTest, SetupWritesTheThreeValues) {
  EXPECT_EQ(key, L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + name);
  ASSERT_FALSE(setupEventLogSource(name)) << "setup failed";

  auto custom = readValue(key, L"CustomSource");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(number(*custom), 1u);

  auto file = readValue(key, L"EventMessageFile");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(text(*file), L"%SystemRoot%\\System32\\EventCreate.exe");

  auto types = readValue(key, L"TypesSupported");
  ASSERT_TRUE(types);
  EXPECT_EQ(types->type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(number(*types), 7u);
}

TEST_F(eventSourceTest, ExistingSourceIsKeptUnchanged) {
  const std::wstring mine = L"C:\\custom\\messages.dll";
  // Creates the key as well as the value. The size is in bytes and includes the terminator: 22
  // characters plus one, times two, is 46.
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"EventMessageFile", REG_SZ, mine.c_str(),
                            static_cast<DWORD>((mine.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  EXPECT_FALSE(setupEventLogSource(name)) << "an existing source must count as success";
  auto file = readValue(key, L"EventMessageFile");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(text(*file), mine);
  // Its absence shows that setup added nothing to the existing key.
  EXPECT_FALSE(readValue(key, L"CustomSource"));
}

TEST_F(eventSourceTest, RemoveDeletesTheKeyAndTakesAMissingOneAsRemoved) {
  ASSERT_FALSE(setupEventLogSource(name));
  EXPECT_FALSE(removeEventLogSource(name));
  EXPECT_FALSE(keyExists(key));

  // A half-removed install (the source deleted by hand or by an earlier uninstall that failed after
  // it) must still uninstall: the service was deleted already, the source is gone as wanted.
  EXPECT_FALSE(removeEventLogSource(name)) << "a missing source is what uninstall wants";
  EXPECT_FALSE(keyExists(key));
}

}  // namespace
}  // namespace haldo::platform::win
