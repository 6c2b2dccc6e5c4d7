// The text of the views: a record's title as UTF-8, and fields trimmed and
// padded. The report, the JSON Lines, the pictures and the ranking use these
// and no others.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kerv {

// A title's bytes as UTF-8 text: read as UTF-8 when they are valid UTF-8 (a
// character cut off at the end of a full 72-byte title is dropped),
// otherwise as Latin-1; trailing blanks are dropped, and control characters
// (but the tab) and the non-characters U+FFFE and U+FFFF become U+FFFD.
std::string titleText(std::string_view title);

// Any bytes (a file's name, say) as one line of UTF-8 text: as titleText
// reads them, without dropping anything at the end, so that a line break
// becomes U+FFFD too.
std::string lineText(std::string_view bytes);

// The text without blanks at either end.
std::string trimmed(std::string_view text);

// The text padded with blanks on the right, or cut, to `width` bytes.
std::string padded(std::string_view text, std::size_t width);

}  // namespace kerv
