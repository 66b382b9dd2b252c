// The placeholder search: which bytes make a placeholder, and the search by
// windows over a file finding exactly what the search over the whole finds.
#include "markarc/placeholder_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "firmware/revision_placeholder.h"
#include "tests/markarc/stamp_tree.h"

namespace markarc_test {
namespace {

using fwtest::Bytes;
using fwtest::ToBytes;

// Bytes that fill an archive around a placeholder without looking like one.
std::string Filler(std::size_t n) { return std::string(n, 'x'); }

const std::string kRecord = "libx#1.00.000_Dec 17 2026 12:34:56_,REV";
const std::size_t kRecordComma = kRecord.size() - 4;

struct PatternCase {
  const char* Name;
  std::string Data;
  std::optional<std::size_t> CommaAt;  // where ",REV" is stamped, or nothing
};

void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.Name; }

const PatternCase kPatternCases[] = {
    {"ExactMatch", Filler(20) + kRecord + std::string(1, '\0') + Filler(11), 20 + kRecordComma},
    {"LetterForATimeDigit", Filler(20) + "libx#1_Dec 17 2026 12:3a:56_,REV" + Filler(12), {}},
    {"NoSpaceBeforeTheTime", Filler(20) + "libx#1_Dec 17 2026_12:34:56_,REV" + Filler(12), {}},
    {"LowerCasePlaceholder", Filler(20) + "libx#1_Dec 17 2026 12:34:56_,rev" + Filler(12), {}},
    {"MixedCasePlaceholder", Filler(20) + "libx#1_Dec 17 2026 12:34:56_,ReV" + Filler(12), {}},
    {"DashForTheSeparator", Filler(20) + "libx#1_Dec 17 2026 12:34:56-,REV" + Filler(12), {}},
    {"DotForAColon", Filler(20) + "libx#1_Dec 17 2026 12.34:56_,REV" + Filler(12), {}},
    {"HighByteForADigit", Filler(20) + "libx#1_Dec 17 2026 12:34:5\xB9_,REV" + Filler(12), {}},
    {"CommaWithOnlyElevenBytesBehind", Filler(20) + kRecord + Filler(8), {}},
    {"CommaWithTwelveBytesBehind", Filler(20) + kRecord + Filler(9), 20 + kRecordComma},
    {"TwentyTwoByteArchive", " 12:34:56_,REV" + Filler(8), {}},
    {"TwentyThreeByteArchive", " 12:34:56_,REV" + Filler(9), 10},
    {"OtherCommasBeforeThePlaceholder", "a,b,c,,,REV,12:34:56_," + kRecord + Filler(12),
     22 + kRecordComma},
    {"TwoPlaceholdersFirstWins", Filler(12) + kRecord + Filler(3) + kRecord + Filler(12),
     12 + kRecordComma},
    {"EmptyArchive", "", {}},
    {"OnlyThePlaceholder", ",REV", {}},
};

class PatternTable : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternTable, FindsOnlyTheWholePatternWithinTheScanBounds) {
  const PatternCase& c = GetParam();
  const Bytes data = ToBytes(c.Data);
  EXPECT_EQ(firmware::FindRevisionPlaceholder(data.data(), data.size()), c.CommaAt);
}

TEST_P(PatternTable, StampsTheArchiveInATreeOrLeavesItUnwritten) {
  const PatternCase& c = GetParam();
  fwtest::TempDir tree;
  const auto path = tree / "lib.a";
  fwtest::WriteFile(path, c.Data);
  // Without a placeholder even a read-only archive draws no error line.
  if (!c.CommaAt) MakeReadOnly(path);

  markarc::StampRun run;
  run.Revision = 258;
  EXPECT_EQ(StampTree(tree.Path().string(), run), Printed());

  Bytes expected = ToBytes(c.Data);
  if (c.CommaAt) {
    const Bytes stamped = {0x02, 0x01, 0x00, 0x00};
    std::copy(stamped.begin(), stamped.end(), expected.begin() + static_cast<std::ptrdiff_t>(*c.CommaAt));
  }
  EXPECT_EQ(fwtest::ReadFile(path), expected);
  EXPECT_EQ(run.FilesChanged, c.CommaAt ? 1 : 0);
  EXPECT_EQ(run.ModifyFailed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Archives, PatternTable, ::testing::ValuesIn(kPatternCases),
                         [](const auto& tp) { return std::string(tp.param.Name); });

// An archive in memory, read in pieces no longer than `most` bytes, as a
// file system may deliver it; with `extents`, the runs of data it reports,
// outside which its bytes are zeros.
class MemoryArchive final : public markarc::ArchiveFile {
 public:
  MemoryArchive(const Bytes& data, std::size_t most, std::vector<markarc::DataExtent> extents = {})
      : data_(data), most_(most), extents_(std::move(extents)) {}
  markarc::SystemStatus NextDataExtent(std::uint64_t from, markarc::DataExtent& extent) override {
    if (extents_.empty()) return ArchiveFile::NextDataExtent(from, extent);
    extent = {from, from};
    for (const markarc::DataExtent& run : extents_) {
      if (run.End > from) {
        extent = {std::max(run.Start, from), run.End};
        break;
      }
    }
    return {};
  }
  markarc::FileIdentity Identity() const override { return {}; }
  std::intptr_t NativeHandle() const override { return -1; }
  markarc::SystemStatus TryLockExclusive() override { return {}; }
  markarc::SystemStatus Unlock() override { return {}; }
  markarc::SystemStatus Length(std::uint64_t& length) override {
    length = data_.size();
    return {};
  }
  markarc::SystemStatus ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t length,
                               std::size_t& got) override {
    got = offset >= data_.size() ? 0 : std::min({length, most_, data_.size() - offset});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset), got, data);
    return {};
  }
  markarc::SystemStatus WriteAt(std::uint64_t, const std::uint8_t*, std::size_t) override {
    return {EROFS};
  }
  markarc::SystemStatus Close() override { return {}; }

 private:
  const Bytes& data_;
  std::size_t most_;
  std::vector<markarc::DataExtent> extents_;
};

// Every position of the placeholder relative to the window's edges: the
// windows overlap by exactly the bytes a candidate needs on both sides.
TEST(PlaceholderSearch, ByWindowsFindsWhatTheWholeArchiveSearchFinds) {
  const std::string placeholder = " 12:34:56_,REV";
  std::mt19937 random(20261217);
  for (std::size_t window : {23, 24, 31, 64}) {
    for (std::size_t readSize : {std::size_t{1}, std::size_t{7}, window}) {
      markarc::PlaceholderSearch search(window);
      for (std::size_t at = 0; at < 3 * window; ++at) {
        // Bytes behind ",REV": the comma needs twelve, its own "REV" among them.
        for (std::size_t behind : {8, 9, 10, 40}) {
          // Near misses in front, so that a window that starts too late or
          // too early would find those or nothing.
          std::string text(at, 'x');
          for (std::size_t i = 0; i + 14 <= at; i += 1 + random() % 9) {
            text.replace(i, 14, random() % 2 ? " 12:34:56_,REv" : " 1x:34:56_,REV");
          }
          text += placeholder + std::string(behind, 'y');
          const Bytes data = ToBytes(text);
          const auto whole = firmware::FindRevisionPlaceholder(data.data(), data.size());
          MemoryArchive archive(data, readSize);
          std::optional<std::uint64_t> found;
          ASSERT_TRUE(search.Find(archive, found).Ok());
          ASSERT_EQ(found.has_value(), whole.has_value())
              << "window " << window << " read " << readSize << " at " << at << " behind " << behind;
          if (whole) {
            EXPECT_EQ(*found, *whole);
          }
          EXPECT_EQ(whole.has_value(), behind >= 9);
        }
      }
    }
  }
}

// Runs of data between holes of zeros, some of them reported in two pieces
// that touch, with placeholders and near misses across every edge: the
// search that reads only the runs finds what the search over every byte finds.
TEST(PlaceholderSearch, OverTheDataRunsFindsWhatTheWholeArchiveSearchFinds) {
  const std::string pieces[] = {" 12:34:56_,REV", " 12:34:56_,REv", "_,REV", "x", "yyyyyyy", ",REV"};
  std::mt19937 random(20261218);
  for (int layout = 0; layout < 3000; ++layout) {
    Bytes data;
    std::vector<markarc::DataExtent> extents;
    const int runs = 1 + static_cast<int>(random() % 4);
    for (int r = 0; r < runs; ++r) {
      data.resize(data.size() + random() % 40, 0);  // a hole, or none
      const std::uint64_t start = data.size();
      for (int p = static_cast<int>(random() % 6); p >= 0; --p) {
        const std::string& piece = pieces[random() % std::size(pieces)];
        data.insert(data.end(), piece.begin(), piece.end());
      }
      if (data.size() - start >= 2 && random() % 2 != 0) {
        // The same run in two pieces, split anywhere, a placeholder included.
        const std::uint64_t cut = start + 1 + random() % (data.size() - start - 1);
        extents.push_back({start, cut});
        extents.push_back({cut, data.size()});
      } else {
        extents.push_back({start, data.size()});
      }
    }
    data.resize(data.size() + random() % 30, 0);
    const auto whole = firmware::FindRevisionPlaceholder(data.data(), data.size());
    for (std::size_t window : {23, 64}) {
      markarc::PlaceholderSearch search(window);
      MemoryArchive archive(data, 1 + random() % 16, extents);
      std::optional<std::uint64_t> found;
      ASSERT_TRUE(search.Find(archive, found).Ok());
      ASSERT_EQ(found.has_value(), whole.has_value()) << "layout " << layout << " window " << window;
      if (whole) {
        EXPECT_EQ(*found, *whole) << "layout " << layout;
      }
    }
  }
}

TEST(PlaceholderSearch, AFailedReadIsReportedNotTakenForTheEnd) {
  class FailingArchive final : public markarc::ArchiveFile {
   public:
    markarc::FileIdentity Identity() const override { return {}; }
    std::intptr_t NativeHandle() const override { return -1; }
    markarc::SystemStatus TryLockExclusive() override { return {}; }
    markarc::SystemStatus Unlock() override { return {}; }
    markarc::SystemStatus Length(std::uint64_t& length) override {
      length = 30;
      return {};
    }
    markarc::SystemStatus ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t length,
                                 std::size_t& got) override {
      if (offset >= 30) return {EIO};
      got = std::min<std::size_t>(length, 30 - offset);
      std::fill_n(data, got, 'x');
      return {};
    }
    markarc::SystemStatus WriteAt(std::uint64_t, const std::uint8_t*, std::size_t) override {
      return {EROFS};
    }
    markarc::SystemStatus Close() override { return {}; }
  } archive;
  markarc::PlaceholderSearch search(24);
  std::optional<std::uint64_t> found;
  EXPECT_EQ(search.Find(archive, found).Code, EIO);
  EXPECT_FALSE(found);
}

}  // namespace
}  // namespace markarc_test
