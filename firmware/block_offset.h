// Numbers as the tools take them on the command line, and the offset of the
// version-info block: the position that fwcheck takes as <name_baseaddr>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace firmware {

// Parses a decimal text, or a hexadecimal one after "0x"/"0X". Returns 0 and
// stores the value on success; returns -1 and leaves `value` untouched when a
// character is not a digit of the base or the value does not fit in 32 bits.
int StringToNumber(const char* text, std::uint32_t& value);

// The block's offset from the first byte of the image, 0 to 255, written as
// StringToNumber reads it; nothing for any other text.
std::optional<std::size_t> ParseBlockOffset(const char* text);

}  // namespace firmware
