/*
 * Keeps a trim range inside [0, duration] under the three locks. Each setter clamps its input and
 * then settles it against the locks. The TrimEdit functions note the range, call one setter,
 * compare the range afterwards and choose the hint message. Outcome defaults to refresh and
 * notify, so every edit refreshes and reports even when nothing moved. Only preset with the length
 * locked turns both off.
 */
#include "ui/TrimModel.h"

#include <algorithm>
#include <cmath>

#include "ui/TimeText.h"

namespace quorvel {

namespace {
// Typed and dragged values reach the rules as numbers; a NaN would poison every comparison below.
double sane(double x) { return std::isfinite(x) ? x : 0.0; }
} // namespace

// With the length locked the range slides whole. For example, start 2, end 5 and x = 9 with D = 10
// give 7 to 10. When unlocked and start would reach past end − 0.01, the end is pushed instead: x
// = 6 gives 6 to 9.
void TrimModel::setStart(double x) {
    if (lockStart) return;
    const double D = duration, L = end - start;
    const double xc = std::min(D, std::max(sane(x), 0.0));
    if (lockLength) {
        start = std::min(D - L, xc);
        end = start + L;
    } else if (xc > end - minimumLength) {
        // The end is pushed along to keep the old length (at least 10 ms), even when it is locked.
        start = std::min(D - minimumLength, xc);
        end = std::min(start + std::max(minimumLength, L), D);
    } else {
        start = xc;
    }
}

// With the length locked the range slides whole, and it stops at 0. For example, L = 3 and x = 1
// give 0 to 3. When unlocked and end would fall below start + 0.01, the start is pulled: start 4,
// end 7 and x = 2 give 0 to 2.
void TrimModel::setEnd(double x) {
    if (lockEnd) return;
    const double D = duration, L = end - start;
    const double a = std::min(D, std::max(sane(x), 0.0));
    if (lockLength) {
        end = std::max(a, L);
        start = end - L;
    } else if (a < start + minimumLength) {
        // The start is pulled back to keep the old length, even when it is locked.
        end = std::max(minimumLength, a);
        start = std::max(end - std::max(minimumLength, L), 0.0);
    } else {
        end = a;
    }
}

// Both edges locked, or the length locked, leaves nothing to change. With only the end locked the
// start moves back: end 8 and x = 10 give 0 to 8. Otherwise the end moves forward: start 7, D 10
// and x = 5 give 7 to 10.
void TrimModel::setLength(double x) {
    if (lockLength || (lockStart && lockEnd)) return;
    const double L = std::max(sane(x), minimumLength);
    if (lockEnd) {
        start = std::max(end - L, 0.0);
    } else {
        end = std::min(start + L, duration);
        if (end - start < minimumLength) end = std::min(start + minimumLength, duration);
    }
}

namespace TrimEdit {

namespace {

// Values within half a millisecond of the available length count as fitting. For example, 3 typed
// against 3.0004, shown as 0:03.000, is not reported as clamped.
constexpr double overTolerance = 0.0005; // s: half a millisecond, below what the fields show

// Exact comparison. Any movement at all counts as a change.
bool unchanged(const TrimModel& m, double s, double e) { return m.start == s && m.end == e; }

} // namespace

// With the end locked, setLength moves the start back, so the length can grow up to the end.
// Otherwise the end moves toward the duration.
double available(const TrimModel& m) { return m.lockEnd ? m.end : m.duration - m.start; }

std::string clampedMessage(double a) { return "Only " + TimeText::format(a) + " available from here — clamped"; }

std::string unreadableMessage(const std::string& typed) {
    return "Couldn\xE2\x80\x99t read \xE2\x80\x9C" + typed + "\xE2\x80\x9D — try 15, 0:15.250 or 250ms";
}

Outcome setEdge(TrimModel& m, Target target, double value) {
    const double s = m.start, e = m.end;
    if (target == Target::start) m.setStart(value);
    else m.setEnd(value);
    Outcome o;
    // The locked message needs both a lock and no movement. An unlocked edit that changes nothing
    // stays silent.
    if (unchanged(m, s, e) && m.anyLock()) o.message = lockedMessage;
    return o;
}

Outcome setLengthField(TrimModel& m, double value) {
    const double s = m.start, e = m.end;
    const double a = available(m);
    // Checked against the room before setLength clamps the value. Afterwards the typed value is
    // gone.
    const bool over = value > a + overTolerance;
    m.setLength(value);
    Outcome o;
    // With the length locked setLength did nothing, so the locked message is shown rather than the
    // clamped one.
    if (over && !m.lockLength) o.message = clampedMessage(a);
    else if (unchanged(m, s, e) && m.anyLock()) o.message = lockedMessage;
    return o;
}

Outcome preset(TrimModel& m, double seconds) {
    // Nothing moved, so the control skips the refresh and the report and only shows the message.
    if (m.lockLength) return {false, false, std::string(lengthLockedMessage)};
    const double s = m.start, e = m.end;
    const double a = available(m);
    const bool over = seconds > a + overTolerance;
    m.setLength(seconds);
    Outcome o;
    if (over) o.message = clampedMessage(a);
    else if (unchanged(m, s, e) && (m.lockStart || m.lockEnd)) o.message = lockedMessage;
    return o;
}

std::string summary(const TrimModel& m) {
    // The negated test also catches a NaN duration. The removed part is floored at 0.
    if (!(m.duration > 0)) return {};
    const double L = m.end - m.start;
    return "Keeping " + TimeText::format(L) + " of " + TimeText::format(m.duration) + "  \xC2\xB7  removing " +
           TimeText::format(std::max(m.duration - L, 0.0));
}

} // namespace TrimEdit

} // namespace quorvel
