// The begin tag searched by threads, each in a range of the file: the first
// tag by offset, wherever the ranges and the reads cut, and the same survey
// as the search in order.
#include "firmware/begin_tag_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/firmware_survey.h"
#include "tests/support/ample_budget.h"
#include "tests/support/firmware_container_builder.h"
#include "tests/support/memory_source.h"
#include "tests/support/scripted_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_section_builder.h"

namespace {

using fwtest::Bytes;
using fwtest::ScriptedFile;
using fwtest::Threads;

// The length is 18, without the NUL that must follow the tag in a file; the helpers below write or
// spoil that byte separately.
constexpr std::string_view kTag = "version_info_begin";

// Bytes dense with the tag's first letter, with the tag and its NUL at each offset.
Bytes WithTagsAt(std::size_t size, std::initializer_list<std::size_t> offsets) {
  Bytes bytes(size, 'v');
  // Each offset needs room for 19 bytes, the tag and its NUL, or the writes run past the end.
  // Offsets closer together than that would overwrite one another.
  for (const std::size_t at : offsets) {
    std::memcpy(bytes.data() + at, kTag.data(), kTag.size());
    bytes[at + kTag.size()] = 0;
  }
  return bytes;
}

// Leaves the tag's letters whole and spoils only the byte after them, so a search that compares
// the letters alone would wrongly stop here.
Bytes WithoutNulBehind(Bytes bytes, std::size_t tagAt) {
  bytes[tagAt + kTag.size()] = 'X';
  return bytes;
}

// The result is the offset from which the search in order goes on: the first tag, the first
// position not searched when there is none, or 0 when the threads cannot settle it and the search
// starts over from the beginning.
TEST(SkipToBeginTag, FirstTagByOffsetWhereverTheRangesAndReadsCut) {
  constexpr std::size_t kSize = 1000;
  constexpr std::size_t kLarge = 300000;  // ranges longer than one read
  // Ranges of 100 positions each: boundaries at 100, 200, ...
  const fwcommon::ParallelReadPolicy hundreds = Threads(64, 100);
  struct Case {
    const char* what;
    Bytes file;
    fwcommon::ParallelReadPolicy policy;
    std::uint64_t expected;
    std::size_t endsAt = SIZE_MAX;
    std::size_t failsAt = SIZE_MAX;
  };
  // In 1000 bytes the last position with room for tag and NUL is 981, so without a tag the result
  // is 982. An error at 300 could hide an earlier tag than the one at 600, hence 0; an error at
  // 900 cannot change that 150 is first. In the large file the tag starts at 131065, with 7 bytes
  // before offset 131072 and the rest behind it, and the later tag at 250000 must not win.
  const Case cases[] = {
      {"no tag: the first position not searched", WithTagsAt(kSize, {}), hundreds, kSize - kTag.size()},
      {"in the first range", WithTagsAt(kSize, {5}), hundreds, 5},
      {"cut by a range boundary", WithTagsAt(kSize, {95}), hundreds, 95},
      {"at a range's first position", WithTagsAt(kSize, {100}), hundreds, 100},
      {"at the last position", WithTagsAt(kSize, {kSize - kTag.size() - 1}), hundreds, kSize - kTag.size() - 1},
      {"in several ranges: the first by offset", WithTagsAt(kSize, {710, 130, 420, 160}), hundreds, 130},
      {"without its NUL", WithoutNulBehind(WithTagsAt(kSize, {300}), 300), hundreds, kSize - kTag.size()},
      {"cut by a read inside a range", WithTagsAt(kLarge, {131072 - 7, 250000}), Threads(2, 200000), 131072 - 7},
      {"a read error before the tag: in order", WithTagsAt(kSize, {600}), hundreds, 0, SIZE_MAX, 300},
      {"a read error behind the tag's range", WithTagsAt(kSize, {150}), hundreds, 150, SIZE_MAX, 900},
      {"shrank before the tag: in order", WithTagsAt(kSize, {600}), hundreds, 0, 500},
      {"one range: in order", WithTagsAt(kSize, {600}), Threads(1), 0},
      {"no room for a tag", WithTagsAt(kTag.size(), {}), hundreds, 0},
  };
  for (const Case& c : cases) {
    const ScriptedFile file(c.file, c.endsAt, c.failsAt);
    // The length passed is that of the full bytes even where the file ends sooner, which is how a
    // file looks that shrank after it was measured.
    EXPECT_EQ(firmware::SkipToBeginTag(file, c.file.size(), c.policy), c.expected) << c.what;
  }
}

// What a survey finds, in a few words: the failure, or each record's fields.
std::string Describe(const firmware::SurveyResult& result) {
  // The error's number is part of the text, so two surveys that fail for different reasons do not
  // compare equal. A survey without records gives an empty text, which differs from a failure.
  if (!result.Survey) return "failure " + std::to_string(static_cast<int>(result.Failure.Error));
  std::string text;
  for (std::size_t row = 0; row < result.Survey->Records.Count(); ++row) {
    const firmware::LibVersionRecord record = result.Survey->Records.Record(row);
    text += std::string(record.LibName) + " " + record.LibVersion + " " + record.BuildDateTime + "\n";
  }
  return text;
}

// Overwrites in place and never grows the image, so the bytes must fit between the offset and its
// end. The image is taken by value, and the caller's own stays as it was.
Bytes Put(Bytes image, std::size_t at, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
  return image;
}

// A regular file searched by threads lists what the same bytes list when
// they are searched in order.
TEST(SurveyFirmware, ThreadsFindTheSectionThatTheSearchInOrderFinds) {
  // The two sections differ in name and version, so the description shows which of them was found.
  const Bytes first = fwtest::BuildVersionSection({{"first", "1.0", "Jun 11 2024 12:34:56", 1}});
  const Bytes second = fwtest::BuildVersionSection({{"second", "2.0", "Jun 11 2024 12:34:56", 2}});
  const Bytes beginOnly = fwtest::VersionSectionBuilder().BeginTag().Section();
  constexpr std::size_t kSize = 6000;
  const auto plain = [](const Bytes& section, std::size_t at) {
    return fwtest::BuildPlainImage(kSize, fwtest::BinInfoPlace::At0, section, at);
  };
  // The section at 1014 has its tag cut by offset 1024, with 10 letters before and 8 behind. Where
  // there are two, the one named first is written last but lies at the lower offset, 1500 against
  // 4500.
  const struct {
    const char* what;
    Bytes image;
  } images[] = {
      {"section in a middle range", plain(first, 3000)},
      {"section across a range boundary", plain(first, 1024 - 10)},
      {"two sections: the first by offset", Put(plain(second, 4500), 1500, first)},
      {"no section", plain({}, 0)},
      {"a begin tag without an end tag", plain(beginOnly, 2500)},
      {"a begin tag at the last position", plain(beginOnly, kSize - beginOnly.size())},
  };
  fwtest::TempDir dir;
  const std::string path = (dir / "fw.bin").string();
  for (const auto& image : images) {
    fwtest::WriteFile(path, image.image);
    fwtest::MemorySource inOrder(image.image);
    // Surveyed without a policy, this gives the answer the threads are held to. For images without
    // a complete section that includes how the survey ends, not just the records.
    const std::string expected = Describe(firmware::SurveyFirmware(inOrder, fwtest::AmpleBudget()));
    for (const fwcommon::ParallelReadPolicy& policy : {Threads(2, 1024), Threads(7, 1, 512), Threads(64, 128)}) {
      // A new source for each policy, so that nothing read or remembered in one survey can help
      // the next.
      fwcommon::FileSource file(path.c_str());
      ASSERT_TRUE(file.Open());
      EXPECT_EQ(Describe(firmware::SurveyFirmware(file, fwtest::AmpleBudget(), policy)), expected)
          << image.what << ", at most " << policy.MaxWorkers << " threads";
    }
  }
}

}  // namespace
