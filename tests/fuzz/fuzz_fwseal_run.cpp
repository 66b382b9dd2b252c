// The whole sealer run on a random image with random options: it must
// either refuse with a message and leave every file as it was, or seal an
// image that fwcheck accepts with the same method, offset and extra string;
// and a sealed image packed whole must unpack in libsurvey to itself.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "firmware/block_offset.h"
#include "fwcheck/image_check.h"
#include "fwseal/seal_command.h"
#include "firmware/firmware_container.h"
#include "firmware/load_file.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_scratch.h"
#include "tests/support/ample_budget.h"
#include "tests/support/memory_source.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The input: the method, the offset and the extra string (empty: none) as
// words each ended by a NUL; a byte whose bits ask for -o, --model,
// --version-number, --date, --binary-tag and a whole pack of the result; the words
// of the options asked for; the rest is the image.
struct Invocation {
  std::string Method;
  std::string Offset;
  std::string Extra;
  std::uint8_t Flags = 0;
  std::vector<std::string> Options;
  std::vector<std::uint8_t> Image;
};

constexpr std::uint8_t kIntoNewFile = 1;
constexpr std::uint8_t kPackWhole = 32;
constexpr const char* kValueOptions[] = {"--model", "--version-number", "--date", "--binary-tag"};

Invocation ParseInvocation(const std::uint8_t* data, std::size_t size) {
  fuzzinput::InputCursor in(data, size);
  Invocation call;
  call.Method = in.Word();
  call.Offset = in.Word();
  call.Extra = in.Word();
  call.Flags = in.Byte();
  for (std::size_t i = 0; i < 4; ++i) {
    if ((call.Flags & (2u << i)) == 0) continue;
    call.Options.push_back(kValueOptions[i]);
    call.Options.push_back(in.Word());
  }
  call.Image = in.Rest();
  return call;
}

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
  std::abort();
}

int Run(std::vector<std::string> words, std::FILE* out, std::FILE* err) {
  std::vector<const char*> argv = {"fwseal"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  return fwseal::RunFwseal(static_cast<int>(argv.size() - 1), argv.data(), out, err);
}

// fwcheck, given the model name that the image holds (up to a NUL or a
// blank, which ends its comparison), must accept the sealed image.
void ExpectAccepted(const Invocation& call, const std::string& path, const std::vector<std::uint8_t>& sealed) {
  const std::size_t offset = firmware::ParseBlockOffset(call.Offset.c_str()).value();
  std::string model;
  for (std::size_t i = 0; i < 8 && sealed[offset + i] != 0 && sealed[offset + i] != ' '; ++i) {
    model += static_cast<char>(sealed[offset + i]);
  }
  // "--": the words are the check's operands, whatever they begin with.
  std::vector<const char*> argv = {"fwcheck", "--", call.Method.c_str(), path.c_str(), call.Offset.c_str(),
                                   model.c_str()};
  if (!call.Extra.empty()) argv.push_back(call.Extra.c_str());
  argv.push_back(nullptr);
  fuzzscratch::CapturedOutput output;
  if (fwcheck::RunImageCheck(static_cast<int>(argv.size() - 1), argv.data(), output.Stream(), output.Stream()) != 0) {
    Fail("fwcheck refuses what fwseal sealed:", output.Take());
  }
}

class CollectingSink final : public firmware::PlainImageSink {
 public:
  void Take(const std::uint8_t* bytes, std::size_t count) override { Image.insert(Image.end(), bytes, bytes + count); }
  bool Satisfied() const override { return false; }
  std::vector<std::uint8_t> Image;
};

// The seal's fields may turn an image into one that reads as a container
// (a bin-info tag whose flags word the seal wrote): pack then refuses it, as
// it refuses every container, and writes nothing.
void ExpectPackedWhole(const std::string& path, const std::vector<std::uint8_t>& sealed) {
  const std::string packed = fuzzscratch::FolderPath() + "/packed.bin";
  fuzzscratch::CapturedOutput out;
  fuzzscratch::CapturedOutput err;
  const int status = Run({"pack", "whole", path, packed}, out.Stream(), err.Stream());
  const std::size_t headLength = std::max(firmware::kFormatHeadSize, firmware::kPartialLoadInfoEnd + 1024);
  if (firmware::IsCompressedContainer(std::span(sealed).first(std::min(sealed.size(), headLength)))) {
    const std::string message = err.Take();
    if (status != 255 || message.find("it is a compressed container, not a plain image") == std::string::npos ||
        fs::exists(packed)) {
      Fail("pack whole took a container, or refused it without saying so:", message);
    }
    return;
  }
  if (status != 0) Fail("pack whole failed:", err.Take());
  const std::vector<std::uint8_t> file = fwtest::ReadFile(packed);
  fwtest::MemorySource source(file);
  firmware::FirmwareReader reader(source);
  CollectingSink image;
  if (!reader.Start() || !firmware::UnpackImage(reader, image, fwtest::AmpleBudget()).Image || image.Image != sealed) {
    Fail("the packed image does not unpack to itself", path);
  }
  fs::remove(packed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Invocation call = ParseInvocation(data, size);
  const std::string imagePath = fuzzscratch::FolderPath() + "/image.bin";
  const std::string outPath = fuzzscratch::FolderPath() + "/out.bin";
  fwtest::WriteFile(imagePath, call.Image);
  fs::remove(outPath);

  // The options, then "--": the operands are operands whatever they begin
  // with, as a script passes an EXTRA it does not control.
  std::vector<std::string> words = call.Options;
  if ((call.Flags & kIntoNewFile) != 0) words.insert(words.end(), {"-o", outPath});
  words.insert(words.end(), {"--", call.Method, imagePath, call.Offset});
  if (!call.Extra.empty()) words.push_back(call.Extra);
  fuzzscratch::CapturedOutput out;
  fuzzscratch::CapturedOutput err;
  const int status = Run(words, out.Stream(), err.Stream());
  const std::string printed = out.Take();
  const std::string message = err.Take();

  const bool intoNewFile = (call.Flags & kIntoNewFile) != 0;
  if (status == 255) {
    if (!message.starts_with("fwseal: ") || !printed.empty()) Fail("a refusal without its message:", message);
    if (fwtest::ReadFile(imagePath) != call.Image || fs::exists(outPath)) Fail("a refusal changed files:", message);
    return 0;
  }
  if (status == 0 && printed.starts_with("Usage: fwseal ")) return 0;  // -h among the words
  if (status != 0 || !printed.empty() || !message.empty()) Fail("an unexpected end:", printed + message);
  const std::string sealedPath = intoNewFile ? outPath : imagePath;
  if (intoNewFile && fwtest::ReadFile(imagePath) != call.Image) Fail("-o changed the image", imagePath);
  const std::vector<std::uint8_t> sealed = fwtest::ReadFile(sealedPath);
  ExpectAccepted(call, sealedPath, sealed);
  if ((call.Flags & kPackWhole) != 0) ExpectPackedWhole(sealedPath, sealed);
  return 0;
}
