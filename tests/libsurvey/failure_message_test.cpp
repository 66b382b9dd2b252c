// The messages of every failure of a survey, byte for byte.
#include "libsurvey/failure_message.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using firmware::SurveyError;

// One failure and the exact bytes expected for it. The cases fill both members by position, so a
// change in the order of either struct's fields changes what the table below means.
struct MessageCase {
  // The initializers give the error first, then two 32-bit values, a file offset, a byte count,
  // the use of the memory, an errno value and the budget. A case stops at the last value its
  // message needs; the members left out take their defaults, and zeros fill the places before a
  // value that matters.
  firmware::SurveyFailure Failure;
  // Holds the line ends too: the messages end in "\r\n", except the partial loading one, whose
  // second line has no line end at all.
  std::string Text;
};

// The message's first line names the case.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.Text.substr(0, c.Text.find('\r')); }

// Needs no state of its own: a case carries both the input and the expected text.
class SurveyMessages : public testing::TestWithParam<MessageCase> {};

TEST_P(SurveyMessages, PrintExactly) {
  const MessageCase& c = GetParam();
  // The path is the same for all cases, but only the messages for opening, reading, rewinding and
  // too large a file show it. The others must come out without it.
  EXPECT_EQ(fwtest::CaptureOutput([&](std::FILE* out) { libsurvey::PrintSurveyFailure(c.Failure, "sub/fw.bin", out); }),
            c.Text);
}

// The pairs of totals are printed as signed 32-bit numbers, so 0xFFFFFFFE reads -2, while the
// image size 0x80000000 reads 2147483648. A need of 1073741825 bytes is 1024 MiB and one byte,
// hence 1025 MiB; the budget keeps its own unit, 1000 bytes, 128 MiB or 2 GiB. The strerror text
// is fetched at run time, as its wording belongs to the C library. With no name generator the
// tests are numbered by position, so a case put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Texts, SurveyMessages,
    testing::Values(
        MessageCase{{SurveyError::NoBinInfoTag}, "cannot find bin info tag.\r\n"},
        MessageCase{{SurveyError::NoBfcTag}, "cannot find the BFC tag.\r\n"},
        MessageCase{{SurveyError::PartialLoadInfoMismatch, 0x3000, 0x2F00},
                    "error of partial loading info, ideal total:12288 vs. part[1]+size[1]=12032 \r\n"
                    "might your lds section exceed 2 sections"},
        MessageCase{{SurveyError::PartialLoadInfoMismatch, 0x80000000u, 0xFFFFFFFFu},
                    "error of partial loading info, ideal total:-2147483648 vs. part[1]+size[1]=-1 \r\n"
                    "might your lds section exceed 2 sections"},
        MessageCase{{SurveyError::DecodeShortfall, 0x3000, 0x1005},
                    "fail to decode, ideal total:12288 vs. decoded:4101 \r\n"},
        MessageCase{{SurveyError::DecodeShortfall, 0xFFFFFFFEu, 0x80000001u},
                    "fail to decode, ideal total:-2 vs. decoded:-2147483647 \r\n"},
        MessageCase{{SurveyError::BfcHeaderCutOff, 0, 0, 4096},
                    "the BFC header at file offset 4096 is cut off by the end of the file.\r\n"},
        MessageCase{{SurveyError::StreamPastFileEnd, 0, 0, 16, 4294967295u},
                    "the compressed stream at file offset 16 (4294967295 bytes) runs past the end of the file.\r\n"},
        MessageCase{{SurveyError::ImageTooLarge, 0x80000000u, 0, 4096},
                    "the BFC header at file offset 4096 gives an image size of 2147483648 bytes: "
                    "an image must be smaller than 2 GiB.\r\n"},
        MessageCase{{SurveyError::RewindFailed, 0, 0, 16, 0, firmware::MemoryUse::ReadBuffer, EIO},
                    std::string("cannot read sub/fw.bin again from file offset 16: ") + std::strerror(EIO) + "\r\n"},
        MessageCase{{SurveyError::OpenFailed}, "cannot open sub/fw.bin\r\n"},
        MessageCase{{SurveyError::ReadFailed}, "cannot read sub/fw.bin\r\n"},
        MessageCase{{SurveyError::InputTooLarge}, "sub/fw.bin is too large: a firmware file must be smaller than 2 GiB.\r\n"},
        MessageCase{{SurveyError::NoBeginTag}, "cannot find the valid tag of begin.\r\n"},
        MessageCase{{SurveyError::NoEndTag}, "cannot find the valid tag of end.\r\n"},
        MessageCase{{SurveyError::NoMemory, 0, 0, 0, 1073741824u, firmware::MemoryUse::Image},
                    "not enough memory to unpack the image: 1073741824 bytes needed.\r\n"},
        MessageCase{{SurveyError::NoMemory, 0, 0, 0, 4096, firmware::MemoryUse::Section},
                    "not enough memory to hold the version section: 4096 bytes needed.\r\n"},
        MessageCase{{SurveyError::NoMemory, 0, 0, 0, 400, firmware::MemoryUse::RecordList},
                    "not enough memory to list the records: 400 bytes needed.\r\n"},
        MessageCase{{SurveyError::NoMemory, 0, 0, 0, 131072, firmware::MemoryUse::ReadBuffer},
                    "not enough memory to read the file: 131072 bytes needed.\r\n"},
        // Past the budget, the need is rounded up to whole MiB, so that it
        // can be given to --max-memory as it stands.
        MessageCase{{SurveyError::OverBudget, 0, 0, 0, 1073741825u, firmware::MemoryUse::Image, 0, 128u << 20},
                    "unpacking the image needs at least 1025 MiB of memory, more than the budget of 128 MiB; "
                    "--max-memory=SIZE raises it\r\n"},
        MessageCase{{SurveyError::OverBudget, 0, 0, 0, 1u << 20, firmware::MemoryUse::Section, 0, 1000},
                    "holding the version section needs at least 1 MiB of memory, more than the budget of 1000 "
                    "bytes; --max-memory=SIZE raises it\r\n"},
        MessageCase{{SurveyError::OverBudget, 0, 0, 0, std::uint64_t{3} << 30, firmware::MemoryUse::RecordList, 0, std::uint64_t{2} << 30},
                    "listing the records needs at least 3072 MiB of memory, more than the budget of 2 GiB; "
                    "--max-memory=SIZE raises it\r\n"}));

}  // namespace
