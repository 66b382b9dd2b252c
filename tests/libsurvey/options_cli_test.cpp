// The options of the built libsurvey: the listing formats, help, version, the
// mistakes, and the bill of materials' stamps.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/libsurvey/libsurvey_cli.h"
#include "tests/support/case_name.h"
#include "tests/support/command_line_texts.h"
#include "tests/support/expected_version.h"
#include "tests/support/firmware_container_builder.h"
#include "tests/support/hostile_firmware_builder.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_section_builder.h"

namespace libsurvey_test {
namespace {

using fwtest::LibRecordFields;
using fwtest::ProcessResult;
using Json = nlohmann::json;

// Stands in CommandCase::Out for text that depends on the build. PrintsAndEnds compares Out with
// it by value and then expects ExpectedVersionLine("libsurvey") instead, so the cases themselves
// hold no version number.
const std::string kVersionMark = "{VERSION}";

// kSection's CSV lines, each led by `file`.
std::string CsvRows(const std::string& file) {
  // The rows come in the order a_b, Bcd, libx, which ignores case: by plain byte value the capital
  // B would sort first. The unstamped a_b has an empty revision and "false". `file` is pasted in
  // as it stands, so a caller must pass it in its CSV form already, as "'-x.bin" for -x.bin.
  return file + ",a_b,0.9,,false,2023-03-03T23:59:59,Mar  3 2023 23:59:59\n" +
         file + ",Bcd,2.0,42,true,2024-01-02T08:00:00,Jan  2 2024 08:00:00\n" +
         file + ",libx,1.00.000,123,true,2024-06-11T12:34:56,Jun 11 2024 12:34:56\n";
}

// Kept apart from the rows because several files share one header: two files are expected as Csv()
// + CsvRows(...), and a listing without records is this line alone.
const std::string kCsvHeader = "file,name,version,revision,stamped,build_date,build_date_text\n";

// The default name is that of the file that the fixtures write most often; the other callers pass
// the path just as the listing should show it.
std::string Csv(const std::string& file = "fw.bin") { return kCsvHeader + CsvRows(file); }

// kSection as a Markdown table.
const std::string kMarkdown =
    "| Library | Revision | Version | Build date |\n"
    "|---|---|---|---|\n"
    "| a\\_b.a | unstamped | 0.9 | Mar  3 2023 23:59:59 |\n"
    "| Bcd.a | 42 | 2.0 | Jan  2 2024 08:00:00 |\n"
    "| libx.a | 123 | 1.00.000 | Jun 11 2024 12:34:56 |\n";

// The JSON error object of a file that could not be listed.
std::string JsonError(const std::string& file, const std::string& message) {
  // The result is compared byte for byte, so the two-space indent and the order of the members
  // count too. Neither argument is escaped: pass texts that JSON can hold unchanged, without
  // quotes or backslashes.
  return "{\n  \"schema\": \"fwtools.libsurvey/1\",\n  \"file\": \"" + file + "\",\n  \"error\": \"" + message +
         "\"\n}\n";
}

// The line for standard error, ended by a bare line feed. The table's own failure text on standard
// output, such as "cannot open ?\r\n", ends with a carriage return and a line feed, so the two
// cannot stand in for each other.
std::string FileFailure(const std::string& file, const std::string& message) {
  return "libsurvey: " + file + ": " + message + "\n";
}

// --- The command line -------------------------------------------------------

const std::string kHelpMark = "{HELP}";

// One run of the program and all that it must leave behind. Out and Err are each the whole stream,
// compared exactly; Err may be left out of a case, which then demands that standard error stays
// empty.
struct CommandCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string Out;  // kVersionMark and kHelpMark stand for those texts
  // In these cases 0 or 255. A run that lists some files and misses one ends with 255 as well,
  // although its Out is not empty.
  int ExitCode;
  std::string Err = {};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CommandCase. With it a failing case is reported by its name and not by a dump of the structure.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.Name; }

// `why` is the bare reason, without the program's name or a line end, so that each case below
// shows just the sentence that sets it apart.
std::string Mistake(const std::string& why) { return fwtest::MistakeLines("libsurvey", why, "\n"); }
// Goes right behind the refused word, hence the leading semicolon: an empty value reads "unknown
// format: ; the formats are ...". A new format changes this text and also belongs in the two loops
// over all seven formats, in AFailureIsTheSameMessageInEveryFormat and
// AFullDiskOrAClosedPipeEndsWithAFailure.
const std::string kFormats = "; the formats are table, json, csv, markdown, cyclonedx, spdx and spdx3";
// `value` is the word as typed, such as "64X". An unknown unit, a missing count, zero, a minus
// sign and a number that is too large share this one message, so a case tells them apart only by
// the value it quotes.
std::string SizeMistake(const std::string& value) {
  return Mistake("invalid size '" + value + "' for --max-memory: a count of bytes, or of K, M or G (KiB, MiB, GiB), "
                 "such as 512M or 2G");
}

// Run in a folder that holds fw.bin (a plain image with kSection) and -x.bin.
class LibSurveyOptions : public testing::TestWithParam<CommandCase> {};

// Each case gets a fresh folder with the same three files. The two images have equal contents, so
// their listings differ in the file name alone. map.json holds no more than its schema: it is a
// component map that names no product, which is what TwoFilesWithAMapThatNamesNoProduct needs.
TEST_P(LibSurveyOptions, PrintsAndEnds) {
  const CommandCase& c = GetParam();
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin", PlainWithSection());
  fwtest::WriteFile(dir / "-x.bin", PlainWithSection());
  fwtest::WriteFile(dir / "map.json", fwtest::ToBytes(R"({"schema": "fwtools.components/1"})"));
  // The program runs inside the folder, so the cases can name files without a path, and the
  // messages that quote those names are the same on every run.
  const ProcessResult result = Tool().Run(c.Args, InFolder(dir));
  // The full help is given to IsHelp with the usage text and its option lines, and is not held as
  // one expected text in the case. A new option has to be added to this list. The shorter answer,
  // kUsage alone, is an ordinary Out and takes the other branch.
  if (c.Out == kHelpMark) {
    EXPECT_TRUE(fwtest::IsHelp(result.Out, kUsage, {"    --format=FORMAT", "    --diff", "    --max-memory=SIZE",
                                                    "    --components=FILE", "    --supplier=NAME", "    --author=NAME",
                                                    "    --firmware-name=NAME", "    --firmware-version=TEXT",
                                                    "    --product-name=NAME", "    --product-version=TEXT",
                                                    "    --input-format=FORMAT", "    --fill=BYTE", "    --base=ADDR", "-h, --help",
                                                    "    --version"}, "\r\n"));
  } else {
    EXPECT_EQ(result.Out, c.Out == kVersionMark ? fwtest::ExpectedVersionLine("libsurvey") : c.Out);
  }
  // These are EXPECT and not ASSERT checks, so a failing case shows a wrong output, message and
  // exit code together.
  EXPECT_EQ(result.Err, c.Err);
  EXPECT_EQ(result.ExitCode, c.ExitCode);
}

// Two kinds of help are told apart. -h and --help print the full text wherever they stand among
// valid arguments, while the words ?, /h and /? beside a format print only the usage, still with
// exit code 0. The last two cases hold the same two arguments in either order: whichever comes
// first settles the run.
INSTANTIATE_TEST_SUITE_P(
    Help, LibSurveyOptions,
    testing::Values(CommandCase{"ShortHelp", {"-h"}, kHelpMark, 0}, CommandCase{"LongHelp", {"--help"}, kHelpMark, 0},
                    CommandCase{"Version", {"--version"}, kVersionMark, 0},
                    CommandCase{"HelpAfterTheFile", {"fw.bin", "--help"}, kHelpMark, 0},
                    CommandCase{"VersionWithAFormat", {"--format=json", "--version", "fw.bin"}, kVersionMark, 0},
                    CommandCase{"HelpWordWithAFormat", {"--format=json", "?"}, kUsage, 0},
                    CommandCase{"SlashHWithAFormat", {"/h", "--format=csv"}, kUsage, 0},
                    CommandCase{"SlashQuestionMarkWithAFormat", {"--format", "cyclonedx", "/?"}, kUsage, 0},
                    // The first of help, version or a mistake decides.
                    CommandCase{"HelpBeforeAMistake", {"--help", "--format=xml"}, kHelpMark, 0},
                    CommandCase{"MistakeBeforeHelp", {"--format=xml", "--help"}, "", 255,
                                Mistake("unknown format: xml" + kFormats)}),
    fwtest::CaseName());

// All of these end with 255. Most leave standard output empty; kUsage goes there for two files in
// a table, for "?" beside a file, which then counts as a second file, and for "--" alone. Two
// values sit just past a limit: 1025 characters where 1024 are allowed, and 8589934593G, which is
// (2^33 + 1) * 2^30 bytes, or 2^63 + 2^30.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, LibSurveyOptions,
    testing::Values(
        CommandCase{"FormatAlone", {"--format=csv"}, "", 255, Mistake("no file given")},
        CommandCase{"TwoFilesInATable", {"--format=table", "fw.bin", "fw.bin"}, kUsage, 255,
                    Mistake("the table lists one file; --format=json or --format=csv lists several")},
        CommandCase{"TwoFilesInABillOfMaterials", {"--format=cyclonedx", "fw.bin", "fw.bin"}, "", 255,
                    Mistake("--format=cyclonedx describes one file, or with --product-name a release of several")},
        // A map may name the product; this one does not.
        CommandCase{"TwoFilesWithAMapThatNamesNoProduct",
                    {"--format=spdx3", "--components=map.json", "fw.bin", "fw.bin"}, "", 255,
                    Mistake("--format=spdx3 describes one file, or with --product-name a release of several")},
        CommandCase{"FirmwareNameOfARelease",
                    {"--format=spdx", "--product-name=P", "--firmware-name=x", "fw.bin", "fw.bin"}, "", 255,
                    Mistake("option --firmware-name describes one image; of several, each has its file's name")},
        CommandCase{"ProductVersionWithoutAProduct", {"--format=spdx", "--product-version=1", "fw.bin"}, "", 255,
                    Mistake("option --product-version needs --product-name")},
        CommandCase{"ComponentsInAListing", {"--format=markdown", "--components=m.json", "fw.bin"}, "", 255,
                    Mistake("option --components needs --format=cyclonedx, spdx or spdx3")},
        CommandCase{"ProductInATable", {"--product-name=P", "fw.bin"}, "", 255,
                    Mistake("option --product-name needs --format=cyclonedx, spdx or spdx3")},
        CommandCase{"ComponentsGivenTwice", {"--format=spdx", "--components=a", "--components=b", "fw.bin"}, "", 255,
                    Mistake("option --components is given twice")},
        CommandCase{"DiffAsSpdx", {"--diff", "--format=spdx", "fw.bin", "fw.bin"}, "", 255,
                    Mistake("option --diff does not go with --format=spdx")},
        CommandCase{"DiffOfOneFile", {"--diff", "fw.bin"}, "", 255, Mistake("option --diff needs two files, OLD and NEW")},
        CommandCase{"DiffOfThreeFiles", {"--diff", "fw.bin", "fw.bin", "fw.bin"}, "", 255,
                    Mistake("option --diff needs two files, OLD and NEW")},
        CommandCase{"DiffAsABillOfMaterials", {"--diff", "--format=cyclonedx", "fw.bin", "fw.bin"}, "", 255,
                    Mistake("option --diff does not go with --format=cyclonedx")},
        CommandCase{"DiffGivenTwice", {"--diff", "--diff", "fw.bin", "fw.bin"}, "", 255,
                    Mistake("option --diff is given twice")},
        CommandCase{"SupplierWithoutABillOfMaterials", {"--supplier=ACME", "--format=json", "fw.bin"}, "", 255,
                    Mistake("option --supplier needs --format=cyclonedx, spdx or spdx3")},
        CommandCase{"FirmwareNameInATable", {"--firmware-name", "x", "fw.bin"}, "", 255,
                    Mistake("option --firmware-name needs --format=cyclonedx, spdx or spdx3")},
        CommandCase{"AuthorGivenTwice", {"--format=cyclonedx", "--author=a", "--author=b", "fw.bin"}, "", 255,
                    Mistake("option --author is given twice")},
        CommandCase{"EmptySupplier", {"--format=cyclonedx", "--supplier=", "fw.bin"}, "", 255,
                    Mistake("option --supplier needs a value")},
        CommandCase{"FirmwareVersionTooLong", {"--format=cyclonedx", "--firmware-version=" + std::string(1025, 'v'), "fw.bin"},
                    "", 255, Mistake("option --firmware-version is longer than the 1024 characters that CycloneDX allows")},
        CommandCase{"HelpWordAndAFile", {"?", "fw.bin"}, kUsage, 255,
                    Mistake("the table lists one file; --format=json or --format=csv lists several")},
        CommandCase{"DashesAlone", {"--"}, kUsage, 255, Mistake("no file given")},
        CommandCase{"UnknownOption", {"-x", "fw.bin"}, "", 255, Mistake("unknown option: -x")},
        CommandCase{"CapitalH", {"-H"}, "", 255, Mistake("unknown option: -H")},
        CommandCase{"OptionInCapitals", {"--Format=json", "fw.bin"}, "", 255, Mistake("unknown option: --Format")},
        CommandCase{"ShortenedOption", {"--form=json", "fw.bin"}, "", 255, Mistake("unknown option: --form")},
        CommandCase{"UnknownFormat", {"--format=xml", "fw.bin"}, "", 255, Mistake("unknown format: xml" + kFormats)},
        CommandCase{"FormatInCapitals", {"--format=JSON", "fw.bin"}, "", 255,
                    Mistake("unknown format: JSON" + kFormats)},
        CommandCase{"EmptyFormat", {"--format=", "fw.bin"}, "", 255, Mistake("unknown format: " + kFormats)},
        CommandCase{"FileTakenAsTheFormat", {"--format", "fw.bin"}, "", 255,
                    Mistake("unknown format: fw.bin" + kFormats)},
        // The word after --format is its value, whatever it begins with.
        CommandCase{"OptionTakenAsTheFormat", {"--format", "--help", "fw.bin"}, "", 255,
                    Mistake("unknown format: --help" + kFormats)},
        CommandCase{"FormatMissing", {"fw.bin", "--format"}, "", 255, Mistake("option --format needs a value")},
        CommandCase{"FormatGivenTwice", {"--format=csv", "--format=csv", "fw.bin"}, "", 255,
                    Mistake("option --format is given twice")},
        CommandCase{"VersionGivenAValue", {"--version=2"}, "", 255, Mistake("option --version takes no value")},
        CommandCase{"MaxMemoryOfNoUnit", {"--max-memory=64X", "fw.bin"}, "", 255, SizeMistake("64X")},
        CommandCase{"MaxMemoryOfAnSIUnit", {"--max-memory=64MB", "fw.bin"}, "", 255, SizeMistake("64MB")},
        CommandCase{"MaxMemoryOfNothing", {"--max-memory=0", "fw.bin"}, "", 255, SizeMistake("0")},
        CommandCase{"MaxMemoryWithoutACount", {"--max-memory=M", "fw.bin"}, "", 255, SizeMistake("M")},
        CommandCase{"MaxMemoryNegative", {"--max-memory", "-1", "fw.bin"}, "", 255, SizeMistake("-1")},
        CommandCase{"MaxMemoryPast2To63", {"--max-memory=8589934593G", "fw.bin"}, "", 255,
                    SizeMistake("8589934593G")},
        CommandCase{"MaxMemoryGivenTwice", {"--max-memory=1G", "--max-memory=2G", "fw.bin"}, "", 255,
                    Mistake("option --max-memory is given twice")}),
    fwtest::CaseName());

// For this small image a budget of 64k (65536 bytes) is enough and 100 bytes is not. Files are
// taken in the order given, and each one that cannot be opened adds its own line to standard
// error, so none.bin given twice is reported twice. In the table such a failure is also told on
// standard output; CSV and Markdown leave it out there, and JSON writes its error object.
INSTANTIATE_TEST_SUITE_P(
    Files, LibSurveyOptions,
    testing::Values(
        CommandCase{"TableByDefault", {"fw.bin"}, kTable, 0},
        CommandCase{"TableAsked", {"--format=table", "fw.bin"}, kTable, 0},
        // Every form of a size; a budget that the file needs no more than.
        CommandCase{"MaxMemoryInBytes", {"--max-memory=134217728", "fw.bin"}, kTable, 0},
        CommandCase{"MaxMemoryInKiB", {"--max-memory", "64k", "fw.bin"}, kTable, 0},
        CommandCase{"MaxMemoryInMiB", {"--max-memory=100MiB", "--format=csv", "fw.bin"}, Csv(), 0},
        CommandCase{"MaxMemoryInGiB", {"fw.bin", "--max-memory=1GiB"}, kTable, 0},
        CommandCase{"MaxMemoryInG", {"--max-memory=2g", "fw.bin"}, kTable, 0},
        // Past the budget nothing goes to standard output, in the table too.
        CommandCase{"MaxMemoryTooSmallForTheSection", {"--max-memory=100", "fw.bin"}, "", 255,
                    "libsurvey: fw.bin: holding the version section needs at least 1 MiB of memory, more than the "
                    "budget of 100 bytes; --max-memory=SIZE raises it\n"},
        CommandCase{"FormatAfterTheFile", {"fw.bin", "--format=csv"}, Csv(), 0},
        CommandCase{"FormatAsTwoArguments", {"--format", "csv", "fw.bin"}, Csv(), 0},
        // A field that begins with '-' is kept from being run as a formula.
        CommandCase{"DashFileAfterDashes", {"--format=csv", "--", "-x.bin"}, Csv("'-x.bin"), 0},
        CommandCase{"TwoFilesInCsv", {"--format=csv", "--", "fw.bin", "-x.bin"}, Csv() + CsvRows("'-x.bin"), 0},
        CommandCase{"Markdown", {"--format=markdown", "fw.bin"}, kMarkdown, 0},
        // A section for each file listed; none for one that cannot be.
        CommandCase{"MarkdownOfSeveralFiles", {"--format=markdown", "--", "fw.bin", "none.bin", "-x.bin"},
                    "## fw.bin\n\n" + kMarkdown + "\n## -x.bin\n\n" + kMarkdown, 255,
                    FileFailure("none.bin", "No such file or directory")},
        // The files that can be listed are; the run fails all the same.
        CommandCase{"AMissingFileAmongOthers", {"--format=csv", "none.bin", "fw.bin"}, Csv(), 255,
                    FileFailure("none.bin", "No such file or directory")},
        CommandCase{"EveryFileMissingInCsv", {"--format=csv", "none.bin", "none.bin"}, "", 255,
                    FileFailure("none.bin", "No such file or directory") +
                        FileFailure("none.bin", "No such file or directory")},
        CommandCase{"DashFileWithoutDashes", {"-x.bin"}, "", 255, Mistake("unknown option: -x")},
        // No option is a digit, so '-' and a digit begin a file's name.
        CommandCase{"NegativeNumberIsAFile", {"-1.bin"}, "cannot open -1.bin\r\n", 255,
                    "libsurvey: -1.bin: No such file or directory\n"},
        CommandCase{"HelpWordAfterDashes", {"--", "?"}, "cannot open ?\r\n", 255,
                    "libsurvey: ?: No such file or directory\n"},
        CommandCase{"OptionWordAfterDashes", {"--", "--help"}, "cannot open --help\r\n", 255,
                    "libsurvey: --help: No such file or directory\n"},
        CommandCase{"DashAloneIsAFile", {"--format=json", "-"}, JsonError("-", "No such file or directory"),
                    255, FileFailure("-", "No such file or directory")},
        CommandCase{"MissingFileInABillOfMaterials", {"--format=cyclonedx", "none.bin"}, "", 255,
                    FileFailure("none.bin", "No such file or directory")}),
    fwtest::CaseName());


// --- The component map ------------------------------------------------------

// What a document says of one component, as far as its format can say it.
struct ComponentFacts {
  // The three readers below also put "no such component" or "no such package" here when the name
  // is not found. That matches no expected supplier, so a lost component fails the comparison even
  // where all the expected fields are empty.
  std::string Supplier = {};
  std::string Email = {};
  std::string Url = {};  // not in SPDX 2.3, which names a supplier's e-mail alone
  std::string License = {};
  std::string Purl = {};
  std::string Cpe = {};
  std::string Homepage = {};
  std::string Description = {};
  // The comparison covers every member, including one added later, but a new member must also be
  // filled in by the three readers and printed by PrintTo. The map cases set the members by
  // position, so adding one anywhere but at the end shifts their values.
  bool operator==(const ComponentFacts&) const = default;
};

// Prints the members in the order of their declaration, so the text of a failed comparison can be
// held against the braces of a MapCase.
void PrintTo(const ComponentFacts& f, std::ostream* os) {
  *os << "{" << f.Supplier << ", " << f.Email << ", " << f.Url << ", " << f.License << ", " << f.Purl << ", " << f.Cpe
      << ", " << f.Homepage << ", " << f.Description << "}";
}

// An absent path gives an empty text, the same as an unset member of ComponentFacts. The check has
// to come first because at() throws for a path that is not there. "/licenses/0/expression" on a
// component without licences, for example, gives "". A value that is present but is no string
// still throws, and so fails the test.
std::string TextAt(const Json& object, const Json::json_pointer& pointer) {
  return object.contains(pointer) ? object.at(pointer).get<std::string>() : "";
}

// The first component of that name, at any depth.
const Json* FindCdxComponent(const Json& components, const std::string& name) {
  // The result points into `components` and is good only while the caller keeps that JSON value
  // alive and unchanged.
  for (const Json& component : components) {
    if (component.at("name") == name) return &component;
    // A component's own parts are searched before its next sibling, so the first match is the
    // first in the order of the document's text.
    if (component.contains("components")) {
      if (const Json* found = FindCdxComponent(component.at("components"), name)) return found;
    }
  }
  // Also reached for an empty list; the callers have to test for null.
  return nullptr;
}

// The top component lies under metadata and not in the list of components, so two places are
// searched, the top one first. For a map that names a product this is how both "Acme Player" and
// the image fw.bin are found by name.
ComponentFacts FactsInCycloneDx(const Json& bom, const std::string& name) {
  // Wrapped into an array so that the one recursive search serves here too. The array holds a
  // copy, and `found` may point into it, so `top` has to live until the texts have been read.
  const Json top = Json::array({bom.at("metadata").at("component")});
  const Json* found = FindCdxComponent(top, name);
  if (found == nullptr) found = FindCdxComponent(bom.at("components"), name);
  if (found == nullptr) return {.Supplier = "no such component"};
  const Json& c = *found;
  // The values stand in the order of ComponentFacts's members. Of each list only the first entry
  // is read, and the homepage is expected as the first external reference: a different reference
  // written ahead of it would be taken for the homepage.
  return {TextAt(c, "/supplier/name"_json_pointer), TextAt(c, "/supplier/contact/0/email"_json_pointer),
          TextAt(c, "/supplier/url/0"_json_pointer),  TextAt(c, "/licenses/0/expression"_json_pointer),
          TextAt(c, "/purl"_json_pointer),            TextAt(c, "/cpe"_json_pointer),
          TextAt(c, "/externalReferences/0/url"_json_pointer), TextAt(c, "/description"_json_pointer)};
}

ComponentFacts FactsInSpdx(const Json& spdx, const std::string& name) {
  for (const Json& p : spdx.at("packages")) {
    if (p.at("name") != name) continue;
    ComponentFacts facts;
    // "Organization: NAME (EMAIL)" or NOASSERTION
    std::string supplier = p.at("supplier");
    if (supplier != "NOASSERTION") {
      supplier = supplier.substr(std::string("Organization: ").size());
      // The last opening bracket is looked for, so a name that has brackets itself stays whole in
      // front of the address.
      const std::size_t open = supplier.rfind(" (");
      // Without an address `open` is npos, and substr(0, npos) is the whole remaining text.
      facts.Supplier = supplier.substr(0, open);
      if (open != std::string::npos) facts.Email = supplier.substr(open + 2, supplier.size() - open - 3);
    }
    // Left empty for NOASSERTION, as the other formats give no licence at all in that case.
    if (p.at("licenseDeclared") != "NOASSERTION") facts.License = p.at("licenseDeclared");
    // A package without references has no such member, and the default makes the loop run zero
    // times. Each type other than "purl" is stored as the CPE, so a third type of reference would
    // need a branch of its own.
    for (const Json& ref : p.value("externalRefs", Json::array())) {
      (ref.at("referenceType") == "purl" ? facts.Purl : facts.Cpe) = ref.at("referenceLocator");
    }
    // Both are optional members; value() gives the empty text when one is missing, where at()
    // would throw.
    facts.Homepage = p.value("homepage", "");
    facts.Description = p.value("description", "");
    return facts;
  }
  return {.Supplier = "no such package"};
}

ComponentFacts FactsInSpdx3(const Json& spdx, const std::string& name) {
  std::map<std::string, Json> nodes;
  for (const Json& node : spdx.at("@graph")) {
    if (node.contains("spdxId")) nodes[node.at("spdxId")] = node;
  }
  // The map is ordered by id and not by place in the document, so of two packages with the same
  // name the one with the smaller id would be described.
  for (const auto& [id, p] : nodes) {
    if (p.at("type") != "software_Package" || p.at("name") != name) continue;
    ComponentFacts facts;
    // Gives the identifier of the first entry of that type, or an empty text when there is none.
    // It serves both the supplier, for its e-mail address and URL, and the package, for its CPE.
    const auto identifier = [](const Json& node, const char* type) {
      for (const Json& i : node.value("externalIdentifier", Json::array())) {
        if (i.at("externalIdentifierType") == type) return i.at("identifier").get<std::string>();
      }
      return std::string();
    };
    // The package holds just the id of its supplier. nodes.at throws when no node has that id, so
    // a reference that leads nowhere fails the test and does not pass as an empty supplier.
    if (p.contains("suppliedBy")) {
      const Json& supplier = nodes.at(p.at("suppliedBy"));
      facts.Supplier = supplier.at("name");
      facts.Email = identifier(supplier, "email");
      // The supplier's web address is written as an identifier of type urlScheme, beside the one
      // of type email.
      facts.Url = identifier(supplier, "urlScheme");
    }
    // The package does not name its licence; a relationship that starts at the package does. So
    // all nodes are searched for the one whose `from` is this package's id.
    for (const auto& [relationshipId, r] : nodes) {
      // The type is tested first because nodes of other kinds need not have `from` or
      // `relationshipType`, and at() would throw on them.
      if (r.at("type") == "Relationship" && r.at("from") == id && r.at("relationshipType") == "hasDeclaredLicense") {
        // `to` is a list even for a single target; its first entry is the id of the node that
        // holds the licence expression.
        facts.License = nodes.at(r.at("to")[0]).at("simplelicensing_licenseExpression");
      }
    }
    facts.Purl = p.value("software_packageUrl", "");
    facts.Cpe = identifier(p, "cpe23");
    facts.Homepage = p.value("software_homePage", "");
    facts.Description = p.value("description", "");
    return facts;
  }
  return {.Supplier = "no such package"};
}

// A map and what all three bill of materials formats must make of it. The message and the exit
// code are the same whichever format is asked for, so each is given once.
struct MapCase {
  const char* Name;
  const char* Map;  // a file of tests/libsurvey/component_maps, copied to components.json; null: none
  std::string Err;
  int ExitCode;
  // Empty for a map that is refused, since no document is then written. A component listed here
  // with empty facts must still exist in the document, because the readers mark a missing one in
  // Supplier.
  std::vector<std::pair<std::string, ComponentFacts>> Components = {};  // what every document says of these
  // The product's name when the map gives one, as "Acme Player"; otherwise the image's file name.
  std::string Top = {};  // the name of the top component
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.Name; }

class ComponentMapCases : public testing::TestWithParam<MapCase> {};

// The map's every field reaches every format; what it does not name keeps
// the defaults and is named on standard error; a map that is wrong is named
// with its place, and no document is written.
TEST_P(ComponentMapCases, GiveEveryFormatWhatTheMakerKnows) {
  const MapCase& c = GetParam();
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin", PlainWithSection());
  // With a null Map the folder has no components.json, though the command line still names it:
  // that is the NoSuchFile case.
  if (c.Map != nullptr) {
    // Each map gets the same name in the test's folder, so the expected messages can all begin
    // with components.json whatever the source file is called.
    fwtest::WriteFile(dir / "components.json",
                      fwtest::ReadFile(std::filesystem::path(LIBSURVEY_COMPONENT_MAPS_DIR) / c.Map));
  }
  // These are the three formats that take --components; the others refuse the option, as the
  // Mistakes cases show.
  for (const std::string format : {"cyclonedx", "spdx", "spdx3"}) {
    SCOPED_TRACE(format);
    const ProcessResult result =
        Tool().Run({"--format=" + format, "--components=components.json", "fw.bin"}, InFolder(dir));
    EXPECT_EQ(result.Err, c.Err);
    // Checked with ASSERT because after an unexpected failure there would be no document to parse.
    ASSERT_EQ(result.ExitCode, c.ExitCode);
    // A refused map must leave standard output empty in this format too; the loop then goes on to
    // the next format.
    if (c.ExitCode != 0) {
      EXPECT_EQ(result.Out, "");
      continue;
    }
    const Json document = Json::parse(result.Out);
    for (const auto& [name, expected] : c.Components) {
      SCOPED_TRACE(name);
      if (format == "cyclonedx") {
        EXPECT_EQ(FactsInCycloneDx(document, name), expected);
      } else if (format == "spdx") {
        ComponentFacts withoutUrl = expected;
        withoutUrl.Url.clear();
        EXPECT_EQ(FactsInSpdx(document, name), withoutUrl);
      } else {
        EXPECT_EQ(FactsInSpdx3(document, name), expected);
      }
    }
    const Json::json_pointer top(format == "cyclonedx" ? "/metadata/component/name"
                                 : format == "spdx"    ? "/name"
                                                       : "/@graph/3/name");
    EXPECT_EQ(document.at(top), c.Top);
  }
}

// `where` is the place in the map as two numbers, such as "3:42". `why` mostly begins with the
// path of the member concerned, as in "libraries/Bcd/license: ...".
std::string MapFailure(const std::string& where, const std::string& why) {
  return "libsurvey: components.json:" + where + ": " + why + "\n";
}

// Entries and libraries that do not match are only warned about: the exit code stays 0 and the
// documents are written. Libraries without an entry come first, under the image's name, then
// entries without a library, under the map's name. A map with a mistake in it ends the run with
// 255 and one message, so those cases give neither components nor a top name.
INSTANTIATE_TEST_SUITE_P(
    Maps, ComponentMapCases,
    testing::Values(
        // The versioned key wins; a_b is named by no key, gone and libx by no library.
        MapCase{"EveryField", "valid-every-field.json",
                "libsurvey: fw.bin: library a_b is not in the component map\n"
                "libsurvey: components.json: entry gone of the component map matches no library\n"
                "libsurvey: components.json: entry libx of the component map matches no library\n",
                0,
                {{"Bcd", {"Bcd Ltd", "security@bcd.example", "https://bcd.example", "Apache-2.0 OR MIT",
                          "pkg:github/bcd/bcd@2.0", "cpe:2.3:a:bcd:bcd:2.0:*:*:*:*:*:*:*", "https://bcd.example/bcd",
                          "Binary-coded decimals"}},
                 {"libx", {"", "", "", "MIT", "pkg:generic/libx@1.00.000"}},
                 {"a_b", {"", "", "", "", "pkg:generic/a_b@0.9"}},
                 {"fw.bin", {"Acme Devices", "sbom@acme.example", "https://acme.example", "LicenseRef-Acme-Proprietary",
                             "pkg:generic/acme/player@2.0", "cpe:2.3:o:acme:player_firmware:2.0:*:*:*:*:*:*:*",
                             "https://acme.example/player", "Player firmware"}},
                 {"Acme Player", {"Acme Devices", "sbom@acme.example", "https://acme.example",
                                  "LicenseRef-Acme-Proprietary", "", "", "https://acme.example/player",
                                  "Player firmware"}}},
                "Acme Player"},
        MapCase{"NoField", "valid-none.json",
                "libsurvey: fw.bin: library a_b is not in the component map\n"
                "libsurvey: fw.bin: library Bcd is not in the component map\n"
                "libsurvey: fw.bin: library libx is not in the component map\n",
                0,
                {{"Bcd", {"", "", "", "", "pkg:generic/Bcd@2.0"}}, {"fw.bin", {}}},
                "fw.bin"},
        MapCase{"NoSuchFile", nullptr, "libsurvey: components.json: No such file or directory\n", 255},
        MapCase{"NotJson", "invalid-not-json.json",
                MapFailure("3:42", "not JSON: syntax error while parsing object key - unexpected '}'; expected string "
                                   "literal"),
                255},
        MapCase{"NotAnObject", "invalid-not-an-object.json", MapFailure("1:1", "a component map is a JSON object"),
                255},
        MapCase{"AnotherSchema", "invalid-schema-version.json",
                MapFailure("1:12", "schema: is not \"fwtools.components/1\""), 255},
        MapCase{"UnknownMember", "invalid-unknown-member.json",
                MapFailure("4:13", "libraries/Bcd/licence: unknown member; the members here are supplier, license, "
                                   "purl, cpe, homepage and description"),
                255},
        MapCase{"SupplierWithoutAName", "invalid-supplier-without-name.json",
                MapFailure("3:38", "libraries/libx/supplier: a supplier needs a name"), 255},
        MapCase{"NoEmailAddress", "invalid-email.json",
                MapFailure("3:66", "libraries/Bcd/supplier/email: is not an e-mail address"), 255},
        MapCase{"NoCpe", "invalid-cpe.json",
                MapFailure("3:23", "firmware/cpe: is not a CPE 2.3 name (cpe:2.3:PART:VENDOR:...)"), 255},
        MapCase{"BadLicenceExpression", "refused-license.json",
                MapFailure("4:24", "libraries/Bcd/license: is not an SPDX licence expression: unexpected \"OR\" "
                                   "where a licence should be"),
                255},
        MapCase{"KeyGivenTwice", "refused-key-twice.json", MapFailure("5:5", "member \"Bcd\" is given twice"), 255}),
    fwtest::CaseName());

// --- Comparing two images ----------------------------------------------------

// Against fw.bin's kSection: a_b removed, Bcd with another version and
// revision, libx the same, codec added (unstamped).
const Bytes kNewSection = fwtest::BuildVersionSection({
    LibRecordFields{"Bcd", "2.1", "Jan  2 2024 08:00:00", 43},
    LibRecordFields{"libx", "1.00.000", "Jun 11 2024 12:34:56", 123},
    LibRecordFields{"codec", "1.2", "Jan  2 2027 10:00:00", std::nullopt},
});

// One comparison of two images; as in CommandCase the two output texts are whole streams, and Err
// is empty unless a case sets it.
struct DiffCase {
  const char* Name;
  // Run where fw.bin, same.bin (compressed), new.bin and records.bin (4 Mi
  // records "a", held in 32 MiB) are.
  std::vector<std::string> Args;
  std::string Out;
  // 0 when the libraries are the same, 1 when at least one was added, removed or changed, 255 when
  // the comparison could not be made.
  int ExitCode;
  std::string Err = {};
};

void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.Name; }

class LibSurveyDiff : public testing::TestWithParam<DiffCase> {};

// same.bin holds the libraries of fw.bin in a compressed image, so its bytes differ while the
// comparison must find nothing. records.bin is there for its size: 16u << 20 is 16777216, four for
// each of its 4194304 records, enough to make the memory budget matter.
TEST_P(LibSurveyDiff, ListsWhatChangedAndEndsLikeDiff) {
  const DiffCase& c = GetParam();
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin", PlainWithSection());
  fwtest::WriteFile(dir / "same.bin", WhollyCompressedWithSection());
  fwtest::WriteFile(dir / "new.bin", Partial(kNewSection));
  fwtest::WriteFile(dir / "records.bin", fwtest::RecordRepeatedByBackReference(16u << 20));
  const ProcessResult result = Tool().Run(c.Args, InFolder(dir));
  EXPECT_EQ(result.Out, c.Out);
  EXPECT_EQ(result.Err, c.Err);
  EXPECT_EQ(result.ExitCode, c.ExitCode);
}

const std::string kDiffCsvHeader =
    "change,name,fields,old_version,old_revision,old_stamped,old_build_date,old_build_date_text,new_version,"
    "new_revision,new_stamped,new_build_date,new_build_date_text\n";

// A library that stayed the same is only counted, never listed. In CSV an added or removed library
// leaves the five columns of the other side empty, and "fields" names what differs only for a
// changed one. In the budget cases the two images take 2 * 32 = 64 MiB of the 129 MiB needed, so
// 130M is enough and 100M is not. When both images are missing, standard error names both and the
// JSON error object just the old one.
INSTANTIATE_TEST_SUITE_P(
    Diff, LibSurveyDiff,
    testing::Values(
        DiffCase{"SameLibrariesInAnotherForm", {"--diff", "fw.bin", "same.bin"},
                 "--- fw.bin\n+++ same.bin\n0 added, 0 removed, 0 changed, 3 unchanged\n", 0},
        DiffCase{"Table", {"--diff", "fw.bin", "new.bin"},
                 "--- fw.bin\n+++ new.bin\n"
                 "- a_b.a                                version 0.9, unstamped, built Mar  3 2023 23:59:59\n"
                 "~ Bcd.a                                version 2.0 -> 2.1, revision 42 -> 43\n"
                 "+ codec.a                              version 1.2, unstamped, built Jan  2 2027 10:00:00\n"
                 "1 added, 1 removed, 1 changed, 1 unchanged\n",
                 1},
        DiffCase{"Csv", {"--diff", "--format=csv", "fw.bin", "new.bin"},
                 kDiffCsvHeader +
                     "removed,a_b,,0.9,,false,2023-03-03T23:59:59,Mar  3 2023 23:59:59,,,,,\n"
                     "changed,Bcd,version revision,2.0,42,true,2024-01-02T08:00:00,Jan  2 2024 08:00:00,2.1,43,true,"
                     "2024-01-02T08:00:00,Jan  2 2024 08:00:00\n"
                     "added,codec,,,,,,,1.2,,false,2027-01-02T10:00:00,Jan  2 2027 10:00:00\n",
                 1},
        DiffCase{"CsvOfTheSame", {"fw.bin", "--format=csv", "same.bin", "--diff"}, kDiffCsvHeader, 0},
        DiffCase{"Markdown", {"--diff", "--format=markdown", "fw.bin", "new.bin"},
                 "## Libraries: fw.bin \xE2\x86\x92 new.bin\n\n"
                 "| Change | Library | Revision | Version | Build date |\n"
                 "|---|---|---|---|---|\n"
                 "| removed | a\\_b.a | unstamped | 0.9 | Mar  3 2023 23:59:59 |\n"
                 "| changed | Bcd.a | 42 \xE2\x86\x92 43 | 2.0 \xE2\x86\x92 2.1 | Jan  2 2024 08:00:00 |\n"
                 "| added | codec.a | unstamped | 1.2 | Jan  2 2027 10:00:00 |\n"
                 "\n"
                 "1 added, 1 removed, 1 changed, 1 unchanged\n",
                 1},
        DiffCase{"MarkdownOfTheSame", {"--diff", "--format=markdown", "fw.bin", "same.bin"},
                 "## Libraries: fw.bin \xE2\x86\x92 same.bin\n\n0 added, 0 removed, 0 changed, 3 unchanged\n", 0},
        DiffCase{"MissingOldImage", {"--diff", "none.bin", "new.bin"}, "", 255,
                 "libsurvey: none.bin: No such file or directory\n"},
        // Both images and the order of their names share one budget.
        DiffCase{"OrderWithinTheBudget", {"--diff", "--max-memory=130M", "records.bin", "records.bin"},
                 "--- records.bin\n+++ records.bin\n0 added, 0 removed, 0 changed, 4194304 unchanged\n", 0},
        DiffCase{"OrderPastTheBudget", {"--diff", "--max-memory=100M", "records.bin", "records.bin"}, "", 255,
                 "libsurvey: comparing the libraries needs at least 129 MiB of memory, more than the budget of 100 "
                 "MiB; --max-memory=SIZE raises it\n"},
        // The first image past the budget ends the run before the second is read.
        DiffCase{"OldImagePastTheBudget", {"--diff", "--format=json", "--max-memory=100", "fw.bin", "none.bin"}, "",
                 255,
                 "libsurvey: fw.bin: holding the version section needs at least 1 MiB of memory, more than the "
                 "budget of 100 bytes; --max-memory=SIZE raises it\n"},
        DiffCase{"JsonOfBothMissing", {"--diff", "--format=json", "none.bin", "gone.bin"},
                 "{\n  \"schema\": \"fwtools.libsurvey.diff/1\",\n  \"file\": \"none.bin\",\n  \"error\": \"No such "
                 "file or directory\"\n}\n",
                 255,
                 "libsurvey: none.bin: No such file or directory\n"
                 "libsurvey: gone.bin: No such file or directory\n"}),
    fwtest::CaseName());

// A plain TEST with the name of the parameterized suite: the cases above are registered as
// Diff/LibSurveyDiff, with the prefix of their instantiation, so the two do not share a suite.
TEST(LibSurveyDiff, JsonNamesBothImagesAndEachChange) {
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin", PlainWithSection());
  fwtest::WriteFile(dir / "new.bin", Partial(kNewSection));
  const ProcessResult result = Tool().Run({"--diff", "--format=json", "fw.bin", "new.bin"}, InFolder(dir));
  // 1 means that differences were found, not that the run failed, so a complete document is
  // expected here.
  ASSERT_EQ(result.ExitCode, 1);
  const Json diff = Json::parse(result.Out);
  EXPECT_EQ(diff.at("schema"), "fwtools.libsurvey.diff/1");
  EXPECT_EQ(diff.at("old").at("file"), "fw.bin");
  // The digest is that of the image file as it was written, not of the version section inside it.
  EXPECT_EQ(diff.at("new").at("sha256"), Sha256Hex(Partial(kNewSection)));
  EXPECT_EQ(diff.at("new").at("compressed"), true);
  const Json& changes = diff.at("changes");
  // The three are a_b, Bcd and codec; libx is the same in both images and shows up only in the
  // summary's "unchanged".
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].at("change"), "removed");
  // The side on which a library does not exist is present as null, not left out; at() would throw
  // if it were missing.
  EXPECT_TRUE(changes[0].at("new").is_null());
  EXPECT_EQ(changes[1].at("change"), "changed");
  // Only the fields that differ are named. The build date of Bcd is equal in both sections and so
  // does not appear.
  EXPECT_EQ(changes[1].at("fields"), Json::array({"version", "revision"}));
  EXPECT_EQ(changes[1].at("old").at("revision"), 42);
  EXPECT_EQ(changes[1].at("new").at("version"), "2.1");
  EXPECT_EQ(changes[2].at("change"), "added");
  EXPECT_EQ(changes[2].at("new").at("stamped"), false);
  // Compared as parsed values, so the order of the members does not matter, but a further member
  // in the summary would fail the test.
  EXPECT_EQ(diff.at("summary"), Json::parse(R"({"added": 1, "removed": 1, "changed": 1, "unchanged": 1})"));
}

// --- Each format of each file form -------------------------------------------

struct FormCase {
  // Becomes a part of the test's name through fwtest::CaseName.
  const char* Name;
  Bytes File;
  // True for a partly compressed image as well. It decides about the table's notice, the
  // "compressed" flag and the archive property.
  bool Compressed;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.Name; }

class EachForm : public testing::TestWithParam<FormCase> {
 protected:
  // Writes the parameter's image to a subfolder and lists it there in the given format. The
  // subfolder matters: the table formats and JSON are expected to repeat the path as given, while
  // a bill of materials names only fw.bin. `env` adds variables for this run.
  ProcessResult List(const std::string& format, std::vector<std::pair<std::string, std::string>> env = {}) {
    std::filesystem::create_directories(dir_ / "sub");
    fwtest::WriteFile(dir_ / "sub/fw.bin", GetParam().File);
    // The path goes through PathArgument here, and the tests that expect it in the output call the
    // same function, so both sides have the same spelling.
    return Tool().Run({"--format=" + format, Tool().PathArgument("sub/fw.bin")}, InFolder(dir_, std::move(env)));
  }
  // GoogleTest makes a new fixture object for each test, so no two of these tests share a folder.
  fwtest::TempDir dir_;
};

// Compression changes nothing in the table itself; the notice just follows it, and the exit code
// stays 0.
TEST_P(EachForm, TableIsTheTableOfOld) {
  const ProcessResult result = List("table");
  EXPECT_EQ(result.Out, kTable + (GetParam().Compressed ? kNotice : ""));
  EXPECT_EQ(result.ExitCode, 0);
}

// The same text for all three forms: CSV has no column for compression, and this test does not
// expect a notice on standard output.
TEST_P(EachForm, CsvHasOneLinePerRecordInTableOrder) {
  const ProcessResult result = List("csv");
  EXPECT_EQ(result.Out, Csv(Tool().PathArgument("sub/fw.bin")));
  EXPECT_EQ(result.ExitCode, 0);
}

// What the tests of the structured formats expect of one record. The date is there twice, once in
// ISO form and once as the text that the section holds.
struct ExpectedLibrary {
  const char* Name;
  std::optional<int> Revision;  // none: unstamped
  const char* Version;
  const char* Date;
  const char* Text;
};
// In the order of the listing, since the tests match entry i with the tool's i-th library. These
// are the records of CsvRows and kMarkdown once more, so a change to the section's records has to
// be made in all of them.
const ExpectedLibrary kLibraries[] = {{"a_b", std::nullopt, "0.9", "2023-03-03T23:59:59", "Mar  3 2023 23:59:59"},
                                      {"Bcd", 42, "2.0", "2024-01-02T08:00:00", "Jan  2 2024 08:00:00"},
                                      {"libx", 123, "1.00.000", "2024-06-11T12:34:56", "Jun 11 2024 12:34:56"}};

TEST_P(EachForm, JsonReadsBackFieldByField) {
  const ProcessResult result = List("json");
  ASSERT_EQ(result.ExitCode, 0);
  const Json listing = Json::parse(result.Out);
  ASSERT_TRUE(listing.is_object());
  // Exactly the six members that are checked here and below. A member added to the listing makes
  // this fail, which is the reminder to check it too.
  EXPECT_EQ(listing.size(), 6u);
  EXPECT_EQ(listing.at("schema"), "fwtools.libsurvey/1");
  EXPECT_EQ(listing.at("file"), Tool().PathArgument("sub/fw.bin"));
  // Taken over the file as stored, compressed or not, so each of the three forms has its own
  // digest although the libraries are equal.
  EXPECT_EQ(listing.at("sha256"), Sha256Hex(GetParam().File));
  EXPECT_EQ(listing.at("size").get<std::uint64_t>(), GetParam().File.size());
  EXPECT_EQ(listing.at("compressed").get<bool>(), GetParam().Compressed);
  const Json& libraries = listing.at("libraries");
  ASSERT_EQ(libraries.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& record = libraries[i];
    const ExpectedLibrary& expected = kLibraries[i];
    SCOPED_TRACE(expected.Name);
    EXPECT_EQ(record.size(), 6u);
    EXPECT_EQ(record.at("name"), expected.Name);
    // Json() is null: an unstamped library keeps the member "revision" with the value null, which
    // the count of six members above also demands.
    EXPECT_EQ(record.at("revision"), expected.Revision ? Json(*expected.Revision) : Json());
    EXPECT_EQ(record.at("stamped"), expected.Revision.has_value());
    EXPECT_EQ(record.at("version"), expected.Version);
    EXPECT_EQ(record.at("build_date"), expected.Date);
    EXPECT_EQ(record.at("build_date_text"), expected.Text);
  }
  // The document ends with a line feed and, unlike the table's messages, has no carriage return
  // anywhere.
  EXPECT_TRUE(result.Out.ends_with("}\n"));
  EXPECT_EQ(result.Out.find('\r'), std::string::npos);
}

TEST_P(EachForm, CycloneDxDescribesTheImageAndItsLibraries) {
  // The variable fixes the time stamp: 1797541480 seconds are 20804 days and 75880 seconds after
  // 1970-01-01, which is 2026-12-17 at 21:04:40 UTC.
  const ProcessResult result = List("cyclonedx", {{"SOURCE_DATE_EPOCH", "1797541480"}});
  ASSERT_EQ(result.ExitCode, 0) << result.Out;
  const Json bom = Json::parse(result.Out);
  EXPECT_EQ(bom.at("bomFormat"), "CycloneDX");
  EXPECT_EQ(bom.at("specVersion"), "1.6");
  EXPECT_EQ(bom.at("metadata").at("timestamp"), "2026-12-17T21:04:40Z");
  EXPECT_EQ(bom.at("metadata").at("tools").at("components").at(0).at("version"), FWTOOLS_EXPECTED_VERSION);
  // Without --author and --supplier these members are left out, not written empty. The image
  // likewise has no version, as --firmware-version was not given.
  EXPECT_FALSE(bom.at("metadata").contains("authors"));
  EXPECT_FALSE(bom.at("metadata").contains("supplier"));
  const Json& image = bom.at("metadata").at("component");
  EXPECT_EQ(image.at("type"), "firmware");
  EXPECT_EQ(image.at("name"), "fw.bin");
  EXPECT_FALSE(image.contains("version"));
  // The order is fixed, SHA-256 and then SHA-512; HashIsThatOfTheFile relies on it when it reads
  // entry 0.
  EXPECT_EQ(image.at("hashes"), Json::array({{{"alg", "SHA-256"}, {"content", Sha256Hex(GetParam().File)}},
                                             {{"alg", "SHA-512"}, {"content", Sha512Hex(GetParam().File)}}}));
  // Only a compressed image counts as an archive. The executable and structured properties are the
  // same for all three forms.
  const std::string archive = GetParam().Compressed ? "archive" : "no archive";
  EXPECT_EQ(image.at("properties"),
            Json::parse(std::string(R"([{"name": "fwtools:compressed", "value": ")") +
                        (GetParam().Compressed ? "true" : "false") + R"("},
                        {"name": "bsi:component:filename", "value": "fw.bin"},
                        {"name": "bsi:component:executable", "value": "executable"},
                        {"name": "bsi:component:archive", "value": ")" + archive + R"("},
                        {"name": "bsi:component:structured", "value": "structured"}])"));
  const Json& libraries = bom.at("components");
  ASSERT_EQ(libraries.size(), 3u);
  // The libraries' references in listing order, gathered in the loop and then used for the
  // expected dependencies and compositions.
  std::vector<Json> refs;
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& library = libraries[i];
    const ExpectedLibrary& expected = kLibraries[i];
    EXPECT_EQ(library.at("type"), "library");
    EXPECT_EQ(library.at("name"), expected.Name);
    EXPECT_EQ(library.at("version"), expected.Version);
    EXPECT_EQ(library.at("purl"), std::string("pkg:generic/") + expected.Name + "@" + expected.Version);
    EXPECT_FALSE(library.contains("supplier"));
    // The comparison is one of whole arrays, so the order counts. A stamped library has eight
    // properties; a_b has seven, because for an unstamped one the revision is left out and not
    // written empty.
    Json properties = Json::array({{{"name", "fwtools:stamped"}, {"value", expected.Revision ? "true" : "false"}}});
    if (expected.Revision) {
      properties.push_back({{"name", "fwtools:revision"}, {"value", std::to_string(*expected.Revision)}});
    }
    properties.push_back({{"name", "fwtools:build_date"}, {"value", expected.Date}});
    properties.push_back({{"name", "fwtools:build_date_text"}, {"value", expected.Text}});
    // The file name is the library's name with ".a", the form that the table and Markdown show.
    properties.push_back({{"name", "bsi:component:filename"}, {"value", std::string(expected.Name) + ".a"}});
    properties.push_back({{"name", "bsi:component:executable"}, {"value", "executable"}});
    properties.push_back({{"name", "bsi:component:archive"}, {"value", "archive"}});
    properties.push_back({{"name", "bsi:component:structured"}, {"value", "structured"}});
    EXPECT_EQ(library.at("properties"), properties);
    refs.push_back(library.at("bom-ref"));
  }
  const Json& dependencies = bom.at("dependencies");
  ASSERT_FALSE(dependencies.empty());
  // The image comes first among the dependencies and depends on all three libraries, in the order
  // of the listing.
  EXPECT_EQ(dependencies[0].at("ref"), image.at("bom-ref"));
  EXPECT_EQ(dependencies[0].at("dependsOn"), Json(refs));
  // The document claims to know all that the image contains, but not what the libraries depend on
  // in turn, hence "complete" for the one and "unknown" for the others. The image's reference is
  // the fixed text "firmware".
  EXPECT_EQ(bom.at("compositions"), Json::parse(R"([{"aggregate": "complete", "dependencies": ["firmware"]},
                                                    {"aggregate": "unknown", "dependencies": )" + Json(refs).dump() + "}]"));
}

TEST_P(EachForm, SpdxDescribesTheImageAndItsLibraries) {
  const ProcessResult result = List("spdx", {{"SOURCE_DATE_EPOCH", "1797541480"}});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  const Json spdx = Json::parse(result.Out);
  EXPECT_EQ(spdx.at("spdxVersion"), "SPDX-2.3");
  EXPECT_EQ(spdx.at("creationInfo").at("created"), "2026-12-17T21:04:40Z");
  // The two literals are joined by the compiler, so FWTOOLS_EXPECTED_VERSION has to be a string
  // literal.
  EXPECT_EQ(spdx.at("creationInfo").at("creators"), Json::array({"Tool: libsurvey-" FWTOOLS_EXPECTED_VERSION}));
  const Json& packages = spdx.at("packages");
  // The image and its three libraries. The image is package 0, which is why the loop below reads
  // packages[i + 1].
  ASSERT_EQ(packages.size(), 4u);
  EXPECT_EQ(packages[0].at("SPDXID"), "SPDXRef-firmware");
  EXPECT_EQ(packages[0].at("packageFileName"), "fw.bin");
  EXPECT_EQ(packages[0].at("primaryPackagePurpose"), "FIRMWARE");
  EXPECT_EQ(packages[0].at("checksums"),
            Json::array({{{"algorithm", "SHA256"}, {"checksumValue", Sha256Hex(GetParam().File)}},
                         {{"algorithm", "SHA512"}, {"checksumValue", Sha512Hex(GetParam().File)}}}));
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& library = packages[i + 1];
    SCOPED_TRACE(kLibraries[i].Name);
    EXPECT_EQ(library.at("name"), kLibraries[i].Name);
    EXPECT_EQ(library.at("versionInfo"), kLibraries[i].Version);
    EXPECT_EQ(library.at("primaryPackagePurpose"), "LIBRARY");
    EXPECT_EQ(library.at("supplier"), "NOASSERTION");
    EXPECT_EQ(library.at("licenseDeclared"), "NOASSERTION");
    EXPECT_EQ(library.at("externalRefs")[0].at("referenceLocator"),
              std::string("pkg:generic/") + kLibraries[i].Name + "@" + kLibraries[i].Version);
    EXPECT_EQ(spdx.at("relationships")[i + 1],
              Json({{"spdxElementId", "SPDXRef-firmware"}, {"relationshipType", "CONTAINS"},
                    {"relatedSpdxElement", library.at("SPDXID")}}));
  }
}

TEST_P(EachForm, Spdx3DescribesTheImageAndItsLibraries) {
  const ProcessResult result = List("spdx3", {{"SOURCE_DATE_EPOCH", "1797541480"}});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  const Json spdx = Json::parse(result.Out);
  EXPECT_EQ(spdx.at("@context"), "https://spdx.org/rdf/3.0.1/spdx-context.jsonld");
  // Looked up by name, so the test does not depend on where the packages stand in the graph. That
  // works because the four names differ.
  std::map<std::string, Json> packages;
  std::vector<Json> contains;
  for (const Json& node : spdx.at("@graph")) {
    if (node.at("type") == "software_Package") packages[node.at("name").get<std::string>()] = node;
    // Nodes that are no relationship lack this member, and the default keeps value() from throwing
    // on them.
    if (node.value("relationshipType", "") == "contains") contains.push_back(node);
  }
  ASSERT_EQ(packages.size(), 4u);
  const Json& image = packages.at("fw.bin");
  EXPECT_EQ(image.at("software_primaryPurpose"), "firmware");
  EXPECT_EQ(image.at("verifiedUsing")[1].at("hashValue"), Sha512Hex(GetParam().File));
  // One relationship holds all the libraries in its `to`, so a second one would mean that the
  // contents had been split up.
  ASSERT_EQ(contains.size(), 1u);
  EXPECT_EQ(contains[0].at("from"), image.at("spdxId"));
  EXPECT_EQ(contains[0].at("completeness"), "complete");
  std::vector<Json> libraries;
  for (const ExpectedLibrary& expected : kLibraries) {
    const Json& library = packages.at(expected.Name);
    EXPECT_EQ(library.at("software_packageVersion"), expected.Version);
    EXPECT_EQ(library.at("software_primaryPurpose"), "library");
    libraries.push_back(library.at("spdxId"));
  }
  // `to` is an ordered list and must follow the order of kLibraries.
  EXPECT_EQ(contains[0].at("to"), Json(libraries));
}

// The three images hold the same records, so every EachForm test expects the same libraries of
// each. What may differ is the notice, the flag for compression and the digests.
INSTANTIATE_TEST_SUITE_P(Forms, EachForm,
                         testing::Values(FormCase{"Plain", PlainWithSection(), false}, FormCase{"WhollyCompressed", WhollyCompressedWithSection(), true},
                                         FormCase{"PartiallyCompressed", Partial(), true}), fwtest::CaseName());

// A failure is the table's message in the table, the same message on
// standard error in the other formats, and nothing on standard output but
// JSON's error object.
TEST(LibSurveyFormats, AFailureIsTheSameMessageInEveryFormat) {
  // The folder gets two images that can be opened but not surveyed, one without a begin tag and
  // one without the bin info. missing.bin is never written, which gives the third kind of failure.
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "nobegin.bin", PlainWithSection(fwtest::ToBytes("libx#1_2_3")));
  fwtest::WriteFile(dir / "noinfo.bin", fwtest::MakeImageBytes(4096, kSection, 100));
  // Message is what the table prints. Reason is the system's text for a file that could not be
  // opened, and is empty where the survey itself found the fault.
  struct Failure {
    const char* File;
    const char* Message;
    const char* Reason;
  };
  const Failure failures[] = {{"nobegin.bin", "cannot find the valid tag of begin.\r\n", ""},
                              {"noinfo.bin", "cannot find bin info tag.\r\n", ""},
                              {"missing.bin", "cannot open missing.bin\r\n", "No such file or directory"}};
  // Three files in seven formats make 21 runs. There is no SCOPED_TRACE, so each check names the
  // format and the file itself.
  for (const auto& [file, message, reason] : failures) {
    for (const char* format : {"table", "json", "csv", "markdown", "cyclonedx", "spdx", "spdx3"}) {
      const ProcessResult result = Tool().Run({std::string("--format=") + format, file}, InFolder(dir));
      // FailureIn turns the message and the reason into the output and error text that this format
      // should give, so the differences between the formats are kept out of the loop.
      const FailureOutput expected = FailureIn(format, file, message, reason);
      EXPECT_EQ(result.Out, expected.Out) << format << " " << file;
      EXPECT_EQ(result.Err, expected.Err) << format << " " << file;
      EXPECT_EQ(result.ExitCode, 255) << format << " " << file;
    }
  }
}

// An empty version section is a listing of no record, in every format.
TEST(LibSurveyFormats, NoRecords) {
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin", PlainWithSection(fwtest::VersionSectionBuilder().BeginTag().Nuls(3).EndTag().Section()));
  const ProcessResult table = Tool().Run({"fw.bin"}, InFolder(dir));
  // The table still has its two rules, with nothing between them.
  EXPECT_EQ(table.Out, kRule + kRule);
  const ProcessResult csv = Tool().Run({"--format=csv", "fw.bin"}, InFolder(dir));
  EXPECT_EQ(csv.Out, kCsvHeader);
  const ProcessResult json = Tool().Run({"--format=json", "fw.bin"}, InFolder(dir));
  // The member has to be there as an empty list: at() would throw if an empty section made the
  // tool leave it out.
  EXPECT_TRUE(Json::parse(json.Out).at("libraries").empty());
  EXPECT_FALSE(Json::parse(json.Out).at("compressed").get<bool>());
  const ProcessResult bom = Tool().Run({"--format=cyclonedx", "fw.bin"}, InFolder(dir));
  EXPECT_TRUE(Json::parse(bom.Out).at("components").empty());
  // An image without records is listed successfully; it is not a failure like a missing section
  // tag.
  for (const ProcessResult* result : {&table, &csv, &json, &bom}) EXPECT_EQ(result->ExitCode, 0);
}

// Fields with a comma, a double quote, a carriage return or a line feed are
// quoted, and their double quotes doubled; a field that a spreadsheet would
// run as a formula gets a leading '; bytes that are no UTF-8 become U+FFFD; a
// date that is no date is empty in CSV and null in JSON.
TEST(LibSurveyFormats, UnusualTextsInCsvAndJson) {
  fwtest::TempDir dir;
  // Each record tests something of its own. Feb 30 does not exist while Feb 29 2024 does,
  // 2147483647 is the largest signed 32-bit number, -5 is a negative stamp, and the last record is
  // unstamped with a text in each field that begins like a formula.
  const Bytes section = fwtest::BuildVersionSection({
      LibRecordFields{"a,b", "1\"2", "Feb 30 2024 10:00:00", 1},
      LibRecordFields{"c\"d\"", "line\r\nend", "sometime", -5},
      LibRecordFields{"e\xFF", "plain", "Feb 29 2024 23:59:59", 2147483647},
      LibRecordFields{"=HYPERLINK(1)", "+1", "@sum", std::nullopt},
  });
  fwtest::WriteFile(dir / "fw.bin", PlainWithSection(section));
  const ProcessResult csv = Tool().Run({"--format=csv", "fw.bin"}, InFolder(dir));
  // The quote 1\"2 becomes \"1\"\"2\" with its outer quotes. The leading ' goes to the name, the
  // version and the date text, but not to the revision -5, which stays a number. The record that
  // was built last is listed first, since "=" sorts before the letters.
  EXPECT_EQ(csv.Out, kCsvHeader +
                         "fw.bin,'=HYPERLINK(1),'+1,,false,,'@sum\n"
                         "fw.bin,\"a,b\",\"1\"\"2\",1,true,,Feb 30 2024 10:00:00\n"
                         "fw.bin,\"c\"\"d\"\"\",\"line\r\nend\",-5,true,,sometime\n"
                         "fw.bin,e\xEF\xBF\xBD,plain,2147483647,true,2024-02-29T23:59:59,Feb 29 2024 23:59:59\n");
  EXPECT_EQ(csv.ExitCode, 0);

  const ProcessResult json = Tool().Run({"--format=json", "fw.bin"}, InFolder(dir));
  ASSERT_EQ(json.ExitCode, 0);
  const Json listing = Json::parse(json.Out).at("libraries");
  ASSERT_EQ(listing.size(), 4u);
  // JSON gives the text as it is: the leading ' belongs to CSV alone.
  EXPECT_EQ(listing[0].at("name"), "=HYPERLINK(1)");
  EXPECT_EQ(listing[1].at("name"), "a,b");
  EXPECT_EQ(listing[1].at("version"), "1\"2");
  EXPECT_TRUE(listing[1].at("build_date").is_null());
  EXPECT_EQ(listing[2].at("name"), "c\"d\"");
  EXPECT_EQ(listing[2].at("revision").get<int>(), -5);
  EXPECT_EQ(listing[2].at("version"), "line\r\nend");
  EXPECT_TRUE(listing[2].at("build_date").is_null());
  // The single byte FF has become the three bytes EF BF BD, the UTF-8 form of U+FFFD. Here, unlike
  // the formula guard, CSV and JSON agree.
  EXPECT_EQ(listing[3].at("name"), "e\xEF\xBF\xBD");
  EXPECT_EQ(listing[3].at("revision").get<std::int64_t>(), 2147483647);
}

// --- The bill of materials' hash and stamps ----------------------------------

// The hash is of the file's bytes, whichever way the survey read them: a
// regular file rewound for a second pass, a file whose section comes early
// (the rest read only for the hash), and the same bytes from a pipe.
TEST(LibSurveyCycloneDx, HashIsThatOfTheFile) {
  const Bytes early = fwtest::BuildPlainImage(3 * 1024 * 1024 + 4, BinInfoPlace::At0, kSection, 2000);
  // Two compressed forms are among them, so a digest taken over the unpacked data would not match.
  const std::vector<Bytes> files = {PlainWithSection(), WhollyCompressedWithSection(), Partial(), early};
  for (const Bytes& file : files) {
    fwtest::TempDir dir;
    fwtest::WriteFile(dir / "fw.bin", file);
    const ProcessResult fromFile = Tool().Run({"--format=cyclonedx", "fw.bin"}, InFolder(dir));
    ASSERT_EQ(fromFile.ExitCode, 0) << fromFile.Out;
    EXPECT_EQ(Json::parse(fromFile.Out).at("metadata").at("component").at("hashes").at(0).at("content"),
              Sha256Hex(file));
  }
  // Stands between the two loops so that the first one, with regular files, also runs on Windows.
  FWTEST_SKIP_ON_WINDOWS(Tool(), "standard input has no file name there");
  for (const Bytes& file : files) {
    fwtest::ProcessOptions piped;
    // A pipe cannot be rewound, so the digest has to come from the same single pass as the
    // listing.
    piped.Stdin = fwtest::ToString(file);
    const ProcessResult fromPipe = Tool().Run({"--format=cyclonedx", "/dev/stdin"}, piped);
    ASSERT_EQ(fromPipe.ExitCode, 0) << fromPipe.Out;
    EXPECT_EQ(Json::parse(fromPipe.Out).at("metadata").at("component").at("hashes").at(0).at("content"),
              Sha256Hex(file));
  }
}

// nullopt adds no variable, while "" sets it to an empty text;
// WithoutSourceDateEpochEachRunHasItsOwnSerialNumber needs both. Other values are passed on
// unchecked, so that SourceDateEpochLimits can send wrong ones.
ProcessResult ListBom(const fwtest::TempDir& dir, std::optional<std::string> sourceDateEpoch) {
  std::vector<std::pair<std::string, std::string>> env;
  if (sourceDateEpoch) env.emplace_back("SOURCE_DATE_EPOCH", *sourceDateEpoch);
  return Tool().Run({"--format=cyclonedx", "fw.bin"}, InFolder(dir, env));
}

TEST(LibSurveyCycloneDx, SourceDateEpochMakesTheDocumentReproducible) {
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin", Partial());
  const ProcessResult first = ListBom(dir, "1797541480");
  const ProcessResult second = ListBom(dir, "1797541480");
  ASSERT_EQ(first.ExitCode, 0);
  // The whole output is compared, so the serial number and the time stamp have to repeat as well.
  EXPECT_EQ(first.Out, second.Out);
  const Json bom = Json::parse(first.Out);
  EXPECT_EQ(bom.at("metadata").at("timestamp"), "2026-12-17T21:04:40Z");
  const std::string serial = bom.at("serialNumber");
  EXPECT_TRUE(serial.starts_with("urn:uuid:")) << serial;

  // Another time gives another document, and another serial number.
  const Json later = Json::parse(ListBom(dir, "1797541481").Out);
  EXPECT_EQ(later.at("metadata").at("timestamp"), "2026-12-17T21:04:41Z");
  // One second more is enough for another serial number, so the time takes part in making it.
  EXPECT_NE(later.at("serialNumber"), serial);

  // Another image too.
  fwtest::WriteFile(dir / "fw.bin", WhollyCompressedWithSection());
  // Both images hold the same libraries and the time is the first one again, so what changes the
  // serial number here is the image itself.
  EXPECT_NE(Json::parse(ListBom(dir, "1797541480").Out).at("serialNumber"), serial);
}

// Every bill of materials, of one image or of a release with a map, is the
// same bytes on every run; its identifiers change with the time.
TEST(LibSurveyCycloneDx, SourceDateEpochMakesEveryBillOfMaterialsReproducible) {
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin", Partial());
  fwtest::WriteFile(dir / "app.bin", PlainWithSection());
  fwtest::WriteFile(dir / "map.json", fwtest::ToBytes(R"({"schema": "fwtools.components/1",
      "libraries": {"Bcd": {"license": "MIT"}}})"));
  // The map covers only Bcd. The libraries that it does not name cause warnings on standard error,
  // and the exit code is still 0.
  for (const std::string format : {"cyclonedx", "spdx", "spdx3"}) {
    // The product name is given for a single file as well as for two, so both the bill of one
    // image and that of a release are run in each format.
    for (const std::vector<std::string>& files : {std::vector<std::string>{"fw.bin"},
                                                  std::vector<std::string>{"fw.bin", "app.bin"}}) {
      std::vector<std::string> args = {"--format=" + format, "--components=map.json", "--product-name=P"};
      args.insert(args.end(), files.begin(), files.end());
      // Holds `args` by reference and runs the same command each time, so between two runs nothing
      // but the epoch changes.
      const auto run = [&](const char* epoch) {
        return Tool().Run(args, InFolder(dir, {{"SOURCE_DATE_EPOCH", epoch}}));
      };
      const ProcessResult first = run("1797541480");
      ASSERT_EQ(first.ExitCode, 0) << format << " " << first.Err;
      EXPECT_EQ(run("1797541480").Out, first.Out) << format;
      // Just one second apart; equal bytes here would mean that the time did not reach the
      // document.
      EXPECT_NE(run("1797541481").Out, first.Out) << format;
    }
  }
}

TEST(LibSurveyCycloneDx, WithoutSourceDateEpochEachRunHasItsOwnSerialNumber) {
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin", PlainWithSection());
  // An empty variable counts as one that is not set, and is not refused like the wrong values in
  // SourceDateEpochLimits.
  for (const std::optional<std::string>& unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const Json first = Json::parse(ListBom(dir, unset).Out);
    const Json second = Json::parse(ListBom(dir, unset).Out);
    // Both runs may fall within the same second and read the same file, so the serial number
    // cannot be made from the time and the contents alone.
    EXPECT_NE(first.at("serialNumber"), second.at("serialNumber"));
    // The time of the run: this year or later, in the one form.
    const std::string timestamp = first.at("metadata").at("timestamp");
    // The form "2026-12-17T21:04:40Z" has 20 characters, without fractions of a second or an
    // offset.
    EXPECT_EQ(timestamp.size(), 20u) << timestamp;
    // Compared as text, which works because the year comes first and has four digits.
    EXPECT_GE(timestamp, "2024-") << timestamp;
  }
}

TEST(LibSurveyCycloneDx, SourceDateEpochLimits) {
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin", PlainWithSection());
  // The first and the last second allowed, a leap day in a year that 100 divides, and leading
  // zeros, which do not make the number octal or wrong.
  const std::pair<const char*, const char*> accepted[] = {{"0", "1970-01-01T00:00:00Z"},
                                                          {"951782400", "2000-02-29T00:00:00Z"},
                                                          {"253402300799", "9999-12-31T23:59:59Z"},
                                                          {"0000000001", "1970-01-01T00:00:01Z"}};
  for (const auto& [value, timestamp] : accepted) {
    const ProcessResult result = ListBom(dir, value);
    ASSERT_EQ(result.ExitCode, 0) << value;
    EXPECT_EQ(Json::parse(result.Out).at("metadata").at("timestamp"), timestamp) << value;
  }
  // 253402300800 is one second past the last accepted value, and the next has 23 digits, more than
  // 64 bits can hold. The rest are signs, spaces, a fraction, a word and hexadecimal: nothing but
  // decimal digits is taken.
  for (const char* value : {"253402300800", "99999999999999999999999", "-1", "+1", " 1", "1 ", "1.5", "abc", "0x10"}) {
    const ProcessResult result = ListBom(dir, value);
    EXPECT_EQ(result.Out, "") << value;
    // The message repeats the value exactly as it was set, spaces included.
    EXPECT_EQ(result.Err, std::string("libsurvey: SOURCE_DATE_EPOCH is not a count of seconds from 1970-01-01 "
                                      "00:00:00 UTC to the end of the year 9999: ") +
                              value + "\n")
        << value;
    EXPECT_EQ(result.ExitCode, 255) << value;
  }
  // Only the bill of materials has a time stamp; the other formats do not read it.
  const ProcessResult table = Tool().Run({"fw.bin"}, InFolder(dir, {{"SOURCE_DATE_EPOCH", "x"}}));
  EXPECT_EQ(table.Out, kTable);
  EXPECT_EQ(table.ExitCode, 0);
}

// --- A system without libcrypto -----------------------------------------------

// The listings that carry a digest say, before anything else, that the
// library that makes it is missing and which package holds it; the others
// need none and run as ever.
struct WithoutLibcryptoCase {
  // Names the case in the test's name and in a failure report.
  const char* Name;
  std::vector<std::string> Args;
  int ExitCode;
  std::string Out;
  // Empty means that standard error must stay empty too. Otherwise just the start is fixed here,
  // because the loader's reason that follows is worded by the system; the test checks the end of
  // the message itself.
  std::string ErrStart;  // the message up to the loader's reason, in brackets
};

void PrintTo(const WithoutLibcryptoCase& c, std::ostream* os) { *os << c.Name; }

class WithoutLibcrypto : public testing::TestWithParam<WithoutLibcryptoCase> {};

TEST_P(WithoutLibcrypto, OnlyTheListingsWithADigestFail) {
  // The digests come from the system there, so there is no libcrypto to take away.
  FWTEST_SKIP_ON_WINDOWS(Tool(), "CNG is a part of Windows");
  const WithoutLibcryptoCase& c = GetParam();
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin", PlainWithSection());
  // LD_AUDIT makes the glibc loader bring in the named audit library, which can step in when
  // shared libraries are searched for. This one hides libcrypto from the program, so the machine
  // that runs the test can keep it installed.
  const ProcessResult result = Tool().Run(c.Args, InFolder(dir, {{"LD_AUDIT", FWTEST_HIDE_LIBCRYPTO}}));
  EXPECT_EQ(result.ExitCode, c.ExitCode);
  EXPECT_EQ(result.Out, c.Out);
  if (c.ErrStart.empty()) {
    EXPECT_EQ(result.Err, "");
  } else {
    // The package that the build found holding libcrypto; where dpkg could not tell, no name.
    const std::string package = FWTEST_LIBCRYPTO_PACKAGE;
    const std::string end =
        package.empty() ? "; install OpenSSL's libcrypto 3\n" : "; install the package " + package + "\n";
    // Start and end are tested apart, with the loader's own words between them left open.
    EXPECT_EQ(result.Err.substr(0, c.ErrStart.size()), c.ErrStart) << result.Err;
    EXPECT_TRUE(result.Err.ends_with(end)) << result.Err;
    // The first line feed must be the last character, so the message is one line and nothing is
    // reported after it.
    EXPECT_EQ(result.Err.find('\n'), result.Err.size() - 1) << result.Err;
  }
}

// Ends with the opening bracket, behind which the loader's reason follows.
const std::string kCannotLoad = "libcrypto.so.3 cannot be loaded (";

// The message names the digests that the format needs: SHA-256 for JSON, SHA-256 and SHA-512 for a
// bill of materials. The Json case also gives a missing file, yet the only message expected is the
// one about libcrypto and standard output stays empty, so the check comes before any file is
// reported. A comparison needs a digest in JSON but not in the table.
INSTANTIATE_TEST_SUITE_P(
    Formats, WithoutLibcrypto,
    testing::Values(
        WithoutLibcryptoCase{"Table", {"fw.bin"}, 0, kTable, ""},
        WithoutLibcryptoCase{"Csv", {"--format=csv", "fw.bin"}, 0, Csv(), ""},
        WithoutLibcryptoCase{"DiffTable", {"--diff", "fw.bin", "fw.bin"}, 0,
                             "--- fw.bin\n+++ fw.bin\n0 added, 0 removed, 0 changed, 3 unchanged\n", ""},
        WithoutLibcryptoCase{"Json", {"--format=json", "fw.bin", "missing.bin"}, 255, "",
                             "libsurvey: --format=json needs SHA-256: " + kCannotLoad},
        WithoutLibcryptoCase{"CycloneDx", {"--format=cyclonedx", "fw.bin"}, 255, "",
                             "libsurvey: --format=cyclonedx needs SHA-256 and SHA-512: " + kCannotLoad},
        WithoutLibcryptoCase{"Markdown", {"--format=markdown", "fw.bin"}, 0, kMarkdown, ""},
        WithoutLibcryptoCase{"SpdxRelease", {"--format=spdx", "--product-name=P", "fw.bin", "fw.bin"}, 255, "",
                             "libsurvey: --format=spdx needs SHA-256 and SHA-512: " + kCannotLoad},
        WithoutLibcryptoCase{"DiffJson", {"--diff", "--format=json", "fw.bin", "fw.bin"}, 255, "",
                             "libsurvey: --diff --format=json needs SHA-256: " + kCannotLoad}),
    fwtest::CaseName());

// A listing that cannot be written whole is no listing: on a full disk, or
// through a pipe whose reader has gone (SIGPIPE ignored, so the write fails)
// once megabytes of it have been written.
TEST(LibSurveyOutput, AFullDiskOrAClosedPipeEndsWithAFailure) {
  fwtest::TempDir dir;
  // The image's many equal records make the listing large, so that the pipe's reader is gone long
  // before the output ends.
  fwtest::WriteFile(dir / "fw.bin", fwtest::RecordRepeatedByBackReference(1u << 20));
  // The shell gives the program its standard output and tells its status.
  const char* const commands[] = {"\"$0\" \"$@\" > /dev/full; echo \"exit $?\" >&2",
                                  "trap '' PIPE; { \"$0\" \"$@\"; echo \"exit $?\" >&2; } | head -c 1 > /dev/null"};
  // Each format is run with both commands. The expected text is the same for all, because the
  // failure lies in the writing and not in the listing.
  for (const char* format : {"table", "json", "csv", "markdown", "cyclonedx", "spdx", "spdx3"}) {
    for (const char* command : commands) {
      // After "-c" and the command the shell takes the next word as $0 and the rest as $@, so the
      // launcher stands right behind the command and its arguments are added after it. That way no
      // argument has to be quoted for the shell.
      std::vector<std::string> shell = {"-c", command, Tool().Launcher()};
      for (const std::string& arg : Tool().LauncherArgs({std::string("--format=") + format, "fw.bin"})) {
        shell.push_back(arg);
      }
      const ProcessResult result = fwtest::RunProcess("/bin/sh", shell, InFolder(dir));
      // The program's exit code is read from the line "exit 255" that the shell adds to standard
      // error. result.ExitCode would be that of the shell, which ends with echo or with head and
      // says nothing about the program.
      EXPECT_EQ(result.Err, "libsurvey: the listing could not be written to standard output.\nexit 255\n")
          << format << ": " << command;
    }
  }
}

}  // namespace
}  // namespace libsurvey_test
