// Entries that carry a device's name ("COM1", "NUL.mkv"), which a local user can make under the media
// root with \\?\ paths: the scan and the listing read them as the folder and file they are. A path
// built from such a name would open the device instead (GetFullPathNameW turns "...\COM1" into
// \\.\COM1); folders are opened relative to their parent's handle, where a name is only a name.
#include <windows.h>

#include <gtest/gtest.h>

#include "media/listing_queue.h"
#include "media/media_fixture.h"
#include "media/media_listing.h"
#include "media/media_scan.h"

namespace haldo {
namespace {

// The queue this file's listings take turns in (the program owns the agent's).
listingQueue listings;

using testing::defaultTestConfig;
using testing::mediaTree;

void writeFile(const std::wstring& path, DWORD bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE) << GetLastError();
  const std::string data(bytes, 'x');
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(f, data.data(), bytes, &written, nullptr));
  CloseHandle(f);
}

TEST(DeviceNamedEntries, AreReadAsTheEntriesTheyAre) {
  mediaTree t;
  const std::wstring root = L"\\\\?\\" + t.at("").wstring();
  ASSERT_TRUE(CreateDirectoryW((root + L"\\COM1").c_str(), nullptr)) << GetLastError();
  writeFile(root + L"\\COM1\\clip.mkv", 5);
  writeFile(root + L"\\NUL.mkv", 7);

  const auto cfg = defaultTestConfig(t.rootText());
  const auto scanned = scanMedia(cancelToken{}, cfg);
  EXPECT_FALSE(scanned.err) << scanned.err.text();
  EXPECT_EQ(scanned.files, 2);
  EXPECT_EQ(scanned.bytes, 12);

  const auto listed = listMediaDir(listings, t.rootText(), "", cfg, 0, 200);
  ASSERT_TRUE(listed.ok()) << listed.err().text();
  ASSERT_EQ(listed->page.size(), 2u);
  EXPECT_EQ(listed->page[0].Name, "COM1");
  EXPECT_TRUE(listed->page[0].IsDir);
  EXPECT_EQ(listed->page[1].Name, "NUL.mkv");
  EXPECT_EQ(listed->page[1].Size, 7);

  // Removed through \\?\ paths too; the tree's own clean-up would name the devices.
  DeleteFileW((root + L"\\COM1\\clip.mkv").c_str());
  RemoveDirectoryW((root + L"\\COM1").c_str());
  DeleteFileW((root + L"\\NUL.mkv").c_str());
}

}  // namespace
}  // namespace haldo
