// Utility library: texts with mark-up.
#pragma once

#include <string>

namespace TsMarkup {
// The text without its mark-up: every tag (a "<" followed by a letter, "/",
// "!" or "?", up to the next ">") is dropped, and the entities &lt; &gt;
// &amp; &quot; &apos; and numeric character references become their
// characters (UTF-8). A "<" that starts no tag, and a tag that is never
// closed, stay as written. `flags` is reserved and must be 0.
std::string extractMarkedupText(const std::string& text, int flags);
}  // namespace TsMarkup
