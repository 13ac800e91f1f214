#pragma once
// Unicode classes that file names keep, without a locale: letters, combining marks and numbers of
// any script (general categories L*, M*, N*).

namespace quorvel::unicode {

bool isLetterMarkOrNumber(char32_t c);

} // namespace quorvel::unicode
