#include "firmware/lz_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/ample_budget.h"
#include "tests/support/case_name.h"
#include "tests/support/lz_reference_decoder.h"
#include "tests/support/lz_stream_writer.h"
#include "tests/support/lz_whole_decoder.h"
#include "tests/support/temp_dir.h"

namespace {

using fwtest::Bytes;
using fwtest::DecodeLzStream;

constexpr std::uint8_t kGuard = 0xEE;
// An overrun of up to 32 bytes lands in memory the vector owns and shows as a changed guard byte
// instead of damaging the heap.
constexpr std::size_t kGuardBytes = 32;

// The count is in bytes, not in repetitions: a two-byte pattern with count 130 gives 65 pairs. The
// pattern must not be empty unless count is 0, as its size is the divisor.
Bytes Repeat(const Bytes& pattern, std::size_t count) {
  Bytes out;
  while (out.size() < count) out.push_back(pattern[out.size() % pattern.size()]);
  return out;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Decodes into an area of exactly `capacity` bytes followed by guard bytes,
// and fails the test if any guard byte changed.
Bytes Decode(const Bytes& stream, std::size_t capacity) {
  Bytes area(capacity + kGuardBytes, kGuard);
  // The decoder is told the capacity alone, not the area's real size, so a write into the guard is
  // its own doing.
  const std::size_t count = DecodeLzStream(stream.data(), stream.size(), area.data(), capacity);
  EXPECT_LE(count, capacity);
  for (std::size_t i = capacity; i < area.size(); ++i) {
    EXPECT_EQ(area[i], kGuard) << "written past the capacity at " << i;
  }
  // Trimming to the returned count lets a comparison with the expected bytes check the count as
  // well.
  area.resize(count);
  return area;
}

// Capacity is the room offered to the decoder. Expected holds the exact output, so its size is
// also the count the decoder has to return.
struct DecodeCase {
  const char* Name;
  Bytes Stream;
  std::size_t Capacity;
  Bytes Expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.Name; }

class DecodeExamples : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeExamples, ProducesExactlyTheseBytes) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(Decode(c.Stream, c.Capacity), c.Expected);
}

// In LiteralEscapeOverlappingReference the marker is 0xAA: 0x78 is a literal, 0xAA 0x00 gives
// 0xAA, 0x79 is a literal, and 0xAA 0x03 0x02 copies three bytes from two back, which are 0xAA,
// 0x79, 0xAA.
INSTANTIATE_TEST_SUITE_P(
    WellFormed, DecodeExamples,
    testing::Values(
        DecodeCase{"EmptyStream", {}, 16, {}},
        DecodeCase{"MarkerOnly", {0xAA}, 16, {}},
        DecodeCase{"LiteralEscapeOverlappingReference",
                   {0xAA, 0x78, 0xAA, 0x00, 0x79, 0xAA, 0x03, 0x02}, 16,
                   {0x78, 0xAA, 0x79, 0xAA, 0x79, 0xAA}},
        DecodeCase{"DistanceOneRepeatsLastByte", {0x01, 0x41, 0x01, 0x05, 0x01}, 16, Bytes(6, 0x41)},
        DecodeCase{"DistanceTwoRepeatsPair", {0x01, 0x61, 0x62, 0x01, 0x05, 0x02}, 16,
                   {0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61}},
        DecodeCase{"ZeroMarkerEscapesZeroBytes", {0x00, 0x41, 0x00, 0x00, 0x42, 0x00, 0x00}, 16,
                   {0x41, 0x00, 0x42, 0x00}},
        DecodeCase{"ZeroMarkerBackReference", {0x00, 0x41, 0x42, 0x00, 0x04, 0x02}, 16,
                   {0x41, 0x42, 0x41, 0x42, 0x41, 0x42}},
        DecodeCase{"TwoByteLength128", {0x01, 0x61, 0x62, 0x01, 0x81, 0x00, 0x02}, 200,
                   Repeat({0x61, 0x62}, 130)},
        DecodeCase{"TwoByteOffset300",
                   Concat(Concat({0xFF}, Repeat({1, 2, 3, 4, 5, 6, 7}, 300)), {0xFF, 0x03, 0x82, 0x2C}),
                   400, Concat(Repeat({1, 2, 3, 4, 5, 6, 7}, 300), {1, 2, 3})},
        DecodeCase{"LengthZeroLongFormConsumesOffset", {0x01, 0x41, 0x01, 0x80, 0x00, 0x05, 0x42}, 16,
                   {0x41, 0x42}},
        DecodeCase{"PaddedNumbersReadAsTheirValue", {0x01, 0x41, 0x42, 0x01, 0x80, 0x80, 0x03, 0x80, 0x02},
                   16, {0x41, 0x42, 0x41, 0x42, 0x41}},
        DecodeCase{"OffsetReachesFirstByte", {0x01, 0x41, 0x42, 0x43, 0x01, 0x03, 0x03}, 16,
                   {0x41, 0x42, 0x43, 0x41, 0x42, 0x43}},
        DecodeCase{"FillsCapacityExactly", {0x01, 0x41, 0x01, 0x03, 0x01}, 4, Bytes(4, 0x41)}), fwtest::CaseName());

// Each of these stops decoding; what came before the bad symbol stays.
INSTANTIATE_TEST_SUITE_P(
    Malformed, DecodeExamples,
    testing::Values(
        DecodeCase{"OffsetZero", {0x01, 0x41, 0x01, 0x03, 0x00, 0x42}, 16, {0x41}},
        DecodeCase{"OffsetBeforeOutputStart", {0x01, 0x41, 0x01, 0x03, 0x02, 0x42}, 16, {0x41}},
        DecodeCase{"ReferenceAsFirstSymbol", {0x01, 0x01, 0x03, 0x01, 0x42}, 16, {}},
        DecodeCase{"MarkerIsLastByte", {0x01, 0x41, 0x01}, 16, {0x41}},
        DecodeCase{"LengthCutOff", {0x01, 0x41, 0x01, 0x81}, 16, {0x41}},
        DecodeCase{"OffsetMissing", {0x01, 0x41, 0x01, 0x03}, 16, {0x41}},
        DecodeCase{"OffsetCutOff", {0x01, 0x41, 0x01, 0x03, 0x81}, 16, {0x41}},
        DecodeCase{"LiteralsBeyondCapacity", {0x01, 0x41, 0x42, 0x43, 0x44}, 2, {0x41, 0x42}},
        DecodeCase{"EscapeBeyondCapacity", {0x01, 0x41, 0x01, 0x00, 0x42}, 1, {0x41}},
        DecodeCase{"ReferenceBeyondCapacity", {0x01, 0x41, 0x42, 0x01, 0x0A, 0x02, 0x43}, 5,
                   {0x41, 0x42, 0x41, 0x42, 0x41}},
        DecodeCase{"HugeLengthBeyondCapacity", {0x01, 0x41, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x01}, 8,
                   Bytes(8, 0x41)},
        DecodeCase{"NoCapacity", {0x01, 0x41}, 0, {}}), fwtest::CaseName());

// The stream pointer is null here, so the decoder must look at the length before it reads a
// marker.
TEST(DecodeLzStream, EmptyStreamLeavesOutputUntouched) {
  Bytes area(8, kGuard);
  EXPECT_EQ(DecodeLzStream(nullptr, 0, area.data(), area.size()), 0u);
  EXPECT_EQ(area, Bytes(8, kGuard));
}

TEST(DecodeLzStream, CountIsWhatWasProducedWhateverTheCallerExpects) {
  const Bytes stream = fwtest::LzStreamWriter(0x55).Data({1, 2, 3}).BackReference(1000, 3).Stream();
  Bytes area(4096);
  // Three literals and a copy of 1000 give 1003, well below the 4096 bytes on offer.
  EXPECT_EQ(DecodeLzStream(stream.data(), stream.size(), area.data(), area.size()), 1003u);
}

// The stream's numbers, read by the decoder as the length of a back-reference
// one byte back, after one literal and before `trailing` literals, and only
// counted: the length it read, or nothing when the bytes after the number
// were not the offset and the literals that they are.
constexpr std::uint8_t kNumberMarker = 0xA5;

Bytes StreamWithLength(const Bytes& number, std::size_t trailing) {
  Bytes stream = {kNumberMarker, 'x', kNumberMarker};
  stream.insert(stream.end(), number.begin(), number.end());
  stream.push_back(0x01);
  stream.insert(stream.end(), trailing, 'y');
  return stream;
}

std::optional<std::uint64_t> LengthRead(const Bytes& number, std::size_t trailing) {
  const Bytes stream = StreamWithLength(number, trailing);
  firmware::LzStreamDecoder decoder(nullptr, 0, UINT64_MAX);
  if (!decoder.Feed(stream.data(), stream.size()) || decoder.Produced() < 1 + trailing) return std::nullopt;
  return decoder.Produced() - 1 - trailing;
}

struct NumberCase {
  Bytes Encoded;
  std::uint32_t Value;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.Value << " in " << c.Encoded.size() << " bytes"; }

class StreamNumbers : public testing::TestWithParam<NumberCase> {};

// At the stream's end and with more bytes after it than a number takes at
// once; stored through a window, where the length allows, as well as counted.
TEST_P(StreamNumbers, ReadAsALength) {
  const NumberCase& c = GetParam();
  for (const std::size_t trailing : {0u, 8u}) {
    EXPECT_EQ(LengthRead(c.Encoded, trailing), c.Value) << trailing << " literals after it";
    if (c.Value <= 4096) {
      const Bytes stored = Concat(Bytes(1 + c.Value, 'x'), Bytes(trailing, 'y'));
      EXPECT_EQ(Decode(StreamWithLength(c.Encoded, trailing), stored.size()), stored)
          << trailing << " literals after it";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, StreamNumbers,
    testing::Values(NumberCase{{0x05}, 5}, NumberCase{{0x7F}, 127}, NumberCase{{0x81, 0x00}, 128},
                    NumberCase{{0x82, 0x2C}, 300}, NumberCase{{0xFF, 0xFF, 0x7F}, 0x1FFFFF},
                    NumberCase{{0xFF, 0xFF, 0xFF, 0x7F}, 0x0FFFFFFF},
                    NumberCase{{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFFu},
                    // 0 in its long form: nothing to repeat (0x00 alone is the escaped marker).
                    NumberCase{{0x80, 0x00}, 0},
                    // Groups shifted beyond bit 31 are lost.
                    NumberCase{{0x81, 0x80, 0x80, 0x80, 0x80, 0x05}, 5}));

// A stream that ends inside a number has made nothing of its symbol, and
// waits for the rest.
TEST(StreamNumbers, ANumberCutByTheEndMakesNothing) {
  const Bytes cuts[] = {{}, {0x81}, {0x80, 0x80}, {0x05}, {0x05, 0x81}};
  for (const Bytes& cut : cuts) {
    Bytes stream = {kNumberMarker, 'x', kNumberMarker};
    stream.insert(stream.end(), cut.begin(), cut.end());
    firmware::LzStreamDecoder decoder(nullptr, 0, UINT64_MAX);
    EXPECT_TRUE(decoder.Feed(stream.data(), stream.size())) << cut.size() << " bytes";
    EXPECT_EQ(decoder.Produced(), 1u) << cut.size() << " bytes";
  }
}

TEST(StreamNumbers, EncoderAndDecoderAgreeOnEveryWidth) {
  const std::uint32_t values[] = {0, 1, 127, 128, 300, 16383, 16384, 2097151, 2097152, 268435455,
                                  268435456, 0x7FFFFFFFu, 0xFFFFFFFFu};
  for (const std::uint32_t value : values) {
    for (std::size_t minBytes = value == 0 ? 2 : 1; minBytes <= 7; ++minBytes) {
      Bytes encoded;
      fwtest::AppendLzVarInt(encoded, value, minBytes);
      EXPECT_EQ(LengthRead(encoded, 8), value) << "minBytes " << minBytes;
    }
  }
}

// Back-references of every kind of overlap against the byte-by-byte copy.
TEST(DecodeLzStream, BlockCopiesMatchByteByByteCopy) {
  std::mt19937 random(20240611u);
  for (int round = 0; round < 300; ++round) {
    const auto marker = static_cast<std::uint8_t>(random());
    fwtest::LzStreamWriter writer(marker);
    std::size_t produced = 0;
    for (int symbol = 0; symbol < 60; ++symbol) {
      if (produced == 0 || random() % 3 == 0) {
        const std::size_t run = 1 + random() % 9;
        for (std::size_t i = 0; i < run; ++i) writer.Byte(static_cast<std::uint8_t>(random() % 4 + marker));
        produced += run;
      } else {
        // Mostly short distances, so that many copies overlap themselves.
        const auto distance = static_cast<std::uint32_t>(
            1 + (random() % 2 ? random() % std::min<std::size_t>(produced, 8) : random() % produced));
        const auto length = static_cast<std::uint32_t>(random() % 300);
        writer.BackReference(length, distance, length == 0 ? 2 : 1);
        produced += length;
      }
    }
    const Bytes& stream = writer.Stream();
    const std::size_t capacity = produced - random() % (produced / 4 + 1);
    Bytes expected(capacity);
    expected.resize(fwtest::ReferenceDecodeLz(stream.data(), stream.size(), expected.data(), capacity).Produced);
    EXPECT_EQ(Decode(stream, capacity), expected) << "round " << round;
  }
}

// Arbitrary bytes as a stream: whatever they mean, the decoder agrees with the
// reference and stays inside the stream and the capacity.
TEST(DecodeLzStream, ArbitraryBytesStayInBoundsAndMatchReference) {
  std::mt19937 random(777u);
  for (int round = 0; round < 2000; ++round) {
    Bytes stream(random() % 64);
    const std::uint8_t marker = static_cast<std::uint8_t>(random() % 3);
    for (auto& b : stream) b = static_cast<std::uint8_t>(random() % 2 ? random() % 4 : random());
    if (!stream.empty()) stream[0] = marker;
    const std::size_t capacity = random() % 200;
    Bytes expected(capacity);
    expected.resize(fwtest::ReferenceDecodeLz(stream.data(), stream.size(), expected.data(), capacity).Produced);
    // An exactly sized stream copy lets the sanitizer see any read past its end.
    EXPECT_EQ(Decode(stream, capacity), expected) << "round " << round;
  }
}

}  // namespace

namespace {

using firmware::LzStreamDecoder;

// Streams whose symbols straddle piece boundaries in every way: escapes,
// numbers padded to many bytes, numbers whose groups overflow 32 bits.
std::vector<Bytes> StreamsToCut() {
  // The third stream's length overflows: six groups of ones and then 2 leave 0xFFFFFF82, so it
  // fills whatever capacity it is given. The fourth pads its length to 40 bytes, which spans at
  // least four pieces of 13. The last ends on a lone marker.
  std::vector<Bytes> streams = {
      {0xAA, 0x78, 0xAA, 0x00, 0x79, 0xAA, 0x03, 0x02},
      {0x01, 0x41, 0x01, 0x80, 0x00, 0x05, 0x42},
      {0x01, 0x41, 0x42, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x02, 0x43},
      fwtest::LzStreamWriter(0x00).Data({0, 1, 0, 2}).BackReference(300, 3, 40, 25).Byte(0).BackReference(9, 1).Stream(),
      fwtest::LzStreamWriter(0x7F).Data(fwtest::ToBytes("abcdef")).BackReference(1000, 6, 1, 12).Raw({0x7F}).Stream(),
  };
  std::mt19937 random(4711u);
  for (int round = 0; round < 60; ++round) {
    const auto marker = static_cast<std::uint8_t>(random() % 3);
    Bytes stream = {marker};
    // These bytes are added without regard to the symbols they form. A number may turn out to be
    // literals and a reference may be malformed, and the decoders have to agree on those streams
    // too.
    for (int symbol = 0; symbol < 30; ++symbol) {
      switch (random() % 4) {
        case 0:
          stream.push_back(static_cast<std::uint8_t>(random() % 5));
          break;
        case 1:  // a number padded to many bytes
          for (auto i = random() % 12; i > 0; --i) stream.push_back(0x80);
          stream.push_back(static_cast<std::uint8_t>(random() % 8));
          break;
        case 2:  // groups beyond bit 31
          for (auto i = random() % 8; i > 0; --i) stream.push_back(0xFF);
          stream.push_back(static_cast<std::uint8_t>(random() % 4));
          break;
        default:
          stream.push_back(marker);
          break;
      }
    }
    streams.push_back(stream);
  }
  return streams;
}

// The window passes its context pointer back here, so that must be the address of a Bytes.
// Appending keeps the output of successive flushes in order.
void Collect(void* context, const std::uint8_t* bytes, std::size_t count) {
  static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), bytes, bytes + count);
}

// Decodes through a window of `windowSize` bytes, `piece` stream bytes at a
// time, flushing after each piece as the container does.
Bytes DecodeThroughWindow(const Bytes& stream, std::size_t windowSize, std::size_t storeLimit,
                          std::uint64_t countLimit, std::size_t piece, std::uint64_t& produced,
                          std::size_t& longest) {
  Bytes drained;
  firmware::LzWindow window(windowSize, Collect, &drained, fwtest::AmpleBudget());
  LzStreamDecoder decoder(&window, storeLimit, countLimit);
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    decoder.Feed(stream.data() + at, std::min(piece, stream.size() - at));
    window.Flush();
  }
  EXPECT_FALSE(decoder.OutOfMemory());
  produced = decoder.Produced();
  longest = decoder.LongestStoredDistance();
  return drained;
}

// Cut anywhere, a stream decodes to the same bytes as in one piece.
TEST(LzStreamDecoder, PiecesOfAnySizeGiveTheSameOutput) {
  for (const Bytes& stream : StreamsToCut()) {
    // Capacity 0 stores nothing, 5 stops within the first few symbols, and 2000 leaves room for
    // longer copies.
    for (const std::size_t capacity : {std::size_t{0}, std::size_t{5}, std::size_t{2000}}) {
      const Bytes expected = Decode(stream, capacity);
      for (const std::size_t piece : {1, 2, 3, 5, 8, 13}) {
        std::uint64_t produced = 0;
        std::size_t longest = 0;
        // The window is as large as the capacity and both limits equal it, so the cuts are what is
        // tested here, without wrap-around.
        EXPECT_EQ(DecodeThroughWindow(stream, capacity, capacity, capacity, piece, produced, longest), expected)
            << "pieces of " << piece << ", capacity " << capacity;
        EXPECT_EQ(produced, expected.size());
      }
    }
  }
}

// The first `storeLimit` bytes go through the window, which grows as they
// come; the count goes on to what an area of `countLimit` bytes would have
// taken.
TEST(LzStreamDecoder, StoresAPrefixAndCountsOn) {
  for (const Bytes& stream : StreamsToCut()) {
    const Bytes full = Decode(stream, 1 << 20);
    // An output of exactly 1 MiB has hit the capacity, so its true length is unknown and cannot
    // serve as the expected count.
    if (full.size() == 1 << 20) continue;  // too long to compare whole here
    for (const std::size_t storeLimit : {std::size_t{0}, std::size_t{1}, full.size() / 2, full.size(), full.size() + 9}) {
      for (const std::uint64_t countLimit : {std::uint64_t{storeLimit}, std::uint64_t{storeLimit + 3},
                                             std::uint64_t{full.size()}, std::uint64_t{1} << 40}) {
        // The count includes the stored bytes, so a count limit below the store limit is left out.
        if (countLimit < storeLimit) continue;
        std::uint64_t produced = 0;
        std::size_t longest = 0;
        // One byte more than the store limit keeps the window from being empty when nothing is to
        // be stored.
        const Bytes drained =
            DecodeThroughWindow(stream, storeLimit + 1, storeLimit, countLimit, 3, produced, longest);
        // The expected count is what a plain decode with that much room returns. Capping the room
        // at 1 MiB changes nothing, because longer outputs were skipped above.
        const std::size_t counted =
            Decode(stream, static_cast<std::size_t>(std::min<std::uint64_t>(countLimit, 1 << 20))).size();
        EXPECT_EQ(produced, counted);
        // For a store limit of full.size() + 9 the prefix ends at the output's own end.
        EXPECT_EQ(drained, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(std::min(storeLimit, full.size()))));
      }
    }
  }
}

// A window as long as the longest back-reference gives the same bytes as the
// whole output held at once, however often it wraps around.
TEST(LzWindow, ShortWindowsWrapAroundToTheSameBytes) {
  std::vector<Bytes> streams = StreamsToCut();
  std::mt19937 random(8u);
  for (int round = 0; round < 40; ++round) {
    fwtest::LzStreamWriter writer(static_cast<std::uint8_t>(random()));
    std::size_t produced = 0;
    for (int symbol = 0; symbol < 80; ++symbol) {
      if (produced < 2 || random() % 3 == 0) {
        for (auto i = 1 + random() % 20; i > 0; --i, ++produced) writer.Byte(static_cast<std::uint8_t>(random()));
      } else {
        // Distances stay within 50 while lengths reach 120, so the windows derived from them are
        // small and one copy can run around a window more than once.
        const auto distance = static_cast<std::uint32_t>(1 + random() % std::min<std::size_t>(produced, 50));
        const auto length = static_cast<std::uint32_t>(1 + random() % 120);
        writer.BackReference(length, distance);
        produced += length;
      }
    }
    streams.push_back(writer.Stream());
  }
  for (const Bytes& stream : streams) {
    const Bytes full = Decode(stream, 1 << 20);
    if (full.size() == 1 << 20) continue;
    std::uint64_t produced = 0;
    std::size_t longest = 0;
    // This first pass has a window larger than the output and is there to measure the longest
    // distance used, from which the short windows are sized.
    DecodeThroughWindow(stream, full.size() + 1, full.size(), full.size(), 64, produced, longest);
    // A window of exactly the longest distance is the tightest that still holds each byte a copy
    // needs. The odd additions move the wrap point to other places in the symbols.
    for (const std::size_t windowSize : {longest, longest + 1, longest + 7, 2 * longest + 3}) {
      // The longest distance is zero when no back-reference stored anything. The other sizes, 1, 7
      // and 3, are still tried then.
      if (windowSize == 0) continue;
      for (const std::size_t piece : {1, 5, 4096}) {
        std::size_t longestAgain = 0;
        EXPECT_EQ(DecodeThroughWindow(stream, windowSize, full.size(), full.size(), piece, produced, longestAgain), full)
            << "window " << windowSize << ", pieces of " << piece;
      }
    }
  }
}

// A back-reference of 4 GiB into an image limited to 1 MiB stores 1 MiB and
// counts on without touching anything more.
TEST(LzStreamDecoder, HugeBackReferenceCountsWithoutStoring) {
  const Bytes stream = fwtest::LzStreamWriter(0x01).Data({7}).BackReference(0xFFFFFFFFu, 1).Stream();
  std::uint64_t produced = 0;
  std::size_t longest = 0;
  // The whole stream goes in with one Feed, so 1 MiB has to pass through the 4096-byte window
  // during that call, before the flush. The count limit of 8 GiB lies above the output and does
  // not cut it.
  const Bytes drained = DecodeThroughWindow(stream, 4096, 1 << 20, std::uint64_t{1} << 33, stream.size(), produced, longest);
  // One literal plus 0xFFFFFFFF copied bytes is 2^32, one more than a 32-bit counter can hold.
  EXPECT_EQ(produced, 0x100000000u);
  EXPECT_EQ(drained, Bytes(1 << 20, 7));
  EXPECT_EQ(longest, 1u);
}

}  // namespace
