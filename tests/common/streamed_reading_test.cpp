/*
 * Checks the path of an image from a reader or a file to the sinks that take it piece by piece. A
 * reader whose read sizes and failure point are set by each case drives the buffered loop. The
 * outcomes whole, short and failed are then checked again for ranges read into sinks of their own,
 * and whole and short for real files on disk. The split of a length into ranges and the choice of
 * a piece size are plain calculations, checked against tables. Image bytes come from Counting, so
 * what a sink collected can be compared with a slice of the source.
 */
#include "common/streamed_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/input_file.h"
#include "tests/support/collecting_sink.h"
#include "tests/support/scripted_file.h"
#include "tests/support/temp_dir.h"

namespace {

using fwtest::CollectingSink;
using fwtest::Bytes;
using fwtest::ScriptedFile;

// Hands out its bytes in pieces of at most `perRead`, as a pipe or a kernel
// attribute file may, then nothing; optionally fails after `failAfter` bytes.
class ScriptedReader final : public fwcommon::ByteReader {
 public:
  // The default SIZE_MAX lies beyond what a test's bytes can reach, so such a reader ends but
  // never fails.
  ScriptedReader(Bytes bytes, std::size_t perRead, std::size_t failAfter = SIZE_MAX)
      : bytes_(std::move(bytes)), perRead_(perRead), failAfter_(failAfter) {}
  std::size_t Read(std::uint8_t* into, std::size_t capacity) override {
    // A failure is lasting: once it is met, later calls give nothing and Failure() keeps its
    // reason.
    if (failed_) return 0;
    // The bytes before the failure are handed out first, and only the next call fails. With a
    // capacity of 16 and failAfter 40 the calls give 16, 16, 8 and then the failure.
    if (at_ >= failAfter_) {
      failed_ = true;
      return 0;
    }
    // at_ never passes the end of the bytes or failAfter_, so neither subtraction can wrap. At the
    // end of the bytes the count is 0, the same answer as a failure gives.
    const std::size_t count = std::min({capacity, perRead_, bytes_.size() - at_, failAfter_ - at_});
    std::copy_n(bytes_.begin() + static_cast<long>(at_), count, into);
    at_ += count;
    return count;
  }
  // Read returns 0 for the end and for an error alike; only this tells a short read from a failed
  // one.
  fwcommon::SystemError Failure() const override { return failed_ ? ScriptedFile::kFailure : fwcommon::SystemError{}; }

 private:
  Bytes bytes_;
  std::size_t perRead_;
  std::size_t failAfter_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// The values run 3, 10, 17 and so on, modulo 256. As 7 is odd, they repeat only after 256 bytes,
// so a piece lost, doubled or shifted by less than that shows in a comparison.
Bytes Counting(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

TEST(StreamThroughBuffer, OutcomeAndTheBytesThatReachTheSink) {
  struct Case {
    const char* what;
    std::size_t available;  // bytes the reader has
    std::size_t perRead;    // most it hands out per call
    std::size_t failAfter;
    std::size_t bufferSize;
    std::size_t length;  // bytes asked for
    fwcommon::ReadOutcome outcome;
    std::size_t delivered;
  };
  using fwcommon::ReadOutcome;
  // In the read error case 40 bytes arrive before the failing call, and they must still reach the
  // sink. Where nothing is asked the outcome is Complete although the reader has 10 bytes left.
  const Case cases[] = {
      {"whole, one piece", 100, 1000, SIZE_MAX, 128, 100, ReadOutcome::Complete, 100},
      {"whole, odd buffer", 100, 1000, SIZE_MAX, 7, 100, ReadOutcome::Complete, 100},
      {"whole, reader hands out 3 at a time", 100, 3, SIZE_MAX, 64, 100, ReadOutcome::Complete, 100},
      {"file longer than asked: only the length", 150, 1000, SIZE_MAX, 64, 100, ReadOutcome::Complete, 100},
      {"nothing asked", 10, 1000, SIZE_MAX, 64, 0, ReadOutcome::Complete, 0},
      {"ends early", 60, 1000, SIZE_MAX, 64, 100, ReadOutcome::Short, 60},
      {"ends early in small reads", 60, 5, SIZE_MAX, 16, 100, ReadOutcome::Short, 60},
      {"empty", 0, 1000, SIZE_MAX, 64, 100, ReadOutcome::Short, 0},
      {"read error", 100, 1000, 40, 16, 100, ReadOutcome::Failed, 40},
      {"read error at once", 100, 1000, 0, 16, 100, ReadOutcome::Failed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes source = Counting(c.available);
    ScriptedReader reader(source, c.perRead, c.failAfter);
    Bytes buffer(c.bufferSize);
    CollectingSink sink;
    const fwcommon::ReadResult result =
        fwcommon::StreamThroughBuffer(reader, c.length, buffer.data(), buffer.size(), sink);
    EXPECT_EQ(result.Outcome, c.outcome);
    // A failure carries the reader's reason.
    EXPECT_EQ(result.Error, c.outcome == ReadOutcome::Failed ? ScriptedFile::kFailure : fwcommon::SystemError{});
    EXPECT_EQ(sink.bytes, Bytes(source.begin(), source.begin() + static_cast<long>(c.delivered)));
    // Short reads must be passed on as they come, not gathered until the buffer is full: with 3
    // bytes per read and a buffer of 64, no piece may be longer than 3.
    for (std::size_t piece : sink.pieces) EXPECT_LE(piece, std::min(c.bufferSize, c.perRead));
  }
}

TEST(SplitIntoRanges, AsManyRangesAsTheLengthNeedsOnTheBoundaries) {
  using fwcommon::ByteRange;
  constexpr std::uint64_t MiB = 1 << 20;
  struct Case {
    const char* what;
    std::uint64_t length;
    fwcommon::ParallelReadPolicy policy;
    std::vector<ByteRange> ranges;
  };
  // Only the thread count is set here. The other limits are the policy's own defaults, so a change
  // to those must be matched in the four cases named "by default".
  fwcommon::ParallelReadPolicy defaults;
  defaults.MaxWorkers = 12;
  // Ranges are half open and touch: the End of one is the Begin of the next.
  const auto Consecutive = [](std::uint64_t count, std::uint64_t size) {
    std::vector<ByteRange> ranges;
    for (std::uint64_t i = 0; i < count; ++i) ranges.push_back({i * size, (i + 1) * size});
    return ranges;
  };
  // The policy values are, in order, the most threads, the length from which a file is split, the
  // least share, the multiple that boundaries fall on, and the fewest ranges. For 10000 bytes and
  // 3 threads an even share is 3334, which rounds up to 4096 and leaves 1808 for the last range.
  // For 20 MiB with a least share of 8 MiB there are 3 ranges, or 4 of 5 MiB where at least 4 are
  // wanted, but never more than the threads.
  const Case cases[] = {
      {"one thread", 100 * MiB, {1, 0, 1, 2}, {{0, 100 * MiB}}},
      {"below the threshold", 31 * MiB, {8, 32 * MiB, 8 * MiB, 4096}, {{0, 31 * MiB}}},
      {"at the threshold", 32 * MiB, {8, 32 * MiB, 8 * MiB, 4096, 1}, {{0, 8 * MiB}, {8 * MiB, 16 * MiB}, {16 * MiB, 24 * MiB}, {24 * MiB, 32 * MiB}}},
      {"even shares", 100 * MiB, {4, 0, 8 * MiB, 4096}, {{0, 25 * MiB}, {25 * MiB, 50 * MiB}, {50 * MiB, 75 * MiB}, {75 * MiB, 100 * MiB}}},
      {"shares on pages, a short last one", 10000, {3, 0, 1, 4096}, {{0, 4096}, {4096, 8192}, {8192, 10000}}},
      {"no more threads than pages", 3 * 4096, {10, 0, 1, 4096}, {{0, 4096}, {4096, 8192}, {8192, 12288}}},
      {"no more threads than the least share allows", 20 * MiB, {8, 0, 8 * MiB, 4096, 1}, {{0, 8 * MiB}, {8 * MiB, 16 * MiB}, {16 * MiB, 20 * MiB}}},
      {"the fewest ranges before the least share", 20 * MiB, {8, 0, 8 * MiB, 4096, 4}, {{0, 5 * MiB}, {5 * MiB, 10 * MiB}, {10 * MiB, 15 * MiB}, {15 * MiB, 20 * MiB}}},
      {"the fewest ranges, no more than the threads", 20 * MiB, {2, 0, 8 * MiB, 4096, 4}, {{0, 10 * MiB}, {10 * MiB, 20 * MiB}}},
      {"the least share once it is shorter", 30 * MiB, {8, 0, 5 * MiB, 4096, 4}, {{0, 5 * MiB}, {5 * MiB, 10 * MiB}, {10 * MiB, 15 * MiB}, {15 * MiB, 20 * MiB}, {20 * MiB, 25 * MiB}, {25 * MiB, 30 * MiB}}},
      {"by default, below the threshold", 16 * MiB - 2, defaults, {{0, 16 * MiB - 2}}},
      {"by default, the fewest ranges at the threshold", 16 * MiB, defaults, {{0, 2 * MiB}, {2 * MiB, 4 * MiB}, {4 * MiB, 6 * MiB}, {6 * MiB, 8 * MiB}, {8 * MiB, 10 * MiB}, {10 * MiB, 12 * MiB}, {12 * MiB, 14 * MiB}, {14 * MiB, 16 * MiB}}},
      {"by default, the least share on a mid-sized file", 40 * MiB, defaults, {{0, 4 * MiB}, {4 * MiB, 8 * MiB}, {8 * MiB, 12 * MiB}, {12 * MiB, 16 * MiB}, {16 * MiB, 20 * MiB}, {20 * MiB, 24 * MiB}, {24 * MiB, 28 * MiB}, {28 * MiB, 32 * MiB}, {32 * MiB, 36 * MiB}, {36 * MiB, 40 * MiB}}},
      {"by default, every thread on a large file", 1200 * MiB, defaults, Consecutive(12, 100 * MiB)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fwcommon::SplitIntoRanges(c.length, c.policy), c.ranges) << c.what;
  }
}

// Each range reaches its own sink whole, whatever the others meet; the
// outcome is the worst of them.
TEST(StreamImageRanges, EachSinkGetsItsRangeAndTheWorstOutcomeCounts) {
  using fwcommon::ReadOutcome;
  struct Case {
    const char* what;
    std::size_t endsAt;
    std::size_t failsAt;
    ReadOutcome outcome;
  };
  // A failure outranks a short read, and a short read outranks a whole one. The last case has both
  // troubles at once and must report Failed.
  const Case cases[] = {
      {"whole", SIZE_MAX, SIZE_MAX, ReadOutcome::Complete},
      {"shrank into the last range", 90, SIZE_MAX, ReadOutcome::Short},
      {"shrank into the first range", 30, SIZE_MAX, ReadOutcome::Short},
      {"read error in the middle range", SIZE_MAX, 50, ReadOutcome::Failed},
      {"read error in one range, another short", 90, 50, ReadOutcome::Failed},
  };
  const std::vector<fwcommon::ByteRange> ranges = {{0, 40}, {40, 80}, {80, 100}};
  const Bytes image = Counting(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScriptedFile file(image, c.endsAt, c.failsAt);
    // Sized once and not grown afterwards, as the pointers taken below would dangle if the vector
    // moved its sinks. Sink i belongs to range i.
    std::vector<CollectingSink> sinks(ranges.size());
    std::vector<fwcommon::ChunkSink*> pointers;
    for (CollectingSink& sink : sinks) pointers.push_back(&sink);
    const std::optional<fwcommon::ReadResult> result = fwcommon::StreamImageRanges(file, ranges, pointers, 16);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Outcome, c.outcome);
    EXPECT_EQ(result->Error, c.outcome == ReadOutcome::Failed ? ScriptedFile::kFailure : fwcommon::SystemError{});
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      // With the end at 30, the first range gets 30 bytes. The range from 40 to 80 has its end cut
      // to 30, before its begin, so the comparison below raises it to 40 and expects no bytes.
      const std::size_t end = std::min<std::size_t>(ranges[i].End, c.endsAt);
      const auto begin = static_cast<std::size_t>(ranges[i].Begin);
      // Such a range is not compared byte for byte. With failsAt 50 this holds for the ranges
      // ending at 80 and 100, while the first, ending at 40, must still be whole.
      const bool failed = ranges[i].End > c.failsAt;
      // A range gets its bytes up to the file's end, or up to the read that failed.
      if (!failed) {
        EXPECT_EQ(sinks[i].bytes, Bytes(image.begin() + static_cast<long>(begin),
                                        image.begin() + static_cast<long>(std::max(begin, end))))
            << "range " << i;
      }
      for (std::size_t piece : sinks[i].pieces) EXPECT_LE(piece, 16u);
    }
  }
}

TEST(PieceSizeFor, GrowsWithTheImageWithinTheCallersLimitAndTheImage) {
  constexpr std::size_t KiB = 1 << 10, MiB = 1 << 20;
  struct Case {
    std::size_t length;
    std::size_t largest;
    std::size_t piece;
  };
  // An empty image still gives a piece of 1, so a buffer of that size is never empty. The piece
  // grows more slowly than the image: from 1 MiB to 64 MiB it goes from 64 KiB to 512 KiB. The
  // caller's limit holds even when it is as odd as 3.
  const Case cases[] = {
      {0, 512 * KiB, 1},
      {100, 512 * KiB, 100},
      {64 * KiB, 512 * KiB, 64 * KiB},
      {1 * MiB, 512 * KiB, 64 * KiB},
      {4 * MiB, 512 * KiB, 128 * KiB},
      {31 * MiB, 512 * KiB, 256 * KiB},
      {64 * MiB, 512 * KiB, 512 * KiB},
      {2047 * MiB, 512 * KiB, 512 * KiB},
      {1 * MiB, 3, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fwcommon::PieceSizeFor(c.length, c.largest), c.piece) << c.length << " bytes, at most " << c.largest;
  }
}

// Runs the reading on real files; each test gets a fixture, and so a folder, of its own.
class StreamImageFileTest : public ::testing::Test {
 protected:
  std::string Write(const Bytes& bytes) {
    const std::string path = (dir_ / "image.bin").string();
    fwtest::WriteFile(path, bytes);
    return path;
  }
  fwtest::TempDir dir_;
};

TEST_F(StreamImageFileTest, DeliversTheFileInPiecesOfTheBufferSize) {
  const Bytes image = Counting(10000);
  const std::string path = Write(image);
  // The sizes include one byte less than the image, which leaves a single byte for a last piece,
  // the exact size, and one far larger than the file.
  for (std::size_t bufferSize : {1u, 3u, 4096u, 9999u, 10000u, 1u << 20}) {
    // Opened anew for each size, so that each pass starts at the file's first byte.
    fwcommon::FileHandle file = fwcommon::OpenFileForReading(path.c_str()).File;
    ASSERT_TRUE(file);
    CollectingSink sink;
    EXPECT_EQ(fwcommon::StreamImageFile(file.get(), image.size(), sink, bufferSize).Outcome,
              fwcommon::ReadOutcome::Complete);
    EXPECT_EQ(sink.bytes, image) << "buffer of " << bufferSize;
    EXPECT_LE(*std::max_element(sink.pieces.begin(), sink.pieces.end()), bufferSize);
  }
}

TEST_F(StreamImageFileTest, FileShorterThanItsLengthIsAShortRead) {
  const std::string path = Write(Counting(100));
  fwcommon::FileHandle file = fwcommon::OpenFileForReading(path.c_str()).File;
  CollectingSink sink;
  // Four bytes more are asked for than the file holds.
  EXPECT_EQ(fwcommon::StreamImageFile(file.get(), 104, sink, 64).Outcome, fwcommon::ReadOutcome::Short);
}

// The file is cut short by someone else after the first piece has arrived.
TEST_F(StreamImageFileTest, FileTruncatedWhileItIsReadIsAShortRead) {
  const Bytes image = Counting(1 << 20);
  const std::string path = Write(image);
  fwcommon::FileHandle file = fwcommon::OpenFileForReading(path.c_str()).File;
  CollectingSink sink;
  // Cuts the file once, while the read is under way. The new length of 100000 lies beyond the
  // first piece of at most 65536 bytes, so what was already delivered stays a valid start of the
  // file.
  sink.onPiece = [&] {
    if (sink.pieces.size() == 1) std::filesystem::resize_file(path, 100000);
  };
  EXPECT_EQ(fwcommon::StreamImageFile(file.get(), image.size(), sink, 65536).Outcome,
            fwcommon::ReadOutcome::Short);
  // The sink must end exactly at the cut: the bytes still in the file arrive, and nothing from
  // behind the cut does.
  EXPECT_EQ(sink.bytes, Bytes(image.begin(), image.begin() + 100000));
}

}  // namespace
