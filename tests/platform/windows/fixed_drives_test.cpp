#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "platform/windows/fixed_drives.h"

namespace haldo::platform::win {
namespace {

using namespace std::string_literals;

constexpr unsigned removable = 2, fixed = driveTypeFixed, remote = 4, cdrom = 5, ramdisk = 6, noRoot = 1;

// A fake machine: a type per root and the roots whose size query fails.
struct fakeDrives {
  std::map<std::string, unsigned> types;
  std::set<std::string> notReady;
  std::vector<std::string> asked;  // roots whose size was queried

  driveQueries queries() {
    driveQueries q;
    q.driveType = [this](const std::string& root) { return types.count(root) ? types.at(root) : 0u; };
    q.space = [this](const std::string& root) -> std::optional<driveSpace> {
      asked.push_back(root);
      if (notReady.count(root)) return std::nullopt;
      const std::uint64_t letter = static_cast<unsigned char>(root[0]);
      return driveSpace{letter, letter * 1000, letter * 10};
    };
    return q;
  }
};

std::vector<std::string> mounts(const std::vector<diskInfo>& disks) {
  std::vector<std::string> out;
  for (const auto& d : disks) out.push_back(d.mount);
  return out;
}

TEST(DriveList, KeepsOnlyFixedDrivesInListOrder) {
  fakeDrives m{{{"A:\\", removable}, {"C:\\", fixed}, {"D:\\", fixed}, {"E:\\", cdrom}}, {}};
  auto disks = listFixedDrives("A:\\\0C:\\\0D:\\\0E:\\\0"s, m.queries());
  ASSERT_TRUE(disks.ok()) << disks.err().text();
  EXPECT_EQ(mounts(*disks), (std::vector<std::string>{"C:", "D:"}));
  EXPECT_EQ(m.asked, (std::vector<std::string>{"C:\\", "D:\\"}));  // others are never size-queried
}

TEST(DriveList, ReportsTotalAndWholeVolumeFreeNotTheCallersQuota) {
  fakeDrives m{{{"C:\\", fixed}}, {}};
  auto disks = listFixedDrives("C:\\\0"s, m.queries());
  ASSERT_TRUE(disks.ok());
  ASSERT_EQ(disks->size(), 1u);
  EXPECT_EQ((*disks)[0].totalBytes, 'C' * 1000u);
  EXPECT_EQ((*disks)[0].freeBytes, 'C' * 10u);
}

TEST(DriveList, SkipsWithoutErrorWhatCannotBeListed) {
  struct row {
    const char* name;
    fakeDrives machine;
    std::string strings;
    std::vector<std::string> want;
  } rows[] = {
      {"failing size query", {{{"C:\\", fixed}, {"D:\\", fixed}, {"F:\\", fixed}}, {"D:\\"}},
       "C:\\\0D:\\\0F:\\\0"s, {"C:", "F:"}},
      {"no fixed drive", {{{"A:\\", removable}, {"N:\\", remote}, {"R:\\", ramdisk}}, {}},
       "A:\\\0N:\\\0R:\\\0"s, {}},
      {"unknown and rootless types", {{{"Q:\\", noRoot}, {"C:\\", fixed}}, {}}, "Q:\\\0X:\\\0C:\\\0"s, {"C:"}},
      {"list without its final terminator", {{{"C:\\", fixed}, {"D:\\", fixed}}, {}}, "C:\\\0D:\\"s,
       {"C:", "D:"}},
      {"stray empty pieces", {{{"C:\\", fixed}}, {}}, "\0\0C:\\\0\0"s, {"C:"}},
  };
  for (row& r : rows) {
    auto disks = listFixedDrives(r.strings, r.machine.queries());
    ASSERT_TRUE(disks.ok()) << r.name;
    EXPECT_EQ(mounts(*disks), r.want) << r.name;
  }
}

TEST(DriveList, AnEmptyListIsAnError) {
  fakeDrives m;
  auto disks = listFixedDrives("", m.queries());
  ASSERT_FALSE(disks.ok());
  EXPECT_EQ(disks.err().text(), "no drives found");
}

TEST(DriveList, MountNameDropsEveryTrailingBackslash) {
  EXPECT_EQ(driveMountName("C:\\"), "C:");
  EXPECT_EQ(driveMountName("C:\\\\\\"), "C:");
  EXPECT_EQ(driveMountName("C:"), "C:");
  EXPECT_EQ(driveMountName("\\"), "");
}

}  // namespace
}  // namespace haldo::platform::win
