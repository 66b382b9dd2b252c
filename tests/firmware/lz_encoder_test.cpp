// The encoder's streams must expand back to the data in the decoder that
// libsurvey runs, for any marker and any kind of data; they must never be
// longer than the data with its markers escaped, nor reach farther back than
// libsurvey's shortest window.
#include "firmware/lz_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>

#include "tests/support/firmware_container_builder.h"
#include "tests/support/lz_stream_writer.h"
#include "tests/support/lz_whole_decoder.h"

namespace {

using fwtest::Bytes;

enum class DataKind { Random, Zeros, MarkersOnly, FewSymbols, Image };

// The generator starts from the given seed, so a failing case repeats with the same bytes. The
// marker matters only to MarkersOnly and FewSymbols.
Bytes MakeData(DataKind kind, std::size_t size, std::uint8_t marker, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes data(size);
  switch (kind) {
    case DataKind::Random:
      for (auto& b : data) b = static_cast<std::uint8_t>(random());
      break;
    // Nothing to fill: the vector's bytes start at zero.
    case DataKind::Zeros:
      break;
    case DataKind::MarkersOnly:
      data.assign(size, marker);
      break;
    // The sum wraps at a byte: marker 0xFF gives 0xFF, 0x00 and 0x01.
    case DataKind::FewSymbols:
      // Marker-rich text with many short repeats, so that matches, escapes and
      // literals interleave.
      for (auto& b : data) b = static_cast<std::uint8_t>(marker + random() % 3);
      break;
    case DataKind::Image:
      data = fwtest::MakeImageBytes(size);
      break;
  }
  return data;
}

// The capacity is the room offered to the decoder. The count it returns becomes the size of the
// result, so a stream that yields too little fails the comparison as well.
Bytes Expand(const Bytes& stream, std::size_t capacity) {
  Bytes out(capacity);
  out.resize(fwtest::DecodeLzStream(stream.data(), stream.size(), out.data(), capacity));
  return out;
}

class LzRoundTrip
    : public testing::TestWithParam<std::tuple<DataKind, std::size_t, std::uint8_t>> {};

TEST_P(LzRoundTrip, DecodesToTheSameBytes) {
  const auto [kind, size, marker] = GetParam();
  const Bytes data = MakeData(kind, size, marker, static_cast<std::uint32_t>(size * 131 + marker));
  const Bytes stream = fwtest::EncodeLz(data, marker);
  // Even empty data must give a stream, since its first byte names the marker. The assertion also
  // guards the read of stream[0].
  ASSERT_FALSE(stream.empty());
  EXPECT_EQ(stream[0], marker);
  // The bound is one byte for the marker, one per data byte and one more per escaped marker. Five
  // bytes that are all markers may take 1 + 5 + 5 = 11.
  EXPECT_LE(stream.size(), 1 + data.size() + static_cast<std::size_t>(std::count(data.begin(), data.end(), marker)));
  // Room to spare, so that a stream producing too much would show.
  EXPECT_EQ(Expand(stream, data.size() + 64), data);
}

std::string RoundTripName(const testing::TestParamInfo<LzRoundTrip::ParamType>& param) {
  // Indexed by the enum's value, so the order must follow DataKind. A case is then called, for
  // example, Zeros_128_Marker7F.
  static const char* const kKindNames[] = {"Random", "Zeros", "MarkersOnly", "FewSymbols", "Image"};
  char marker[8];
  std::snprintf(marker, sizeof marker, "%02X", std::get<2>(param.param));
  return std::string(kKindNames[static_cast<int>(std::get<0>(param.param))]) + "_" +
         std::to_string(std::get<1>(param.param)) + "_Marker" + marker;
}

// Every kind meets every size and marker, 5 * 12 * 6 = 360 cases. Size 0 covers empty data, and
// 127 to 129 straddle the largest number that seven bits hold.
INSTANTIATE_TEST_SUITE_P(
    KindsSizesMarkers, LzRoundTrip,
    testing::Combine(testing::Values(DataKind::Random, DataKind::Zeros, DataKind::MarkersOnly,
                                     DataKind::FewSymbols, DataKind::Image),
                     testing::Values(0, 1, 2, 3, 4, 5, 127, 128, 129, 1000, 16384, 70001),
                     testing::Values(0x00, 0x01, 0x7F, 0x80, 0xAA, 0xFF)),
    RoundTripName);

TEST(LzEncoder, RunsBecomeLongOverlappingReferences) {
  const Bytes zeros(1u << 20, 0);
  const Bytes stream = fwtest::EncodeLz(zeros, 0xAA);
  // A literal, then 64 KiB back-references at distance 1: a few bytes each.
  EXPECT_LT(stream.size(), 200u);
  EXPECT_EQ(Expand(stream, zeros.size()), zeros);
}

TEST(LzEncoder, FarMatchesUseLongOffsets) {
  const Bytes noise = MakeData(DataKind::Random, 300000, 0, 5);
  Bytes data = noise;
  // Bytes 0..4999 now recur at 250000, and the rest equals the noise. Encoding both with the same
  // marker lets the difference in size show what the repeat saved, which must exceed 4900 of its
  // 5000 bytes.
  std::copy(data.begin(), data.begin() + 5000, data.begin() + 250000);
  const Bytes stream = fwtest::EncodeLz(data, 0x42);
  // The copy 250000 bytes back became a reference of a few bytes.
  EXPECT_LT(stream.size() + 4900, fwtest::EncodeLz(noise, 0x42).size());
  EXPECT_EQ(Expand(stream, data.size()), data);
}

TEST(LzEncoder, ReachesNoFartherBackThanLibsurveysShortestWindow) {
  const Bytes noise = MakeData(DataKind::Random, firmware::kLzLongestDistance + 200000, 0, 9);
  Bytes data = noise;
  // One copy just within reach, one just beyond it.
  std::copy(data.begin() + 100000, data.begin() + 105000, data.begin() + 100000 + firmware::kLzLongestDistance);
  // This repeat lies kLzLongestDistance + 100 back, so an encoder that ignored the limit would
  // store that distance.
  std::copy(data.begin(), data.begin() + 5000, data.begin() + firmware::kLzLongestDistance + 100);
  const Bytes stream = fwtest::EncodeLz(data, 0x42);
  // No output buffer is given: this decoder serves to measure distances, and Expand checks the
  // bytes below.
  firmware::LzStreamDecoder measure(nullptr, data.size(), data.size());
  measure.Feed(stream.data(), stream.size());
  // Equality tests both sides: a smaller value means the reachable copy was missed, a larger one
  // that the far copy was used.
  EXPECT_EQ(measure.LongestStoredDistance(), firmware::kLzLongestDistance);
  EXPECT_EQ(Expand(stream, data.size()), data);
}

// Images of several parts, cut where a part ends, one byte either side and
// with odd tails: every count of threads gives the one stream, which expands
// to the data.
class LzParts : public testing::TestWithParam<std::tuple<DataKind, std::size_t>> {};

TEST_P(LzParts, GiveTheSameStreamOnAnyCountOfThreads) {
  const auto [kind, size] = GetParam();
  constexpr std::uint8_t kMarker = 0x5A;
  const Bytes data = MakeData(kind, size, kMarker, static_cast<std::uint32_t>(size));
  const Bytes stream = fwtest::EncodeLz(data, kMarker, 1);
  for (const unsigned threads : {2u, 3u, 8u}) {
    ASSERT_EQ(fwtest::EncodeLz(data, kMarker, threads), stream) << threads << " threads";
  }
  EXPECT_LE(stream.size(), 1 + data.size() + static_cast<std::size_t>(std::count(data.begin(), data.end(), kMarker)));
  EXPECT_EQ(Expand(stream, data.size() + 64), data);
}

std::string PartsName(const testing::TestParamInfo<LzParts::ParamType>& param) {
  static const char* const kKindNames[] = {"Random", "Zeros", "MarkersOnly", "FewSymbols", "Image"};
  return std::string(kKindNames[static_cast<int>(std::get<0>(param.param))]) + "_" +
         std::to_string(std::get<1>(param.param));
}

constexpr std::size_t kPart = firmware::kLzPartSize;

INSTANTIATE_TEST_SUITE_P(
    KindsAndCuts, LzParts,
    testing::Combine(testing::Values(DataKind::Random, DataKind::Zeros, DataKind::MarkersOnly,
                                     DataKind::FewSymbols, DataKind::Image),
                     testing::Values(kPart - 1, kPart, kPart + 1, kPart + 3, 2 * kPart + 4097, 4 * kPart + 5)),
    PartsName);

TEST(LzEncoder, APartFindsRepeatsOfTheLastMiBOfThePartBeforeIt) {
  const Bytes noise = MakeData(DataKind::Random, 2 * kPart + 10000, 0, 7);
  Bytes data = noise;
  // Bytes from within reach before the second part, again at its start; and
  // bytes of the second part again across its end, whose half in the third
  // part is found in that part's history.
  std::copy(data.begin() + kPart - 900000, data.begin() + kPart - 895000, data.begin() + kPart + 10);
  std::copy(data.begin() + 2 * kPart - 800000, data.begin() + 2 * kPart - 795000, data.begin() + 2 * kPart - 2500);
  const Bytes stream = fwtest::EncodeLz(data, 0x42, 3);
  EXPECT_LT(stream.size() + 4900 + 2400, fwtest::EncodeLz(noise, 0x42, 3).size());
  EXPECT_EQ(Expand(stream, data.size()), data);
}

TEST(LzEncoder, ChoosesTheRarestByteAsMarker) {
  Bytes data(3000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 251);
  // 251..255 never occur: the lowest of them.
  EXPECT_EQ(firmware::ChooseLzMarker(data), 251);
  Bytes everyByte(256 * 3);
  for (std::size_t i = 0; i < everyByte.size(); ++i) everyByte[i] = static_cast<std::uint8_t>(i);
  everyByte[0x41] = 0x40;
  EXPECT_EQ(firmware::ChooseLzMarker(everyByte), 0x41);
  // Counted in shares on several threads: the rarest byte of the whole,
  // which is not the rarest of the first share.
  const std::size_t quarter = firmware::kLzPartSize;
  Bytes shares(4 * quarter);
  for (std::size_t i = 0; i < shares.size(); ++i) {
    const auto value = static_cast<std::uint8_t>(i);
    const bool dropped = (value == 0x05 && i < quarter) || (value == 0x07 && i >= 2 * quarter);
    shares[i] = dropped ? 0x06 : value;
  }
  EXPECT_EQ(firmware::ChooseLzMarker(shares, 4), 0x07);
  EXPECT_EQ(firmware::ChooseLzMarker(shares, 1), 0x07);
}

TEST(LzEncoder, StopsWhenTheSinkRefuses) {
  struct Refuse final : firmware::LzStreamSink {
    bool Take(const std::uint8_t*, std::size_t) override { return false; }
  } refuse;
  EXPECT_EQ(firmware::EncodeLz(MakeData(DataKind::Random, 1000, 0, 1), 0x00, refuse),
            firmware::LzEncodeOutcome::Stopped);
  EXPECT_EQ(firmware::EncodeLz(MakeData(DataKind::Random, 3 * firmware::kLzPartSize, 0, 1), 0x00, refuse, 4),
            firmware::LzEncodeOutcome::Stopped);
}

TEST(LzEncoder, RoundTripsAWholeImage) {
  const Bytes image = fwtest::MakeImageBytes(4u << 20);
  const Bytes stream = fwtest::EncodeLz(image, 0xAA);
  EXPECT_LT(stream.size(), image.size() * 3 / 4);
  EXPECT_EQ(Expand(stream, image.size()), image);
}

TEST(LzStreamWriter, EscapesTheMarkerAndRejectsAShortZeroLength) {
  fwtest::LzStreamWriter writer(0x00);
  writer.Data({0x00, 0x41});
  EXPECT_EQ(writer.Stream(), (Bytes{0x00, 0x00, 0x00, 0x41}));
  // After the marker, a length of zero in one byte would read as an escaped marker, so the writer
  // must throw.
  EXPECT_THROW(writer.BackReference(0, 1), std::invalid_argument);
  // Spread over two bytes, the zero length becomes 0x80 0x00, which no longer looks like an
  // escape. The stream below also shows that the rejected call left no bytes behind.
  writer.BackReference(0, 1, 2);
  EXPECT_EQ(writer.Stream(), (Bytes{0x00, 0x00, 0x00, 0x41, 0x00, 0x80, 0x00, 0x01}));
}

}  // namespace
