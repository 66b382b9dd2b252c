// fwcheck's whole command line, of random words, option-like ones among them
// in every place, against images that do not match: a CRC image and a
// checksum image, each sealed and then changed in one byte. A check must
// never end with 0 unless the image matched: any status 0 is a finding but
// where the command line asks for the help or the version before the method,
// or where its legacy operands name one of the images and the check they ask
// for, computed from first principles, matches (an extra string can make up
// for the changed byte).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fwcheck/image_check.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_scratch.h"
#include "tests/fuzz/fwcheck_reference.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_info_image.h"

namespace {

namespace fs = std::filesystem;

struct Image {
  std::string Path;
  fwtest::Bytes Bytes;
};

// The two images, written once into the scratch folder.
const std::vector<Image>& Images() {
  static const std::vector<Image> images = [] {
    std::vector<Image> made;
    for (const bool crc : {true, false}) {
      fwtest::VersionInfoImage image(256, 0x50);
      if (crc) {
        image.SealCrc();
      } else {
        image.SealSum();
      }
      image.Data()[200] ^= 0x01;
      const std::string path = fuzzscratch::FolderPath() + (crc ? "/crc.bin" : "/sum.bin");
      fwtest::WriteFile(path, image.Data());
      made.push_back({path, image.Data()});
    }
    return made;
  }();
  return images;
}

// The input: the words of the command line, each ended by a NUL; "@c" and
// "@s" stand for the paths of the CRC and the checksum image.
std::vector<std::string> ReadWords(const std::uint8_t* data, std::size_t size) {
  fuzzinput::InputCursor in(data, size);
  std::vector<std::string> words;
  while (!in.AtEnd() && words.size() < 12) {
    std::string word = in.Word();
    if (word == "@c") word = Images()[0].Path;
    if (word == "@s") word = Images()[1].Path;
    words.push_back(std::move(word));
  }
  return words;
}

// Reads the words as fwcheck's options are read, before the first operand
// only; true where help or version is asked for first. `firstOperand` is
// where the operands begin; `exact` tells whether --exact-model is among
// the options.
bool AsksForHelpOrVersion(const std::vector<std::string>& words, std::size_t& firstOperand, bool& exact) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      firstOperand = i + 1;
      return false;
    }
    if (word.size() < 2 || word[0] != '-' || (word[1] >= '0' && word[1] <= '9')) {
      firstOperand = i;
      return false;
    }
    if (word == "--help" || word == "--version" || (word[1] == 'h')) return true;
    // The options that take a value; a value they refuse ends the run with -1.
    static const char* const kValued[] = {"--format", "--input-format", "--fill", "--base", "--block-symbol",
                                          "--max-memory"};
    bool valued = false;
    bool joined = false;
    for (const char* option : kValued) {
      valued = valued || word == option;
      joined = joined || word.starts_with(std::string(option) + "=");
    }
    if (valued) {
      ++i;  // its value, whatever it is
    } else if (word == "--exact-model") {
      exact = true;
    } else if (!joined && word != "--unpack") {
      return false;  // a mistake, which ends the run with -1
    }
  }
  firstOperand = words.size();
  return false;
}

// Whether the legacy operands name one of the images and ask for a check
// that it passes.
bool OperandsMatch(const std::vector<std::string>& words, std::size_t first, bool exact) {
  if (words.size() < first + 4) return false;
  std::error_code error;
  for (const Image& image : Images()) {
    if (!fs::equivalent(words[first + 1], image.Path, error)) continue;
    const std::string pseudo = words.size() > first + 4 ? words[first + 4] : "";
    return fwcheckref::LegacyCheckMatches({words[first], words[first + 2], words[first + 3], pseudo, exact},
                                          image.Bytes);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Images();
  const std::vector<std::string> words = ReadWords(data, size);
  std::vector<const char*> argv = {"fwcheck"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);

  fuzzscratch::CapturedOutput out;
  fuzzscratch::CapturedOutput err;
  const int status = fwcheck::RunImageCheck(static_cast<int>(argv.size() - 1), argv.data(), out.Stream(),
                                            err.Stream(), 64);
  const std::string printed = out.Take();
  const std::string message = err.Take();
  std::size_t first = 0;
  bool exact = false;
  const bool helpOrVersion = AsksForHelpOrVersion(words, first, exact);
  if ((status != 0 && status != -1) || (status == 0 && !helpOrVersion && !OperandsMatch(words, first, exact))) {
    std::fprintf(stderr, "status %d for the command line:", status);
    for (const std::string& word : words) std::fprintf(stderr, " '%s'", word.c_str());
    std::fprintf(stderr, "\nstandard output:\n%s\nstandard error:\n%s", printed.c_str(), message.c_str());
    std::abort();
  }
  return 0;
}
