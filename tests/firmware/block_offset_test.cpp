/*
 * Runs tables of texts through the number parser and the offset parser, checking what each returns
 * and what a refused text leaves in the output argument.
 */
#include "firmware/block_offset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

TEST(StringToNumber, ParsesDecimalAndPrefixedHexadecimal) {
  struct Case {
    const char* text;
    int status;
    std::uint32_t value;  // what `value` holds afterwards; 777 = untouched
  };
  // 4294967376 and 0x100000050 are both 2^32 + 80, so a parser that wrapped at 32 bits would take
  // them for 80. A leading zero does not mean octal: 012 is 12.
  const Case cases[] = {
      {"80", 0, 80},
      {"0x50", 0, 80},
      {"0X50", 0, 80},
      {"0xfF", 0, 255},
      {"012", 0, 12},
      {"", 0, 0},
      {"0x", 0, 0},
      {"0", 0, 0},
      {"4294967295", 0, 0xFFFFFFFFu},
      {"0xFFFFFFFF", 0, 0xFFFFFFFFu},
      {"0x000000000050", 0, 80},
      {"0x5O", -1, 777},
      {"12a", -1, 777},
      {"-1", -1, 777},
      {"+5", -1, 777},
      {" 80", -1, 777},
      {"80 ", -1, 777},
      {"0x 5", -1, 777},
      {"1x50", -1, 777},
      {"0xx50", -1, 777},
      {"4294967296", -1, 777},
      {"4294967376", -1, 777},
      {"0x100000050", -1, 777},
      {"99999999999999999999999", -1, 777},
  };
  for (const Case& c : cases) {
    // No accepted text in the table gives 777, so a refused one that still wrote its output would
    // show.
    std::uint32_t value = 777;
    EXPECT_EQ(firmware::StringToNumber(c.text, value), c.status) << '"' << c.text << '"';
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
  }
}

// The offset is the same number, at most 255: the block's first byte
// must lie in the image head that both programs read first.
TEST(ParseBlockOffset, TakesNumbersUpTo255) {
  EXPECT_EQ(firmware::ParseBlockOffset("0"), std::optional<std::size_t>(0));
  EXPECT_EQ(firmware::ParseBlockOffset("0xFF"), std::optional<std::size_t>(255));
  EXPECT_EQ(firmware::ParseBlockOffset("256"), std::nullopt);
  EXPECT_EQ(firmware::ParseBlockOffset("-1"), std::nullopt);
}

}  // namespace
