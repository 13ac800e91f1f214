#pragma once
// The trim range of the shown file and its three locks, with the rules that keep the range valid
// under every combination of locks, and the user edits of the trim control as plain functions:
// each applies one rule and says what the control then shows.

#include <optional>
#include <string>

namespace quorvel {

struct TrimModel {
    static constexpr double minimumLength = 0.01; // s

    double duration = 0; // s, the upper bound of the range
    double start = 0;
    double end = 0;
    bool lockStart = false;
    bool lockEnd = false;
    bool lockLength = false;

    void setStart(double x);
    void setEnd(double x);
    void setLength(double x);

    bool anyLock() const { return lockStart || lockEnd || lockLength; }
};

namespace TrimEdit {

inline constexpr const char* lockedMessage = "Locked — unlock to change this value";
inline constexpr const char* lengthLockedMessage = "Length is locked";

// What the control does after an edit: refresh from the model, report (start, end), then show the
// message (orange) in the hint, if any.
struct Outcome {
    bool refresh = true;
    bool notify = true;
    std::optional<std::string> message;
};

enum class Target { start, end };

// A slider move, a mark button or a committed start/end field.
Outcome setEdge(TrimModel& model, Target target, double value);
// A committed length field.
Outcome setLengthField(TrimModel& model, double value);
// A length preset of `seconds`.
Outcome preset(TrimModel& model, double seconds);

// The length available from the current start: the end when it is locked, else duration − start.
double available(const TrimModel& model);
std::string clampedMessage(double available);
std::string unreadableMessage(const std::string& typed);

// The hint line after a refresh: "Keeping 0:06.000 of 0:10.000  ·  removing 0:04.000"; empty
// without a duration.
std::string summary(const TrimModel& model);

} // namespace TrimEdit

} // namespace quorvel
