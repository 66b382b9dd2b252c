// The whole checker run: a command line and an image file, both taken from
// the input, read through a buffer of any size. The verdict must be the one
// that a plain, independent reading of the image gives, and the output must
// end the way that verdict says.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fwcheck/image_check.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_scratch.h"
#include "tests/fuzz/fwcheck_reference.h"
#include "tests/support/temp_dir.h"

namespace {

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

// The verdict from first principles.
bool ExpectMatch(const Invocation& call) {
  return fwcheckref::LegacyCheckMatches({call.Method, call.Offset, call.ModelName, call.Pseudo}, call.Image);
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
