// Writes the seed inputs of every fuzzing harness, made by the tests' own
// builders, so that each campaign starts from inputs that reach deep into
// its program rather than from nothing:
//
//   make_fuzz_corpus DIR
//
// makes DIR/<harness>/<seed> for the harnesses fwcheck_run,
// fwcheck_command_line, markarc_dialogue, firmware_file, lz_stream,
// archive_scan, libsurvey_run, markarc_tree, integrity_sums, fwseal_run,
// ihex_reader, srec_reader and elf_reader.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/intel_hex.h"
#include "firmware/motorola_srecord.h"
#include "tests/support/archive_builder.h"
#include "tests/support/collecting_sink.h"
#include "tests/support/elf_builder.h"
#include "tests/support/firmware_container_builder.h"
#include "tests/support/hostile_firmware_builder.h"
#include "tests/support/lz_stream_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_info_image.h"
#include "tests/support/version_section_builder.h"

namespace {

namespace fs = std::filesystem;
using fwtest::Bytes;

class SeedFolder {
 public:
  SeedFolder(const fs::path& root, const std::string& harness) : folder_(root / harness) {
    fs::create_directories(folder_);
  }
  void Add(const std::string& name, const Bytes& bytes) const { fwtest::WriteFile(folder_ / name, bytes); }

 private:
  fs::path folder_;
};

void Append(Bytes& to, std::string_view text) { to.insert(to.end(), text.begin(), text.end()); }

// Words each ended by a NUL, as the harnesses that take command lines read them.
void AppendWords(Bytes& to, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    Append(to, word);
    to.push_back(0);
  }
}

// The harness's input: the words of the command line each ended by a NUL,
// the extra string behind '+', two bytes of read-buffer size, the image.
Bytes FwcheckInput(std::string_view method, std::string_view offset, std::string_view model,
                   const char* pseudo, std::uint16_t bufferSize, const Bytes& image) {
  Bytes input;
  for (std::string_view word : {method, offset, model}) {
    Append(input, word);
    input.push_back(0);
  }
  if (pseudo != nullptr) {
    input.push_back('+');
    Append(input, pseudo);
  }
  input.push_back(0);
  input.push_back(static_cast<std::uint8_t>(bufferSize));
  input.push_back(static_cast<std::uint8_t>(bufferSize >> 8));
  input.insert(input.end(), image.begin(), image.end());
  return input;
}

void WriteFwcheckSeeds(const fs::path& root) {
  const SeedFolder seeds(root, "fwcheck_run");
  fwtest::VersionInfoImage crc(512, 0x50);
  crc.SealCrc();
  seeds.Add("crc_match", FwcheckInput("crc", "0x50", "KR38215", nullptr, 100, crc.Data()));
  fwtest::VersionInfoImage crcPseudo(256, 0x11);
  crcPseudo.SealCrc("PSEUDOSTR");
  seeds.Add("crc_pseudo", FwcheckInput("CRC", "17", "KR38215X", "PSEUDOSTR", 7, crcPseudo.Data()));
  fwtest::VersionInfoImage sum(400, 0);
  sum.SealSum();
  seeds.Add("sum_match", FwcheckInput("sum", "0", "KR38215", nullptr, 3, sum.Data()));
  fwtest::VersionInfoImage sumPseudo(256, 0x7F);
  sumPseudo.SealSum("abcde", 240);  // the block is odd-placed, its Checksum field no word
  seeds.Add("sum_pseudo", FwcheckInput("Sum", "0x7F", "KR38215", "abcde", 4095, sumPseudo.Data()));
  fwtest::VersionInfoFields wrong;
  wrong.Length = 12;
  seeds.Add("wrong_length", FwcheckInput("crc", "0x50", "KR38215", nullptr, 64, fwtest::VersionInfoImage(256, 0x50, wrong).Data()));
  seeds.Add("short_file", FwcheckInput("crc", "255", "KR", nullptr, 1, Bytes(260, 0x41)));
  seeds.Add("bad_offset", FwcheckInput("sum", "0x5O", "KR38215", "", 0, Bytes(64, 0)));
}

// Command lines that a script forms with words it does not control, in every
// place; "@c" and "@s" stand for the harness's CRC and checksum images.
void WriteFwcheckCommandLineSeeds(const fs::path& root) {
  const SeedFolder seeds(root, "fwcheck_command_line");
  const std::pair<const char*, std::vector<std::string_view>> lines[] = {
      {"extra_short_help", {"crc", "@c", "0x50", "KR38215", "-h"}},
      {"sixth_help", {"crc", "@c", "0x50", "KR38215", "x", "--help"}},
      {"sixth_version", {"sum", "@s", "0x50", "KR38215", "x", "--version"}},
      {"extra_dashes", {"crc", "@c", "0x50", "KR38215", "--"}},
      {"model_dashes", {"crc", "@c", "0x50", "--", "KR38215"}},
      {"extra_bundle", {"sum", "@s", "0x50", "KR38215", "-xtra"}},
      {"model_dash_name", {"crc", "@c", "0x50", "-VT38215"}},
      {"sixth_json", {"crc", "@c", "0x50", "KR38215", "x", "--format=json"}},
      {"json_first", {"--format=json", "crc", "@c", "0x50", "KR38215"}},
      {"format_two_words", {"--format", "text", "sum", "@s", "80", "KR38215", "--exact-model"}},
      {"dashes_first", {"--", "sum", "@s", "80", "KR38215", "--version"}},
      {"image_help", {"crc", "--help", "0x50", "KR38215"}},
      {"exact_model", {"--exact-model", "crc", "@c", "0x50", "KR38215", "--exact-model"}},
  };
  for (const auto& [name, words] : lines) {
    Bytes input;
    for (const std::string_view word : words) AppendWords(input, {word});
    seeds.Add(name, input);
  }
}

// The sealer's input: method, offset and extra string each ended by a NUL,
// the flags byte, the words of the options it asks for, the image.
Bytes FwsealInput(std::initializer_list<std::string_view> words, std::uint8_t flags,
                  std::initializer_list<std::string_view> options, const Bytes& image) {
  Bytes input;
  AppendWords(input, words);
  input.push_back(flags);
  AppendWords(input, options);
  input.insert(input.end(), image.begin(), image.end());
  return input;
}

void WriteFwsealSeeds(const fs::path& root) {
  const SeedFolder seeds(root, "fwseal_run");
  seeds.Add("crc_in_place", FwsealInput({"crc", "0x50", ""}, 0, {}, fwtest::VersionInfoImage(301, 0x50).Data()));
  seeds.Add("crc_every_option_packed",
            FwsealInput({"CRC", "17", "PSEUDOSTR"}, 1 | 2 | 4 | 8 | 16 | 32, {"VT38215", "2.0.1", "20261217", "0x5AA5C33C"},
                        fwtest::VersionInfoImage(1024, 17).Data()));
  seeds.Add("sum_odd_offset", FwsealInput({"sum", "0x7F", "abcde"}, 1 | 32, {}, fwtest::VersionInfoImage(258, 0x7F).Data()));
  seeds.Add("sum_block_is_image", FwsealInput({"sum", "0", ""}, 2, {"M"}, Bytes(33, 0xAA)));
  seeds.Add("too_short", FwsealInput({"crc", "255", ""}, 0, {}, Bytes(260, 0x41)));
  seeds.Add("text_too_long", FwsealInput({"sum", "0x50", ""}, 8, {"2026-12-17"}, Bytes(256, 0)));
}

void WriteMarkarcSeeds(const fs::path& root) {
  const SeedFolder seeds(root, "markarc_dialogue");
  const std::pair<const char*, const char*> inputs[] = {
      {"answered", "42\ny\n"},
      {"retyped", "abc\n42\nx\nn\n7\ny\n"},
      {"negative", "  -7\nY"},
      {"trailing_letters", "12abc\ny\n"},
      {"out_of_range", "2147483648\n-2147483648\ny\n"},
      {"no_answer", "5\n"},
      {"empty_lines", "\n\n\r\n9\n\nq\ny\n"},
  };
  for (const auto& [name, text] : inputs) seeds.Add(name, fwtest::ToBytes(text));
}

Bytes SectionOfThreeRecords() {
  return fwtest::BuildVersionSection({
      {"libx", "1.00.000", "Jun 11 2024 12:34:56", 123},
      {"Bcd", "2.0", "Jan  2 2024 08:00:00", std::nullopt},
      {"a_b", "0.9", "Mar  3 2023 23:59:59", 256, false},
  });
}

void WriteFirmwareSeeds(const fs::path& root) {
  const SeedFolder seeds(root, "firmware_file");
  const Bytes section = SectionOfThreeRecords();
  const Bytes plain = fwtest::BuildPlainImage(4096, fwtest::BinInfoPlace::At0, section, 2048);
  seeds.Add("plain", plain);
  seeds.Add("plain_dsp", fwtest::BuildPlainImage(4096, fwtest::BinInfoPlace::At1024ByDsp, section, 3000));
  seeds.Add("wholly_compressed", fwtest::BuildWhollyCompressedFile(fwtest::MakeImageBytes(8192, section, 5000)));
  Bytes partialImage = fwtest::MakeImageBytes(8192, section, 6000);
  seeds.Add("partially_compressed",
            fwtest::BuildPartiallyCompressedFile(partialImage, 2048, fwtest::BinInfoPlace::At1024ByDram));
  seeds.Add("huge_claim", fwtest::OneLiteralClaimingImageOf(0xFFFFFFFFu));
  seeds.Add("repeated_record", fwtest::RecordRepeatedByBackReference(1u << 16));
  seeds.Add("short_records", fwtest::PlainImageOfShortRecords(2048));
  // Past the memory budget at once.
  seeds.Add("far_back_reference", fwtest::BackReferenceFrom(1u << 30));
}

// The harness's input: three bytes of output capacity (20 bits used), one of piece size, the stream.
Bytes LzInput(std::size_t capacity, std::uint8_t pieceSize, const Bytes& stream) {
  Bytes input = {static_cast<std::uint8_t>(capacity), static_cast<std::uint8_t>(capacity >> 8),
                 static_cast<std::uint8_t>(capacity >> 16), pieceSize};
  input.insert(input.end(), stream.begin(), stream.end());
  return input;
}

void WriteLzSeeds(const fs::path& root) {
  const SeedFolder seeds(root, "lz_stream");
  const Bytes image = fwtest::MakeImageBytes(48 * 1024, SectionOfThreeRecords(), 30000);
  seeds.Add("image", LzInput(image.size(), 13, fwtest::EncodeLz(image, 0xAA)));
  seeds.Add("image_cut_short", LzInput(20000, 255, fwtest::EncodeLz(image, 0x00)));
  Bytes text;
  for (int i = 0; i < 2000; ++i) Append(text, "lib#1.0_Dec 17 2026 12:34:56_,REV");
  seeds.Add("repeats", LzInput(text.size(), 0, fwtest::EncodeLz(text, 0x5F)));
  fwtest::LzStreamWriter writer(0x01);
  writer.Byte('a').Byte('b').BackReference(40000, 2, 3, 2).Byte(0x01).BackReference(0, 1, 2, 1);
  seeds.Add("long_run", LzInput(64 * 1024, 2, writer.Stream()));
}

void WriteArchiveSeeds(const fs::path& root) {
  const SeedFolder seeds(root, "archive_scan");
  seeds.Add("unstamped", fwtest::BuildLibraryArchive().Data);
  fwtest::LibVersionRecordText stamped;
  stamped.RevisionField = fwtest::RevisionFieldBytes(258);
  seeds.Add("stamped", fwtest::BuildLibraryArchive(stamped).Data);
  seeds.Add("bare_pattern", fwtest::ToBytes(" 12:34:56_,REV------------"));
}


// The harness's input: SOURCE_DATE_EPOCH, the command line's words ("@" for
// the file) ended by an empty word, the file.
Bytes LibsurveyInput(std::string_view sourceDateEpoch, std::initializer_list<std::string_view> words,
                     const Bytes& file) {
  Bytes input;
  AppendWords(input, {sourceDateEpoch});
  AppendWords(input, words);
  input.push_back(0);
  input.insert(input.end(), file.begin(), file.end());
  return input;
}

void WriteLibsurveySeeds(const fs::path& root) {
  const SeedFolder seeds(root, "libsurvey_run");
  const Bytes plain = fwtest::BuildPlainImage(4096, fwtest::BinInfoPlace::At0, SectionOfThreeRecords(), 2048);
  const Bytes compressed =
      fwtest::BuildWhollyCompressedFile(fwtest::MakeImageBytes(8192, SectionOfThreeRecords(), 5000));
  seeds.Add("table", LibsurveyInput("", {"@"}, plain));
  seeds.Add("json", LibsurveyInput("", {"--format=json", "@"}, compressed));
  seeds.Add("csv_after", LibsurveyInput("", {"@", "--format", "csv"}, plain));
  seeds.Add("cyclonedx", LibsurveyInput("1797541480", {"--format=cyclonedx", "--", "@"}, compressed));
  seeds.Add("cyclonedx_now", LibsurveyInput("", {"--format", "cyclonedx", "@"}, plain));
  seeds.Add("bad_epoch", LibsurveyInput("17975x", {"--format=cyclonedx", "@"}, plain));
  seeds.Add("twice", LibsurveyInput("", {"--format=csv", "--format=json", "@"}, plain));
  seeds.Add("help", LibsurveyInput("", {"/?"}, {}));
  seeds.Add("long_help", LibsurveyInput("", {"--format=json", "--help", "@"}, {}));
  seeds.Add("version", LibsurveyInput("", {"@", "--version"}, {}));
  // Texts that need quoting, that are no UTF-8, a date no month has, a version too long for a bill of materials.
  const Bytes oddTexts = fwtest::BuildPlainImage(4096, fwtest::BinInfoPlace::At0,
                                                 fwtest::BuildVersionSection({
                                                     {"a,\"b\"", "1\r\n2", "Feb 30 2024 12:00:00", 7},
                                                     {"\xC3\x28", "\xFF", "Dec 17 2026 20:44:40", 1},
                                                     {"long", std::string(1100, 'v'), "Jan  1 2000 00:00:00", 2},
                                                 }),
                                                 2048);
  seeds.Add("odd_texts_csv", LibsurveyInput("", {"--format=csv", "@"}, oddTexts));
  seeds.Add("odd_texts_cyclonedx", LibsurveyInput("1", {"--format=cyclonedx", "@"}, oddTexts));
  seeds.Add("odd_texts_markdown", LibsurveyInput("", {"--format=markdown", "@", "@"}, oddTexts));
  seeds.Add("diff_markdown", LibsurveyInput("", {"--diff", "--format=markdown", "@", "@"}, compressed));
  seeds.Add("spdx", LibsurveyInput("1797541480", {"--format=spdx", "@"}, oddTexts));
  seeds.Add("spdx3_release", LibsurveyInput("1", {"--format=spdx3", "--product-name=P", "@", "@"}, plain));
  seeds.Add("cyclonedx_release", LibsurveyInput("1", {"--format=cyclonedx", "--product-name", "P", "@", "@"}, plain));
  // The file read as the component map too: the map's parser and checks fuzzed.
  const std::string_view map = R"map({"schema": "fwtools.components/1", "firmware": {"product": {"name": "P"}},
      "libraries": {"a,\"b\"": {"supplier": {"name": "S", "email": "s@x.example"}, "license": "MIT OR (ISC AND Zlib)",
                    "purl": "pkg:generic/x@1", "cpe": "cpe:2.3:a:x:y:1:*:*:*:*:*:*:*"}}})map";
  seeds.Add("map", LibsurveyInput("", {"--format=spdx3", "--components", "@", "@"}, Bytes(map.begin(), map.end())));
}

// The harness's input: the options byte, the failing archive step, the folder
// fault; the faulty archive's and folder's names, the -r text and standard
// input, each ended by a NUL; then the entries.
struct TreeRun {
  std::uint8_t Options;
  std::uint8_t ArchiveStep;
  std::uint8_t FolderFault;
  std::string_view FaultyArchive, FaultyFolder, RevisionText, StandardInput;
};

Bytes MarkarcTreeInput(const TreeRun& run, const Bytes& entries) {
  Bytes input = {run.Options, run.ArchiveStep, run.FolderFault};
  AppendWords(input, {run.FaultyArchive, run.FaultyFolder, run.RevisionText, run.StandardInput});
  input.insert(input.end(), entries.begin(), entries.end());
  return input;
}

// One entry: its kind (0 folder, 1 archive with a placeholder, 2 stamped,
// 3 with two placeholders, 4 given bytes, 5 link, 6 FIFO, 7 hard link), the
// folder or target it chooses, its name, and for kind 4 its bytes.
struct TreeEntry {
  std::uint8_t Kind;
  std::uint8_t Choice;
  std::string_view Name;
  std::string_view Content = {};
};

// Folders 1 "sub", 2 "sub/deeper", 3 "..hidden" and 4 the one with the odd
// name (a folder's choice counts the folders made before it; a link's, the
// entries made before it).
constexpr TreeEntry kTree[] = {
    {0, 0, "sub"},
    {0, 1, "deeper"},
    {1, 0, "libtop.a"},
    {1, 1, "libsub.a"},
    {3, 2, "LIBTWO.A"},
    {2, 2, "libdone.a"},
    {4, 1, "notes.txt", "build 12:34:56_,REV and more text"},
    {4, 0, "raw.a", "xx 01:02:03_,REV------------ 11:22:33_,REV------------"},
    {7, 0, "hardlink.a"},
    {5, 3, "link.a"},
    {5, 1, "linked_folder"},
    {6, 1, "pipe.a"},
    {0, 0, "..hidden"},
    {1, 3, "libskipped.a"},
    {0, 0, "-dash \xC3\xA9 name.a"},
    {1, 4, "lib in folder named .a.a"},
    {1, 2, "tab\there, back\\slash, \x1b[1mbold\nline.a"},
    {4, 1, "empty.a", ""},
};

void WriteMarkarcTreeSeeds(const fs::path& root) {
  const SeedFolder seeds(root, "markarc_tree");
  Bytes tree;
  for (const TreeEntry& entry : kTree) {
    tree.push_back(entry.Kind);
    tree.push_back(entry.Choice);
    AppendWords(tree, {entry.Name});
    if (entry.Kind == 4) AppendWords(tree, {entry.Content});
  }
  const TreeRun runs[] = {
      {0x0C, 0, 0, "", "", "42", ""},                          // -r 42 -y
      {0x4E, 0, 0, "", "", "-7", ""},                          // --verbose --revision=-7 --yes
      {0x01, 0, 0, "", "", "", ""},                            // -n
      {0x41, 3, 0, "libsub.a", "", "", ""},                    // --dry-run, a read fails
      {0x02, 0, 0, "", "", "", "abc\n+15\nx\ny\n"},           // -v, the dialogue
      {0x1E, 6, 0, "libtop.a", "", "2147483647", ""},          // after the folder; a flush fails
      {0x2E, 7, 1, "hardlink.a", "sub", "0", ""},              // "--"; a close fails; sub lists one entry
      {0x0E, 5, 2, "LIBTWO.A", "deeper", "+0099", ""},         // a short write; deeper is refused
      {0x0E, 1, 3, "libdone.a", "sub", "-2147483648", ""},     // no writing; sub is the start again
      {0x0E, 2, 0, "", "", "5", ""},                           // every lock fails
      {0x0E, 4, 0, "raw.a", "", "12x", ""},                    // not a number
      {0x05, 0, 0, "", "", "1", "1\ny\n"},                      // -n with -r
      {0x0E, 3, 0, "", "", "8", ""},                           // every read fails, none of the empty archive
      {0x81, 0, 0, "", "", "", ""},                            // -n -0
      {0x41, 0, 4, "", "deeper", "", ""},                      // --dry-run; deeper is a link when opened
      {0x0E, 0, 4, "", "sub", "3", ""},                        // sub is a link when opened
  };
  int i = 0;
  for (const TreeRun& run : runs) seeds.Add("tree_" + std::to_string(i++), MarkarcTreeInput(run, tree));
}

// The harness's input: misalignment, four bytes of starting CRC, the cut, the data.
void WriteIntegritySumsSeeds(const fs::path& root) {
  const SeedFolder seeds(root, "integrity_sums");
  for (const std::size_t length : {0u, 15u, 64u, 255u, 256u, 1000u, 4090u}) {
    Bytes input = {static_cast<std::uint8_t>(length), 0xFF, 0, 0x12, 0x80, static_cast<std::uint8_t>(length / 3)};
    for (std::size_t i = 0; i < length; ++i) input.push_back(static_cast<std::uint8_t>(i * 131 + (i >> 7)));
    seeds.Add("length_" + std::to_string(length), input);
  }
}

// The load-file readers' input: the gap fill, then the file: each format
// written by our own writers from a sealed image, sparse and whole.
void WriteLoadFileSeeds(const fs::path& root) {
  fwtest::VersionInfoImage image(600, 0x50);
  image.SealCrc();
  const Bytes& bytes = image.Data();
  const SeedFolder hex(root, "ihex_reader");
  const SeedFolder srec(root, "srec_reader");
  for (const std::uint64_t start : {0x0ull, 0x1FF00ull, 0x08000000ull}) {
    firmware::TextLayout layout;
    layout.RecordLength = start == 0 ? 16 : 32;
    layout.LineEnd = start == 0 ? "\r\n" : "\n";
    for (const bool isHex : {true, false}) {
      fwtest::CollectingSink out;
      out.bytes.push_back(0xFF);
      firmware::LoadFailure failure;
      if (isHex) {
        firmware::WriteIntelHex(bytes, start, start + 4, layout, out, failure);
      } else {
        firmware::WriteSRecord(bytes, start, start + 4, layout, out, failure);
      }
      (isHex ? hex : srec).Add("image_at_" + std::to_string(start), out.bytes);
    }
  }
  const SeedFolder elf(root, "elf_reader");
  for (const bool wide : {false, true}) {
    for (const bool big : {false, true}) {
      for (const bool sections : {false, true}) {
        Bytes file = fwtest::BuildElf({wide, big, sections, 0x08000000},
                                      {{0x08000000, 0x08000000, Bytes(bytes.begin(), bytes.begin() + 300)},
                                       {0x08000400, 0x20000000, Bytes(bytes.begin() + 300, bytes.end()), 900}},
                                      {{"fw_info", 0x08000050}});
        file.insert(file.begin(), 0);
        elf.Add(std::string(wide ? "elf64" : "elf32") + (big ? "_big" : "_little") + (sections ? "_sections" : ""),
                file);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_corpus DIR\n");
    return 2;
  }
  const fs::path root = argv[1];
  WriteFwcheckSeeds(root);
  WriteFwcheckCommandLineSeeds(root);
  WriteFwsealSeeds(root);
  WriteMarkarcSeeds(root);
  WriteFirmwareSeeds(root);
  WriteLzSeeds(root);
  WriteArchiveSeeds(root);
  WriteLibsurveySeeds(root);
  WriteMarkarcTreeSeeds(root);
  WriteIntegritySumsSeeds(root);
  WriteLoadFileSeeds(root);
  return 0;
}
