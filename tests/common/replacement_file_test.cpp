// The new file that takes another's place, on each system: it reaches its
// place whole or not at all, a cleaner running beside it (another run that
// writes into the same folder) leaves it alone while it lives, and what a
// gone writer left is cleared. Under wine these are the Windows services.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/system_file.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void Write(fwcommon::ReplacementFile& file, const std::string& text) {
  ASSERT_TRUE(file.File().WriteAt(0, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()).Ok());
}

TEST(ReplacementFile, OutlastsACleanerBesideItAndTakesItsPlace) {
  fwtest::TempDir dir;
  const fs::path out = dir / "out.bin";
  fwtest::WriteFile(out, "old");
  fwtest::WriteFile(dir / "out.bin.tmp-4194305-0", "left by a killed run");
  fwcommon::ReplacementFile file;
  ASSERT_TRUE(file.Create(out.string()).Ok());
  Write(file, "new");
  const std::size_t named = file.Named() ? 1 : 0;  // unnamed where the system has O_TMPFILE
  EXPECT_EQ(NamesIn(dir.Path()).size(), 1 + named) << "the killed run's file goes, the live one stays";
  fwcommon::RemoveStaleTemporaries(dir.Path().string());
  EXPECT_EQ(NamesIn(dir.Path()).size(), 1 + named) << "a live writer's file is kept";
  ASSERT_TRUE(file.PutInPlace().Ok());
  EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"out.bin"});
  EXPECT_EQ(fwtest::ToString(fwtest::ReadFile(out)), "new");
}

TEST(ReplacementFile, NotPutInPlaceLeavesNothing) {
  fwtest::TempDir dir;
  const fs::path out = dir / "out.bin";
  fwtest::WriteFile(out, "old");
  {
    fwcommon::ReplacementFile file;
    ASSERT_TRUE(file.Create(out.string()).Ok());
    Write(file, "new");
  }
  EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"out.bin"});
  EXPECT_EQ(fwtest::ToString(fwtest::ReadFile(out)), "old");
}

struct NameCase {
  const char* Name;
  bool Temporary;
};

class TemporaryName : public testing::TestWithParam<NameCase> {};

TEST_P(TemporaryName, IsTold) { EXPECT_EQ(fwcommon::IsTemporaryName(GetParam().Name), GetParam().Temporary); }

INSTANTIATE_TEST_SUITE_P(Names, TemporaryName,
                         testing::Values(NameCase{"out.bin.tmp-123-0", true}, NameCase{"a.tmp-1-99", true},
                                         NameCase{".tmp-1-2", false}, NameCase{"out.bin.tmp-123", false},
                                         NameCase{"out.bin.tmp-123-", false}, NameCase{"out.bin.tmp--0", false},
                                         NameCase{"out.bin.tmp-1x-0", false}, NameCase{"out.bin.tmp-1-0.bak", false},
                                         NameCase{"out.bin", false}));

}  // namespace
