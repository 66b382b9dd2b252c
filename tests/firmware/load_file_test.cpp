// The load files (Intel HEX, S-record, ELF) as one flat image: where each
// record's or segment's bytes land, how gaps are filled and where the image
// starts, every broken input refused with its place named, the writers'
// output read back to the same image, and a rewrite that keeps every
// untouched record's bytes.
#include "firmware/load_file.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "firmware/elf_image.h"
#include "firmware/intel_hex.h"
#include "firmware/motorola_srecord.h"
#include "firmware/record_lines.h"
#include "tests/support/case_name.h"
#include "tests/support/collecting_sink.h"
#include "tests/support/elf_builder.h"
#include "tests/support/flat_image_reading.h"

namespace {

using firmware::FlatImageOptions;
using firmware::LoadError;
using firmware::LoadFileFormat;
using fwtest::Bytes;
using fwtest::LoadFlat;

constexpr LoadFileFormat kHex = LoadFileFormat::IntelHex;
constexpr LoadFileFormat kSrec = LoadFileFormat::SRecord;

// The masks keep only the low eight bits, so callers can pass wider values: HexByte(offset) writes
// the low byte of a 16-bit offset, and a checksum that comes out as 0x100 is written as "00".
// Digits are upper case; the lowercase input of the tests is written out by hand.
std::string HexByte(unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[(value >> 4) & 15], kDigits[value & 15]};
}

// One HEX record, its checksum off by `spoil`.
std::string Hex(unsigned type, unsigned offset, const Bytes& data, unsigned spoil = 0) {
  // The checksum covers the length, both offset bytes and the type as well as the data, so the sum
  // starts with those four before the loop adds the data bytes.
  unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
  std::string line = ":" + HexByte(static_cast<unsigned>(data.size())) + HexByte(offset >> 8) + HexByte(offset) +
                     HexByte(type);
  for (std::uint8_t byte : data) {
    line += HexByte(byte);
    sum += byte;
  }
  // The checksum is the two's complement of the sum, so all bytes of a sound record add up to 0
  // modulo 256. Hex(0, 1, {0x10}, 1) sums to 1 + 1 + 0x10 = 0x12, which needs 0xEE; the spoil of 1
  // makes it 0xEF, the pair of numbers that hex_bad_checksum expects in its message.
  return line + HexByte(0x100 - (sum & 0xFF) + spoil) + "\n";
}

// One S-record with an address of `addressBytes` bytes, its checksum off by `spoil`.
std::string Srec(unsigned type, int addressBytes, std::uint64_t address, const Bytes& data, unsigned spoil = 0) {
  // The count byte covers what follows it: the address, the data and the checksum byte, which is
  // the 1 added here.
  const unsigned count = static_cast<unsigned>(addressBytes + data.size() + 1);
  std::string line = "S" + std::to_string(type) + HexByte(count);
  // Unlike the HEX checksum, this one leaves the record type out; it starts from the count byte.
  unsigned sum = count;
  // The address goes out high byte first, in as many bytes as the caller asks for. Nothing ties
  // that width to the type, so callers must pass a matching pair, such as 2 bytes for S1, 3 for S2
  // and 4 for S3.
  for (int i = addressBytes - 1; i >= 0; --i) {
    line += HexByte(static_cast<unsigned>(address >> (8 * i)));
    sum += static_cast<unsigned>(address >> (8 * i)) & 0xFF;
  }
  for (std::uint8_t byte : data) {
    line += HexByte(byte);
    sum += byte;
  }
  // S-records use the one's complement, where HEX uses the two's. Srec(1, 2, 0, {1, 2}, 3) sums to
  // 5 + 0 + 0 + 1 + 2 = 8, which needs 0xF7; the spoil of 3 gives 0xFA, as srec_bad_checksum
  // expects.
  return line + HexByte((~sum + spoil) & 0xFF) + "\n";
}

// The same text as Hex(1, 0, {}): no data, offset 0, type 1, so the sum is 1 and the checksum
// 0xFF.
const std::string kHexEnd = ":00000001FF\n";

Bytes Elf(const fwtest::ElfLayout& layout, const std::vector<fwtest::ElfSegment>& segments,
          const std::vector<fwtest::ElfSymbol>& symbols = {}) {
  return fwtest::BuildElf(layout, segments, symbols);
}

// One file that must load, with the options it is read under and the image it must give. Start is
// the address of Flat's first byte: the lowest data address, or the base address where the options
// set one, even if no data lies there.
struct ReadCase {
  const char* Name;
  LoadFileFormat Format;
  Bytes File;
  FlatImageOptions Options;
  std::uint64_t Start;
  Bytes Flat;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ReadCase. Without it a failing case would be printed as a dump of the struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.Name; }

class ReadsAsFlatImage : public testing::TestWithParam<ReadCase> {};

// A load that fails stops at the assertion with the loader's own message, instead of going on to
// compare an image that was not completed.
TEST_P(ReadsAsFlatImage, FromTheLowestAddressWithGapsFilled) {
  const ReadCase& c = GetParam();
  const fwtest::LoadedImage loaded = LoadFlat(c.Format, c.File, c.Options);
  ASSERT_TRUE(loaded.Ok) << loaded.Message();
  EXPECT_EQ(loaded.Image.StartAddress(), c.Start);
  EXPECT_EQ(loaded.Flat, c.Flat);
}

// Fill leaves the base unset, so the image starts at its lowest data byte. Base fixes the start
// and fills with zeros, which also covers the stretch between the base and the first data byte.
FlatImageOptions Fill(std::uint8_t fill) { return {fill, std::nullopt}; }
FlatImageOptions Base(std::uint64_t base) { return {0, base}; }

// Addresses worth following: in hex_extended_linear, 0x0800 << 16 plus 0xFFFF is 0x0800FFFF and
// 0x0801 << 16 is the very next address, so the two bytes join without a gap. In
// hex_extended_segment the base counts in units of 16 bytes: 0x1234 * 16 + 0x10. Overlapping
// records are accepted when they agree, as in hex_same_bytes_twice. In elf64_big_without_sections
// the second segment's size of 16 does not lengthen the image, which ends with that segment's one
// byte from the file.
INSTANTIATE_TEST_SUITE_P(
    LoadFile, ReadsAsFlatImage,
    testing::Values(
        ReadCase{"hex_gap_zero_filled", kHex, fwtest::ToBytes(Hex(0, 0x100, {1, 2}) + Hex(0, 0x104, {3}) + kHexEnd),
                 {}, 0x100, {1, 2, 0, 0, 3}},
        ReadCase{"hex_gap_fill_chosen", kHex, fwtest::ToBytes(Hex(0, 0x100, {1, 2}) + Hex(0, 0x104, {3}) + kHexEnd),
                 Fill(0xFF), 0x100, {1, 2, 0xFF, 0xFF, 3}},
        ReadCase{"hex_base_below_data", kHex, fwtest::ToBytes(Hex(0, 0x102, {7}) + kHexEnd), Base(0x100), 0x100,
                 {0, 0, 7}},
        ReadCase{"hex_out_of_order", kHex, fwtest::ToBytes(Hex(0, 0x10, {5}) + Hex(0, 0x08, {4}) + kHexEnd), {}, 0x08,
                 {4, 0, 0, 0, 0, 0, 0, 0, 5}},
        ReadCase{"hex_extended_linear", kHex,
                 fwtest::ToBytes(Hex(4, 0, {0x08, 0x00}) + Hex(0, 0xFFFF, {1}) + Hex(4, 0, {0x08, 0x01}) +
                                 Hex(0, 0, {2}) + Hex(5, 0, {0x08, 0, 0, 1}) + kHexEnd),
                 {}, 0x0800FFFF, {1, 2}},
        ReadCase{"hex_extended_segment", kHex,
                 fwtest::ToBytes(Hex(2, 0, {0x12, 0x34}) + Hex(0, 0x10, {9}) + Hex(3, 0, {0x12, 0x34, 0, 0}) +
                                 kHexEnd),
                 {}, 0x12340 + 0x10, {9}},
        ReadCase{"hex_crlf_lowercase_blank_lines", kHex,
                 fwtest::ToBytes("\r\n:02000000abcd86\r\n\r\n:00000001ff\r\n"), {}, 0, {0xAB, 0xCD}},
        ReadCase{"hex_same_bytes_twice", kHex,
                 fwtest::ToBytes(Hex(0, 0, {1, 2, 3}) + Hex(0, 1, {2, 3, 4}) + kHexEnd), {}, 0, {1, 2, 3, 4}},
        ReadCase{"hex_after_end_unread", kHex, fwtest::ToBytes(Hex(0, 0, {1}) + kHexEnd + "\x1A garbage"), {}, 0,
                 {1}},
        ReadCase{"hex_no_data", kHex, fwtest::ToBytes(kHexEnd), {}, 0, {}},
        ReadCase{"srec_16_bit_counted", kSrec,
                 fwtest::ToBytes(Srec(0, 2, 0, {'h', 'd', 'r'}) + Srec(1, 2, 0x1000, {1, 2}) +
                                 Srec(1, 2, 0x1003, {3}) + Srec(5, 2, 2, {}) + Srec(9, 2, 0x1000, {})),
                 {}, 0x1000, {1, 2, 0, 3}},
        ReadCase{"srec_ends_with_its_count", kSrec,
                 fwtest::ToBytes(Srec(0, 2, 0, {}) + Srec(3, 4, 0x20, {1}) + Srec(3, 4, 0x22, {2}) + Srec(5, 2, 2, {})),
                 {}, 0x20, {1, 0, 2}},
        ReadCase{"srec_24_bit", kSrec, fwtest::ToBytes(Srec(2, 3, 0x123456, {5, 6}) + Srec(8, 3, 0, {})), Fill(0xEE),
                 0x123456, {5, 6}},
        ReadCase{"srec_32_bit_mixed_widths", kSrec,
                 fwtest::ToBytes(Srec(3, 4, 0x00800002, {7}) + Srec(1, 2, 0x10, {1}) + Srec(6, 3, 2, {}) +
                                 Srec(7, 4, 0x00800000, {})),
                 Base(0), 0, [] {
                   // With the base at 0 and the last byte at 0x800002, the image is 0x800003 bytes
                   // long. It is built in code because all but two of its bytes are zero fill.
                   Bytes flat(0x800003, 0);
                   flat[0x10] = 1;
                   flat[0x800002] = 7;
                   return flat;
                 }()},
        ReadCase{"elf32_little_segments_at_physical", LoadFileFormat::Elf,
                 Elf({}, {{0x08000000, 0x20000000, {1, 2, 3}}, {0x08000004, 0x08000004, {4}}}), {}, 0x08000000,
                 {1, 2, 3, 0, 4}},
        ReadCase{"elf64_big_without_sections", LoadFileFormat::Elf,
                 Elf({true, true, false}, {{0x100000000, 0x100000000, {9, 8}}, {0x100000003, 0, {7}, 16}}), Fill(1),
                 0x100000000, {9, 8, 1, 7}},
        ReadCase{"elf32_big_virtual_where_no_physical", LoadFileFormat::Elf,
                 Elf({false, true}, {{0, 0x4000, {1}}, {0, 0x4002, {2}}}), {}, 0x4000, {1, 0, 2}},
        ReadCase{"elf64_little_base", LoadFileFormat::Elf, Elf({true}, {{0x10, 0x10, {5}}}), Base(0x0C), 0x0C,
                 {0, 0, 0, 0, 5}}),
    fwtest::CaseName());

// One file that must be refused. Message is compared whole, so the wording, the line or segment
// number and the addresses in it are all pinned. Options has a default because hex_below_base
// alone needs a base address.
struct RefusalCase {
  const char* Name;
  LoadFileFormat Format;
  Bytes File;
  LoadError Error;
  std::string Message;
  FlatImageOptions Options = {};
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.Name; }

class RefusesBrokenFile : public testing::TestWithParam<RefusalCase> {};

// Both the error code and the text are checked: several cases share a code such as BadRecord and
// differ only in the message, so the code alone would not show that the right check had refused
// the file.
TEST_P(RefusesBrokenFile, NamingWhereAndWhy) {
  const RefusalCase& c = GetParam();
  const fwtest::LoadedImage loaded = LoadFlat(c.Format, c.File, c.Options);
  ASSERT_FALSE(loaded.Ok);
  EXPECT_EQ(loaded.Failure.Error, c.Error);
  EXPECT_EQ(loaded.Message(), c.Message);
}

// Builds a sound ELF file with a four-byte segment, then overwrites that segment's file size in
// place. The loop writes four bytes, low byte first, so 0x10000 goes in as 00 00 01 00; this fits
// only the 32-bit little-endian layout chosen here. Another layout would need another width or
// byte order.
Bytes ElfWithFirstSegmentFileSize(std::uint64_t size) {
  const fwtest::ElfLayout layout{false, false, false};
  Bytes elf = Elf(layout, {{0x1000, 0x1000, {1, 2, 3, 4}}});
  const std::size_t at = fwtest::FirstSegmentFileSizeAt(layout);
  for (int i = 0; i < 4; ++i) elf[at + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return elf;
}

INSTANTIATE_TEST_SUITE_P(
    LoadFile, RefusesBrokenFile,
    testing::Values(
        RefusalCase{"hex_bad_checksum", kHex, fwtest::ToBytes(Hex(0, 0, {1}) + Hex(0, 1, {0x10}, 1) + kHexEnd),
                    LoadError::BadChecksum, "line 2: checksum 0xEF, the record's bytes need 0xEE"},
        RefusalCase{"hex_truncated_line", kHex, fwtest::ToBytes(":0400000001020304\n" + kHexEnd),
                    LoadError::BadRecord, "line 1: the record is cut short of the length it gives"},
        RefusalCase{"hex_missing_end", kHex, fwtest::ToBytes(Hex(0, 0, {1, 2})), LoadError::MissingEnd,
                    "no end record: the file is cut short"},
        RefusalCase{"hex_cut_in_a_record", kHex, fwtest::ToBytes(Hex(0, 0, {1, 2}) + ":0000"),
                    LoadError::BadRecord, "line 2: a record too short to hold its fields"},
        RefusalCase{"hex_no_hex_digit", kHex, fwtest::ToBytes(Hex(0, 0, {1}) + ":01000000G0FF\n" + kHexEnd),
                    LoadError::BadRecord, "line 2: a character that is no hex digit"},
        RefusalCase{"hex_no_colon", kHex, fwtest::ToBytes(Hex(0, 0, {1}) + "01000000FF\n" + kHexEnd),
                    LoadError::BadRecord, "line 2: not a record: no ':' at its start"},
        RefusalCase{"hex_unknown_type", kHex, fwtest::ToBytes(Hex(0, 0, {1}) + Hex(6, 0, {}) + kHexEnd),
                    LoadError::UnknownRecord, "line 2: record type 6 does not exist"},
        RefusalCase{"hex_end_with_data", kHex, fwtest::ToBytes(Hex(0, 0, {1}) + Hex(1, 0, {1})),
                    LoadError::BadRecord, "line 2: an end record that holds data"},
        RefusalCase{"hex_past_4_gib", kHex, fwtest::ToBytes(Hex(4, 0, {0xFF, 0xFF}) + Hex(0, 0xFFFF, {1, 2}) + kHexEnd),
                    LoadError::AddressPastEnd, "line 2: data past the highest address the format has"},
        RefusalCase{"hex_4_gib_span", kHex,
                    fwtest::ToBytes(Hex(0, 0, {1}) + Hex(4, 0, {0xFF, 0xFF}) + Hex(0, 0xFFF0, {2}) + kHexEnd),
                    LoadError::SpanTooLarge, "line 3: the data spans 2 GiB or more (up to 0xFFFFFFF0)"},
        RefusalCase{"hex_overlap_different", kHex,
                    fwtest::ToBytes(Hex(0, 0x100, {1, 2, 3}) + Hex(0, 0x200, {9}) + Hex(0, 0x101, {2, 4}) + kHexEnd),
                    LoadError::Overlap, "line 3: different data at 0x102 than line 1 holds"},
        RefusalCase{"hex_below_base", kHex, fwtest::ToBytes(Hex(0, 0x20, {1}) + Hex(0, 0x0F, {1}) + kHexEnd),
                    LoadError::BelowBase, "line 2: data at 0xF, below the base address 0x10", Base(0x10)},
        RefusalCase{"hex_line_too_long", kHex, fwtest::ToBytes(":" + std::string(2000, '0') + "\n" + kHexEnd),
                    LoadError::BadRecord, "line 1: a line too long to be a record"},
        RefusalCase{"srec_bad_checksum", kSrec, fwtest::ToBytes(Srec(1, 2, 0, {1, 2}, 3) + Srec(9, 2, 0, {})),
                    LoadError::BadChecksum, "line 1: checksum 0xFA, the record's bytes need 0xF7"},
        RefusalCase{"srec_wrong_count", kSrec,
                    fwtest::ToBytes(Srec(1, 2, 0, {1}) + Srec(1, 2, 1, {2}) + Srec(5, 2, 3, {}) + Srec(9, 2, 0, {})),
                    LoadError::WrongCount, "line 3: the record count says 3, but 2 data records come before it"},
        RefusalCase{"srec_missing_end", kSrec, fwtest::ToBytes(Srec(0, 2, 0, {}) + Srec(3, 4, 0, {1})),
                    LoadError::MissingEnd, "no end record: the file is cut short"},
        RefusalCase{"srec_data_behind_its_count", kSrec,
                    fwtest::ToBytes(Srec(1, 2, 0, {1}) + Srec(5, 2, 1, {}) + Srec(1, 2, 1, {2})),
                    LoadError::MissingEnd, "no end record: the file is cut short"},
        RefusalCase{"srec_truncated_line", kSrec, fwtest::ToBytes("S10600000102\n" + Srec(9, 2, 0, {})),
                    LoadError::BadRecord, "line 1: the record is cut short of the length it gives"},
        RefusalCase{"srec_reserved_s4", kSrec, fwtest::ToBytes(Srec(4, 2, 0, {}) + Srec(9, 2, 0, {})),
                    LoadError::UnknownRecord, "line 1: record type 4 does not exist"},
        RefusalCase{"srec_overlap_different", kSrec,
                    fwtest::ToBytes(Srec(1, 2, 0x10, {1, 2}) + Srec(2, 3, 0x11, {3}) + Srec(9, 2, 0, {})),
                    LoadError::Overlap, "line 2: different data at 0x11 than line 1 holds"},
        RefusalCase{"srec_4_gib_span", kSrec,
                    fwtest::ToBytes(Srec(3, 4, 0xFFFFFFF0, {1}) + Srec(1, 2, 0, {1}) + Srec(9, 2, 0, {})),
                    LoadError::SpanTooLarge, "line 2: the data spans 2 GiB or more (up to 0xFFFFFFF0)"},
        RefusalCase{"srec_not_srec", kSrec, fwtest::ToBytes(Hex(0, 0, {1}) + kHexEnd), LoadError::NotThisFormat,
                    "not an S-record file: its first line is no S-record"},
        RefusalCase{"hex_not_hex", kHex, Elf({}, {{0, 0, {1}}}), LoadError::NotThisFormat,
                    "not an Intel HEX file: its first line is no HEX record"},
        RefusalCase{"elf_not_elf", LoadFileFormat::Elf, fwtest::ToBytes(kHexEnd), LoadError::NotThisFormat,
                    "not an ELF file: no ELF header at its start"},
        RefusalCase{"elf_segment_past_file_end", LoadFileFormat::Elf, ElfWithFirstSegmentFileSize(0x10000),
                    LoadError::PastFileEnd, "segment 0: the segment's bytes end past the file's end"},
        RefusalCase{"elf_header_cut_short", LoadFileFormat::Elf, Bytes{0x7F, 'E', 'L', 'F', 1, 1, 1, 0},
                    LoadError::BadElf, "an ELF header cut short"},
        RefusalCase{"elf_no_loadable_bytes", LoadFileFormat::Elf, Elf({}, {{0x1000, 0x1000, {}, 64}}),
                    LoadError::NoLoadableData, "no loadable segment holds any bytes of the file"},
        RefusalCase{"elf_overlapping_segments", LoadFileFormat::Elf,
                    Elf({true, false, false}, {{0x100, 0x100, {1, 2, 3}}, {0x102, 0x102, {4}}}), LoadError::Overlap,
                    "segment 1: different data at 0x102 than segment 0 holds"},
        RefusalCase{"elf_4_gib_span", LoadFileFormat::Elf,
                    Elf({true}, {{0, 0, {1}}, {0xFFFFFFFF, 0xFFFFFFFF, {2}}}), LoadError::SpanTooLarge,
                    "segment 1: the data spans 2 GiB or more (up to 0xFFFFFFFF)"}),
    fwtest::CaseName());

// A flat image of random bytes at a random start, as the writers get one.
struct RandomImage {
  std::uint64_t Start;
  Bytes Data;
};

// The start can be as high as highestStart itself, and the image holds at least one byte. All
// draws come from the caller's generator, so adding or reordering a draw here changes every image
// that a fixed seed gives afterwards.
RandomImage MakeRandomImage(std::mt19937& random, std::uint64_t highestStart, std::size_t longest) {
  RandomImage image;
  image.Start = std::uniform_int_distribution<std::uint64_t>(0, highestStart)(random);
  image.Data.resize(std::uniform_int_distribution<std::size_t>(1, longest)(random));
  for (auto& byte : image.Data) byte = static_cast<std::uint8_t>(random());
  return image;
}

// A round trip: a random image is written in both formats with a random record length, then loaded
// without options. Start, bytes and entry address must all come back.
TEST(LoadFileWriters, ReadBackToTheImageInEveryAddressWidth) {
  std::mt19937 random(25);
  // Starts that need 16, 24 and 32 bits, and images that cross 64 KiB boundaries.
  for (const std::uint64_t highestStart : {0xF000ull, 0xFFF000ull, 0xFFFF0000ull}) {
    for (int round = 0; round < 4; ++round) {
      const RandomImage image = MakeRandomImage(random, highestStart, 70000);
      firmware::TextLayout layout;
      layout.RecordLength = std::uniform_int_distribution<std::size_t>(1, 64)(random);
      // Odd rounds end their lines with CR LF and even rounds with LF, so both line ends are
      // written and read for each range of start addresses.
      layout.LineEnd = round % 2 ? "\r\n" : "\n";
      for (const LoadFileFormat format : {kHex, kSrec}) {
        fwtest::CollectingSink out;
        firmware::LoadFailure failure;
        // The entry address 0x1234 need not lie inside the image. It is passed so that the writers
        // put out a record for it, which the last check of the loop reads back.
        const bool written =
            format == kHex ? firmware::WriteIntelHex(image.Data, image.Start, 0x1234, layout, out, failure)
                           : firmware::WriteSRecord(image.Data, image.Start, 0x1234, layout, out, failure);
        ASSERT_TRUE(written);
        const fwtest::LoadedImage loaded = LoadFlat(format, out.bytes);
        ASSERT_TRUE(loaded.Ok) << loaded.Message();
        EXPECT_EQ(loaded.Image.StartAddress(), image.Start);
        EXPECT_EQ(loaded.Flat, image.Data);
        EXPECT_EQ(loaded.Image.EntryAddress(), 0x1234u);
      }
    }
  }
}

TEST(LoadFileWriters, ChooseTheSRecordTypeByTheHighestAddress) {
  struct Case {
    std::uint64_t Start;
    char Type;
  };
  // The image has two bytes, so the address that decides is Start + 1. From 0xFFFE the last byte
  // is at 0xFFFF and fits the 16 bits of S1; from 0xFFFF it is at 0x10000 and needs S2. In the
  // same way 0xFFFFFE still fits 24 bits, while 0xFFFFFF ends at 0x1000000 and needs S3.
  for (const Case c : {Case{0xFFFE, '1'}, Case{0xFFFF, '2'}, Case{0xFFFFFE, '2'}, Case{0xFFFFFF, '3'}}) {
    fwtest::CollectingSink out;
    firmware::LoadFailure failure;
    ASSERT_TRUE(firmware::WriteSRecord(Bytes{1, 2}, c.Start, std::nullopt, {}, out, failure));
    const std::string text = fwtest::ToString(out.bytes);
    const std::size_t data = text.find('\n') + 1;  // behind the S0 header
    EXPECT_EQ(text.substr(data, 2), std::string("S") + c.Type) << c.Start;
    // The end record's type pairs with the data type, the two digits adding up to 10: for '1' this
    // gives 11 - 2 = 9, for '2' 8 and for '3' 7. It must be there although no entry address was
    // given. The leading newline ties the match to the start of a line.
    EXPECT_NE(text.find(std::string("\nS") + static_cast<char>('0' + 11 - (c.Type - '0' + 1))), std::string::npos);
  }
}

// The first byte sits on the highest 32-bit address, so the second would need 0x100000000, which
// neither format can express. Both writers have to refuse it rather than wrap round to address 0.
TEST(LoadFileWriters, RefuseAnImagePastFourGiB) {
  fwtest::CollectingSink out;
  firmware::LoadFailure failure;
  EXPECT_FALSE(firmware::WriteIntelHex(Bytes{1, 2}, 0xFFFFFFFF, std::nullopt, {}, out, failure));
  EXPECT_FALSE(firmware::WriteSRecord(Bytes{1, 2}, 0xFFFFFFFF, std::nullopt, {}, out, failure));
  EXPECT_EQ(failure.Error, LoadError::AddressPastEnd);
}

// A data record of no bytes over an image of none: nothing to compare, and
// the file comes back as it was.
TEST(LoadFileRewrite, KeepsADataRecordOfNoBytesAsItStands) {
  const struct {
    LoadFileFormat Format;
    std::string File;
  } cases[] = {
      {kHex, Hex(0, 0, {}) + kHexEnd},
      {kSrec, Srec(1, 2, 0, {}) + Srec(9, 2, 0, {})},
      // Below the image's first byte, where no offset into the image reaches.
      {kHex, Hex(0, 0x100, {1, 2, 3, 4}) + Hex(0, 0x10, {}) + kHexEnd},
      {kSrec, Srec(1, 2, 0x100, {1, 2, 3, 4}) + Srec(1, 2, 0x10, {}) + Srec(9, 2, 0, {})},
  };
  for (const auto& c : cases) {
    const Bytes original = fwtest::ToBytes(c.File);
    const fwtest::LoadedImage loaded = LoadFlat(c.Format, original);
    ASSERT_TRUE(loaded.Ok) << loaded.Message();
    fwtest::SeekableMemorySource source(original);
    fwtest::CollectingSink out;
    firmware::LoadFailure failure;
    // The rewrite gets three views of one file: its original text through the source, the flat
    // bytes with their start, and the pieces that the loader found in it.
    const auto pieces = loaded.Image.Pieces();
    const bool rewritten =
        c.Format == kHex
            ? firmware::RewriteIntelHex(source, loaded.Flat, loaded.Image.StartAddress(), pieces, out, failure)
            : firmware::RewriteSRecord(source, loaded.Flat, loaded.Image.StartAddress(), pieces, out, failure);
    ASSERT_TRUE(rewritten) << firmware::DescribeLoadFailure(failure);
    // The whole output is compared with the input, so dropping the empty record or writing it in
    // another form would fail, even though the loaded image would be the same.
    EXPECT_EQ(out.bytes, original) << c.File;
  }
}

// The file sealed as fwseal seals one: a field changed in its first record
// and the image grown by padding, which no record held.
TEST(LoadFileRewrite, KeepsUntouchedRecordsAndAddsTheGapsAsRecords) {
  const std::string crlf = "\r\n";
  // Swaps the one-character line end of Hex, Srec and kHexEnd for CR LF. It takes exactly one
  // record at a time: in a joined string only the last line end would change.
  auto lined = [&](std::string record) { return record.substr(0, record.size() - 1) + crlf; };
  struct Case {
    LoadFileFormat Format;
    std::string File;
    std::size_t AddedLines;  // the gap of 8 bytes in two, the padding in one, a base record for HEX
  };
  // All three files hold the same image: eight bytes from 0x10000 in two records, a gap from
  // 0x10008 to 0x1000F, and one byte at 0x10010, 17 bytes in all. The longest record has 4 data
  // bytes, so the gap takes two new records, and the padding at 0x10011 to 0x10013 takes a third.
  const Case cases[] = {
      {kHex, lined(Hex(4, 0, {0, 1})) + lined(Hex(0, 0, {1, 2, 3, 4})) + lined(Hex(0, 4, {5, 6, 7, 8})) +
                 lined(Hex(0, 0x10, {9})) + lined(Hex(5, 0, {0, 1, 0, 0})) + lined(kHexEnd) + "tail", 4},
      {kSrec, lined(Srec(0, 2, 0, {'x'})) + lined(Srec(2, 3, 0x10000, {1, 2, 3, 4})) +
                  lined(Srec(2, 3, 0x10004, {5, 6, 7, 8})) + lined(Srec(2, 3, 0x10010, {9})) +
                  lined(Srec(5, 2, 3, {})) + lined(Srec(8, 3, 0x10000, {})) + "tail", 3},
      // As srec_cat writes a file without a start address: the count ends it,
      // and a new count follows the gaps.
      {kSrec, lined(Srec(0, 2, 0, {'x'})) + lined(Srec(2, 3, 0x10000, {1, 2, 3, 4})) +
                  lined(Srec(2, 3, 0x10004, {5, 6, 7, 8})) + lined(Srec(2, 3, 0x10010, {9})) +
                  lined(Srec(5, 2, 3, {})), 4},
  };
  for (const Case& c : cases) {
    const Bytes original = fwtest::ToBytes(c.File);
    const fwtest::LoadedImage loaded = LoadFlat(c.Format, original);
    ASSERT_TRUE(loaded.Ok) << loaded.Message();
    Bytes sealed = loaded.Flat;
    // Offset 1 lies in the first data record, whose second byte changes from 2 to 0xAA. The other
    // records keep their bytes.
    sealed[1] = 0xAA;
    sealed.resize(sealed.size() + 3, 0);
    fwtest::SeekableMemorySource source(original);
    fwtest::CollectingSink out;
    firmware::LoadFailure failure;
    // The pieces describe the image as it was loaded, not the grown one. What they leave
    // uncovered, the gap and the three padding bytes, is what has to come as added records.
    const auto pieces = loaded.Image.Pieces();
    const bool rewritten =
        c.Format == kHex
            ? firmware::RewriteIntelHex(source, sealed, loaded.Image.StartAddress(), pieces, out, failure)
            : firmware::RewriteSRecord(source, sealed, loaded.Image.StartAddress(), pieces, out, failure);
    ASSERT_TRUE(rewritten) << firmware::DescribeLoadFailure(failure);
    // Loading the output again checks the new checksums, addresses and counts through the reader,
    // and that the gap and padding records carry the sealed bytes.
    const fwtest::LoadedImage again = LoadFlat(c.Format, out.bytes);
    ASSERT_TRUE(again.Ok) << again.Message();
    EXPECT_EQ(again.Flat, sealed);
    EXPECT_EQ(again.Image.StartAddress(), loaded.Image.StartAddress());
    const std::vector<std::string> before = fwtest::LinesOf(original);
    const std::vector<std::string> after = fwtest::LinesOf(out.bytes);
    // Only the record with the field differs; the gaps and the padding come
    // as records of the file's longest length, before the end record.
    ASSERT_EQ(after.size(), before.size() + c.AddedLines);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_NE(after[1], before[1]);
    EXPECT_EQ(after[1].size(), before[1].size());
    // The cases with a tail have a real end record just before it; the case without one ends with
    // its S5 count. The checks below part ways on this.
    const bool tail = before.back() == "tail";
    // The lines behind the changed one up to the end record (or the count
    // that ends the file) are as they were; the end record and the tail follow the gaps.
    const std::size_t kept = tail ? before.size() - 2 : before.size();
    // With a tail, the last two lines are left out here and checked below. The S5 count of 3 in
    // the second case is among the kept lines: it stays true because the added records go behind
    // it, so three data records still come before it.
    for (std::size_t i = 2; i < kept; ++i) EXPECT_EQ(after[i], before[i]);
    if (tail) {
      EXPECT_EQ(after.back(), "tail");
      EXPECT_EQ(after[after.size() - 2], before[before.size() - 2]);
    } else {
      // The old count of 3 stays in its place and no longer ends the file, so a new one closes it:
      // 3 original data records and 3 added ones make 6.
      EXPECT_EQ(after.back(), lined(Srec(5, 2, 6, {})));
    }
    // The added records must take over the file's CR LF as well. The tail is left out because it
    // has no line end.
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (after[i] != "tail") {
        EXPECT_EQ(after[i].substr(after[i].size() - 2), crlf) << i;
      }
    }
  }
}

// The decoder of hex digits, sixteen at a time where the processor allows,
// against the obvious form: every length, every kind of character in every
// place, and the bytes' sum.
TEST(HexDigits, DecodeAsTheObviousFormDoes) {
  std::mt19937 random(16);
  const std::string digits = "0123456789ABCDEFabcdef";
  // Up to 600 digits, odd lengths included, so that texts shorter than one block of sixteen, whole
  // numbers of blocks and leftovers behind them all come up.
  for (int round = 0; round < 4000; ++round) {
    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 600)(random);
    std::string text(length, '0');
    for (char& c : text) c = digits[random() % digits.size()];
    // A character that is no digit, in a few of the rounds: any byte but the digits.
    const bool spoiled = length > 0 && round % 3 == 0;
    if (spoiled) {
      char bad;
      // Draws again until the byte is no hex digit, so the bad character can be anything else,
      // including a zero byte or one with the high bit set.
      do {
        bad = static_cast<char>(random());
      } while (digits.find(bad) != std::string::npos);
      text[random() % length] = bad;
    }
    // For a spoiled text this is empty, which also keeps the loop below from handing a bad
    // character to std::stoul.
    Bytes expected(spoiled ? 0 : length / 2);
    unsigned expectedSum = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      expected[i] = static_cast<std::uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
      expectedSum += expected[i];
    }
    // One byte more than the result needs, so that the buffer is not empty even for a text of no
    // digits or one.
    Bytes got(length / 2 + 1);
    unsigned sum = 0;
    const bool decoded = firmware::DecodeHexDigits(text, got.data(), sum);
    // An odd number of digits must be refused even if all of them are good. The empty text
    // decodes, to no bytes and a sum of 0.
    ASSERT_EQ(decoded, !spoiled && length % 2 == 0) << text;
    // What a refused text leaves in the buffer and in the sum is not checked.
    if (!decoded) continue;
    got.resize(length / 2);
    EXPECT_EQ(got, expected) << text;
    // The full sum is compared, not just its low byte: 300 bytes can add up to 76500, more than 16
    // bits hold.
    EXPECT_EQ(sum, expectedSum) << text;
  }
}

TEST(ElfSymbol, GivesTheLoadAddressOfTheSymbol) {
  // The section is linked to run at 0x20000000 and loaded at 0x08000000.
  const Bytes elf = Elf({true, true}, {{0x08000000, 0x20000000, Bytes(0x100, 0)}},
                        {{"other", 0x20000010}, {"fw_info", 0x20000050}, {"undefined", 0x20000060, 0}});
  fwtest::SeekableMemorySource source(elf);
  firmware::LoadFailure failure;
  // The symbol's offset in its segment is carried over to the load address: 0x20000050 -
  // 0x20000000 + 0x08000000 = 0x08000050.
  EXPECT_EQ(firmware::FindElfSymbol(source, "fw_info", failure), 0x08000050u);
  // A name that is just the beginning of a symbol's name must not match.
  EXPECT_EQ(firmware::FindElfSymbol(source, "fw_inf", failure), std::nullopt);
  // Its address lies inside the segment like that of the others, so the 0 given as its third value
  // is what has to rule it out.
  EXPECT_EQ(firmware::FindElfSymbol(source, "undefined", failure), std::nullopt);
  // A symbol that is not found is an ordinary answer and not an error. A caller tells the two
  // apart by the failure, which must still be None after these calls.
  EXPECT_EQ(failure.Error, LoadError::None);
}

// The extension is matched without regard to case, and an unknown one counts as a raw binary. A
// bare "hex" has no dot and therefore no extension. Detection by content gives no format at all
// when nothing fits, so a caller has to handle that result.
TEST(LoadFileFormat, ByExtensionAndByContent) {
  EXPECT_EQ(firmware::FormatByExtension("out/app.ELF"), LoadFileFormat::Elf);
  EXPECT_EQ(firmware::FormatByExtension("a.axf"), LoadFileFormat::Elf);
  EXPECT_EQ(firmware::FormatByExtension("a.out"), LoadFileFormat::Elf);
  EXPECT_EQ(firmware::FormatByExtension("a.ihx"), kHex);
  EXPECT_EQ(firmware::FormatByExtension("a.Hex"), kHex);
  EXPECT_EQ(firmware::FormatByExtension("a.s37"), kSrec);
  EXPECT_EQ(firmware::FormatByExtension("a.mot"), kSrec);
  EXPECT_EQ(firmware::FormatByExtension("a.bin"), LoadFileFormat::Binary);
  EXPECT_EQ(firmware::FormatByExtension("hex"), LoadFileFormat::Binary);
  EXPECT_EQ(firmware::FormatByContent(fwtest::ToBytes(Hex(0, 0, {1}))), kHex);
  EXPECT_EQ(firmware::FormatByContent(fwtest::ToBytes(Srec(0, 2, 0, {}))), kSrec);
  EXPECT_EQ(firmware::FormatByContent(Elf({}, {{0, 0, {1}}})), LoadFileFormat::Elf);
  // A raw image that happens to start like a record is no record.
  EXPECT_EQ(firmware::FormatByContent(fwtest::ToBytes(":0100000001FF\n")), std::nullopt);
  // This starts like an S1 record, but what follows are no hex digits. The HEX text before it is
  // well formed and fails on its checksum alone: 1 + 0 + 0 + 0 + 1 = 2 needs 0xFE, not 0xFF.
  EXPECT_EQ(firmware::FormatByContent(fwtest::ToBytes("S1 boot\n")), std::nullopt);
}

}  // namespace
