#pragma once
// Time texts of the trim fields, the trim hint and the save messages: "m:ss.mmm", with hours
// "h:mm:ss.mmm", and a forgiving parser for what people type ("15", "0:15.250", "250ms", "1,5").

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::TimeText {

// Rounded to whole milliseconds (halves up); negative and non-finite values read as 0.
std::string format(double seconds);

// Seconds, or nothing when the text is not one of the accepted forms.
std::optional<double> parse(std::string_view text);

} // namespace quorvel::TimeText
