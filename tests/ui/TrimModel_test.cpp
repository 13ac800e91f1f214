// The trim range rules under every lock, and what the trim control's edits say in its hint.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/TrimModel.h"

using namespace quorvel;

namespace {

// The flags are bits, so they can be joined with |. model() turns each bit into one lock.
enum Locks { none = 0, lockS = 1, lockE = 2, lockL = 4 };

TrimModel model(double D, double s, double e, int locks = none) {
    TrimModel m;
    m.duration = D;
    m.start = s;
    m.end = e;
    m.lockStart = locks & lockS;
    m.lockEnd = locks & lockE;
    m.lockLength = locks & lockL;
    return m;
}

enum class Op { start, end, length };

struct RuleCase {
    const char* name;
    int locks;
    Op op;
    double value;
    // Every case starts from a 6 s range (2 to 8) in a 10 s file.
    double start, end; // expected; from D = 10, s = 2, e = 8 unless the name says otherwise
};

} // namespace

TEST(TrimModel, RulesKeepTheRangeValidUnderEveryLock) {
    const RuleCase cases[] = {
        {"start moves", none, Op::start, 3, 3, 8},
        {"start clamps below zero", none, Op::start, -4, 0, 8},
        {"start near the end pushes it, capped at the duration", none, Op::start, 9.995, 9.99, 10},
        {"start past the end pushes it by the old length", none, Op::start, 3.5 + 5, 8.5, 10},
        {"start pushes even a locked end", lockE, Op::start, 9, 9, 10},
        {"locked start stays", lockS, Op::start, 5, 2, 8},
        {"locked length slides the range", lockL, Op::start, 7, 4, 10},
        {"locked length slides back", lockL, Op::start, 1, 1, 7},
        {"end moves", none, Op::end, 9, 2, 9},
        {"end clamps to the duration", none, Op::end, 42, 2, 10},
        {"end before the start pulls it back", none, Op::end, 1.5, 0, 1.5},
        {"end pulls even a locked start", lockS, Op::end, 1, 0, 1},
        {"locked end stays", lockE, Op::end, 5, 2, 8},
        {"locked length slides by the end", lockL, Op::end, 9, 3, 9},
        {"locked length cannot slide below zero", lockL, Op::end, 3, 0, 6},
        {"end at zero keeps 10 ms", none, Op::end, 0, 0, 0.01},
        {"length grows at the end", none, Op::length, 3, 2, 5},
        {"length clamps at the duration", none, Op::length, 20, 2, 10},
        {"length has a floor of 10 ms", none, Op::length, 0, 2, 2.01},
        {"locked end: length grows at the start", lockE, Op::length, 20, 0, 8},
        {"locked end: length shrinks at the start", lockE, Op::length, 1, 7, 8},
        {"locked length refuses", lockL, Op::length, 3, 2, 8},
        {"both edges locked refuse a length", lockS | lockE, Op::length, 3, 2, 8},
        {"locked start: length changes at the end", lockS, Op::length, 1, 2, 3},
    };
    for (const auto& c : cases) {
        TrimModel m = model(10, 2, 8, c.locks);
        switch (c.op) {
        case Op::start: m.setStart(c.value); break;
        case Op::end: m.setEnd(c.value); break;
        case Op::length: m.setLength(c.value); break;
        }
        EXPECT_NEAR(m.start, c.start, 1e-9) << c.name;
        EXPECT_NEAR(m.end, c.end, 1e-9) << c.name;
    }
}

// An end set just after the start still pulls the start back by the old length of 7.
TEST(TrimModel, EndJustAfterTheStartPullsTheStartBackByTheOldLength) {
    TrimModel m = model(10, 1, 8);
    m.setEnd(1.005);
    EXPECT_DOUBLE_EQ(m.end, 1.005);
    EXPECT_DOUBLE_EQ(m.start, 0); // max(1.005 − 7, 0)
}

// NaN and infinite inputs are treated as zero, and no non-finite value reaches the range.
TEST(TrimModel, NonFiniteValuesReadAsZero) {
    TrimModel m = model(10, 2, 8);
    m.setStart(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(m.start, 0);
    m.setLength(std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isfinite(m.end));
}

namespace {

struct EditCase {
    const char* name;
    int locks;
    enum { edge, lengthField, preset } kind;
    double value;
    double start, end;
    const char* message; // nullptr: none
    // A nullptr message means no hint. When notifies is false, the outcome must ask for neither a
    // notification nor a refresh.
    bool notifies = true;
};

} // namespace

TEST(TrimEdit, HintMessagesFollowTheLocks) {
    const char* locked = TrimEdit::lockedMessage;
    const EditCase cases[] = {
        {"free start edit says nothing", none, EditCase::edge, 3, 3, 8, nullptr},
        {"locked start says so", lockS, EditCase::edge, 3, 2, 8, locked},
        {"length field over the end's room, end locked", lockE, EditCase::lengthField, 20, 0, 8,
         "Only 0:08.000 available from here — clamped"},
        {"length field over the room", none, EditCase::lengthField, 9, 2, 10, "Only 0:08.000 available from here — clamped"},
        {"length field by less than half a millisecond clamps silently", none, EditCase::lengthField, 8.0004, 2, 10, nullptr},
        {"length field with a locked length", lockL, EditCase::lengthField, 20, 2, 8, locked},
        {"length field with both edges locked", lockS | lockE, EditCase::lengthField, 3, 2, 8, locked},
        {"preset 5s with both edges locked", lockS | lockE, EditCase::preset, 5, 2, 8, locked},
        {"preset 10s with both edges locked is over", lockS | lockE, EditCase::preset, 10, 2, 8,
         "Only 0:08.000 available from here — clamped"},
        {"preset with a locked length", lockL, EditCase::preset, 5, 2, 8, TrimEdit::lengthLockedMessage, false},
        {"preset 5s sets the length", none, EditCase::preset, 5, 2, 7, nullptr},
    };
    for (const auto& c : cases) {
        TrimModel m = model(10, 2, 8, c.locks);
        TrimEdit::Outcome o;
        switch (c.kind) {
        case EditCase::edge: o = TrimEdit::setEdge(m, TrimEdit::Target::start, c.value); break;
        case EditCase::lengthField: o = TrimEdit::setLengthField(m, c.value); break;
        case EditCase::preset: o = TrimEdit::preset(m, c.value); break;
        }
        EXPECT_NEAR(m.start, c.start, 1e-9) << c.name;
        EXPECT_NEAR(m.end, c.end, 1e-9) << c.name;
        EXPECT_EQ(o.notify, c.notifies) << c.name;
        // The notify and refresh flags are expected to match each other in every case.
        EXPECT_EQ(o.refresh, c.notifies) << c.name;
        EXPECT_EQ(o.message.value_or("<none>"), c.message ? c.message : "<none>") << c.name;
    }
}

TEST(TrimEdit, SixtySecondPresetOnAShorterFileClampsAndSaysSo) {
    TrimModel m = model(45, 0, 45);
    const auto o = TrimEdit::preset(m, 60);
    EXPECT_DOUBLE_EQ(m.end, 45);
    // Starting at 0, the room is the whole 45 s file.
    EXPECT_EQ(o.message.value_or(""), "Only 0:45.000 available from here — clamped");
}

TEST(TrimEdit, SummaryAndUnreadableTexts) {
    // 8 − 2 = 6 s are kept of 10, and 4 s are removed. A zero-length file gives no summary.
    EXPECT_EQ(TrimEdit::summary(model(10, 2, 8)), "Keeping 0:06.000 of 0:10.000  ·  removing 0:04.000");
    EXPECT_EQ(TrimEdit::summary(model(0, 0, 0)), "");
    EXPECT_EQ(TrimEdit::unreadableMessage("abc"), "Couldn’t read “abc” — try 15, 0:15.250 or 250ms");
}
