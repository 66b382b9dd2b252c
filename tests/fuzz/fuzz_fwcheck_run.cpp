// The whole checker run: a command line and an image file, both taken from
// the input, read through a buffer of any size. The verdict must be the one
// that a plain, independent reading of the image gives, and the output must
// end the way that verdict says.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "fwcheck/image_check.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_scratch.h"
#include "tests/support/reference_crc.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_info_image.h"

namespace {

std::uint32_t LittleEndian32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct Invocation {
  std::string Method;
  std::string Offset;
  std::string ModelName;
  bool HasPseudo = false;
  std::string Pseudo;
  std::size_t BufferSize = 1;
  std::vector<std::uint8_t> Image;
};

// The input is the command line's words, each ended by a NUL (which no
// argument can hold): method, offset, model name, then the extra string
// behind a '+' (any other first byte: no extra string). Two bytes give the
// size of the read buffer, the rest is the image. Missing parts are empty.
Invocation ParseInvocation(const std::uint8_t* data, std::size_t size) {
  fuzzinput::InputCursor in(data, size);
  Invocation call;
  call.Method = in.Word();
  call.Offset = in.Word();
  call.ModelName = in.Word();
  const std::string pseudo = in.Word();
  call.HasPseudo = !pseudo.empty() && pseudo[0] == '+';
  if (call.HasPseudo) call.Pseudo = pseudo.substr(1);
  call.BufferSize = in.TwoBytes() % 4096 + 1;
  call.Image = in.Rest();
  return call;
}

bool ParsesAsOffset(const std::string& text, std::uint32_t& value) {
  const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::uint64_t v = 0;
  for (std::size_t i = hex ? 2 : 0; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    v = v * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    if (v > 0xFFFFFFFFu) return false;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

bool ModelNameMatches(const std::uint8_t* stored, const std::string& given) {
  for (std::size_t i = 0; i < 8; ++i) {
    if (stored[i] == ' ') return true;
    const char g = i < given.size() ? given[i] : '\0';
    if (static_cast<char>(stored[i]) != g) return false;
    if (g == '\0') return true;
  }
  return true;
}

// The verdict from first principles: every test of the run, in the plain
// forms the tests' reference sums use.
bool ExpectMatch(const Invocation& call) {
  std::uint32_t offset = 0;
  if (!ParsesAsOffset(call.Offset, offset) || offset > 255) return false;
  std::string method = call.Method;
  for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool crc = method == "crc";
  if (!crc && method != "sum") return false;
  const std::size_t length = call.Image.size();
  const std::size_t blockSize = crc ? fwtest::kBlockSizeCrc : fwtest::kBlockSizeSum;
  if (length % 4 != 0 || length < offset + blockSize) return false;
  const std::uint8_t* block = call.Image.data() + offset;
  if (LittleEndian32(block + fwtest::kLengthAt) != length) return false;
  if (!ModelNameMatches(block, call.ModelName)) return false;

  fwtest::Bytes data = fwtest::AppendPseudo(call.Image, call.Pseudo);
  if (!crc) return (fwtest::ReferenceWordIndexSum(data.data(), data.size()) & 0xFFFFu) == 0;
  const std::uint32_t lengthCheck = LittleEndian32(block + fwtest::kLengthCheckAt);
  if ((lengthCheck ^ LittleEndian32(block + fwtest::kBinaryTagAt)) != length) return false;
  const std::uint32_t stored = LittleEndian32(block + fwtest::kCrcAt);
  std::memset(data.data() + offset + fwtest::kCrcAt, 0, 4);
  return fwtest::ReferenceCrc32(data.data(), data.size()) == stored;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Invocation call = ParseInvocation(data, size);
  const std::string imagePath = fuzzscratch::FolderPath() + "/image.bin";
  fwtest::WriteFile(imagePath, call.Image);

  std::string method = call.Method;
  // "--": the words are the check's operands, whatever they begin with.
  std::vector<char*> argv = {const_cast<char*>("fwcheck"), const_cast<char*>("--"), method.data(),
                             const_cast<char*>(imagePath.c_str()), call.Offset.data(),
                             call.ModelName.data()};
  if (call.HasPseudo) argv.push_back(call.Pseudo.data());
  argv.push_back(nullptr);

  fuzzscratch::CapturedOutput output;
  const int status = fwcheck::RunImageCheck(static_cast<int>(argv.size() - 1), argv.data(),
                                            output.Stream(), output.Stream(), call.BufferSize);
  const std::string text = output.Take();

  const bool expected = ExpectMatch(call);
  const bool saysDone = text.ends_with("Parsing done.\n");
  if ((status != 0 && status != -1) || (status == 0) != expected || saysDone != expected) {
    std::fprintf(stderr, "status %d, expected a %s; output:\n%s", status,
                 expected ? "match" : "mismatch", text.c_str());
    std::abort();
  }
  return 0;
}
