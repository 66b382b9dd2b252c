// The revision placeholder of a library version record as it stands in an
// archive: " hh:mm:ss_,REV" (the end of the build time, the '_' and the
// placeholder), with at least 12 bytes of the archive behind its ','.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace firmware {

// Length of the stamping pattern and where its ',' stands inside it.
inline constexpr std::size_t kPatternLength = 14;
inline constexpr std::size_t kCommaIndex = 10;
// The ',' needs this many bytes of the archive behind it.
inline constexpr std::size_t kBytesAfterComma = 12;

// Index of the ',' of the first revision placeholder that stands behind a
// build time (" hh:mm:ss_,REV"), or nothing.
std::optional<std::size_t> FindRevisionPlaceholder(const std::uint8_t* data, std::size_t length);

}  // namespace firmware
