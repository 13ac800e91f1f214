#pragma once
// Text from files (names, bext and iXML fields) made safe to print on a terminal.

#include <string>
#include <string_view>

namespace quorvel::cli {

// Control characters (C0, DEL, C1) and bytes that are not UTF-8 become U+FFFD, so that no escape
// sequence from a file reaches the terminal; tabs and line breaks become one space each, keeping a
// value on its line.
std::string terminalSafe(std::string_view text);

} // namespace quorvel::cli
