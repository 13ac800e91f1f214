// The trim control driven by keyboard and mouse: typed times, unreadable text, locks, presets, marks
// and sliders, each reporting (start, end) and writing its hint.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "ui/ElidedLabel.h"
#include "ui/IconButton.h"
#include "ui/LabeledSlider.h"
#include "ui/Style.h"
#include "ui/TrimControl.h"
#include "ViewTesting.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// changes records each (start, end) pair that onChanged reports. show() writes the model fields
// directly and then calls refresh(), so setting up a test reports nothing on its own.
struct TrimControlTest : ::testing::Test {
    TrimControl control;
    std::vector<std::pair<double, double>> changes;
    void SetUp() override {
        control.resize(272, 120);
        control.show();
        control.onChanged = [this](double s, double e) { changes.emplace_back(s, e); };
    }
    void show(double D, double s, double e) {
        control.model.duration = D;
        control.model.start = s;
        control.model.end = e;
        control.refresh();
    }
    // selectAll makes the typed text replace the field's text; Return commits it.
    void type(QLineEdit* field, const char* text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QString::fromUtf8(text));
        QTest::keyClick(field, Qt::Key_Return);
    }
    std::string hint() const { return control.hint->text().toStdString(); }
    QColor hintColour() const { return Style::textColour(control.hint); }
};

} // namespace

TEST_F(TrimControlTest, ReturnInAFieldCommitsTheTypedTime) {
    show(60, 0, 60);
    type(control.endField, "0:15.250");
    EXPECT_DOUBLE_EQ(control.model.end, 15.25);
    EXPECT_EQ(control.endField->text(), QStringLiteral("0:15.250"));
    // The length field follows end − start, which here is 15.25 − 0.
    EXPECT_EQ(control.lengthField->text(), QStringLiteral("0:15.250"));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], std::make_pair(0.0, 15.25));
    // 60 − 15.25 = 44.75 seconds are removed.
    EXPECT_EQ(hint(), "Keeping 0:15.250 of 1:00.000  ·  removing 0:44.750");
    EXPECT_EQ(control.endSlider->valueLabel->text(), QStringLiteral("0:15.250"));
    // The sliders count in milliseconds: 15.25 s is 15250.
    EXPECT_EQ(control.endSlider->slider->value(), 15250);

    type(control.startField, "250ms");
    EXPECT_DOUBLE_EQ(control.model.start, 0.25);
}

TEST_F(TrimControlTest, UnreadableTextRestoresTheFieldAndExplains) {
    show(60, 0, 60);
    type(control.endField, "abc");
    // Unreadable text puts back the last committed value, shows an orange hint and leaves the
    // model unchanged.
    EXPECT_EQ(control.endField->text(), QStringLiteral("1:00.000"));
    EXPECT_EQ(hint(), "Couldn’t read “abc” — try 15, 0:15.250 or 250ms");
    EXPECT_EQ(hintColour(), Style::colour(Palette::orange));
    EXPECT_TRUE(changes.empty());
    EXPECT_DOUBLE_EQ(control.model.end, 60);
}

TEST_F(TrimControlTest, LocksDisableTheirControlsAndBlockedEditsSaySo) {
    show(10, 2, 8);
    QTest::mouseClick(control.lockStart, Qt::LeftButton);
    QTest::mouseClick(control.lockEnd, Qt::LeftButton);
    EXPECT_TRUE(control.model.lockStart && control.model.lockEnd);
    // With both edges locked, the start and length fields are disabled.
    EXPECT_FALSE(control.startField->isEnabled());
    EXPECT_FALSE(control.lengthField->isEnabled());
    EXPECT_EQ(control.lockStart->symbol(), QStringLiteral("lock.fill"));
    EXPECT_EQ(control.lockStart->accessibleDescription(), QStringLiteral("Locked"));
    EXPECT_TRUE(changes.empty()) << "toggling a lock reports nothing";

    QTest::mouseClick(control.presetButtons[0], Qt::LeftButton); // 5s
    EXPECT_EQ(hint(), "Locked — unlock to change this value");
    // With start 2 there are 10 − 2 = 8 s of room, so the 10 s preset reports a clamp, yet both
    // locked edges stay where they are.
    QTest::mouseClick(control.presetButtons[1], Qt::LeftButton); // 10s, over the 8 s available
    EXPECT_EQ(hint(), "Only 0:08.000 available from here — clamped");
    EXPECT_EQ(control.model.start, 2);
    EXPECT_EQ(control.model.end, 8);

    QTest::mouseClick(control.lockStart, Qt::LeftButton);
    QTest::mouseClick(control.lockEnd, Qt::LeftButton);
    QTest::mouseClick(control.lockLength, Qt::LeftButton);
    changes.clear();
    QTest::mouseClick(control.presetButtons[2], Qt::LeftButton);
    EXPECT_EQ(hint(), "Length is locked");
    EXPECT_TRUE(changes.empty());
    // With the length locked at 6, start 7 would put the end at 13. The range slides back to (4,
    // 10) instead.
    control.startSlider->slider->setValue(7000); // a user drag to 7 s slides the locked length
    EXPECT_EQ(changes.back(), std::make_pair(4.0, 10.0));
}

TEST_F(TrimControlTest, MarksTakeThePlayheadAndPresetsTheirLength) {
    show(45, 0, 45);
    QTest::mouseClick(control.markInButton, Qt::LeftButton);
    // With no playheadSeconds set, the mark buttons change nothing and report nothing.
    EXPECT_TRUE(changes.empty()) << "no playhead source: the marks do nothing";
    control.playheadSeconds = [] { return 12.5; };
    QTest::mouseClick(control.markInButton, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(control.model.start, 12.5);
    control.playheadSeconds = [] { return 20.0; };
    QTest::mouseClick(control.markOutButton, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(control.model.end, 20);
    // After mark in at 12.5, the room is 45 − 12.5 = 32.5 s, so the 60 s preset ends at 45.
    QTest::mouseClick(control.presetButtons[4], Qt::LeftButton); // 60s on 45 − 12.5 available
    EXPECT_DOUBLE_EQ(control.model.end, 45);
    EXPECT_EQ(hint(), "Only 0:32.500 available from here — clamped");
    EXPECT_EQ(control.presetButtons[4]->text(), QStringLiteral("60s"));
    EXPECT_EQ(control.presetButtons[4]->toolTip(), QStringLiteral("Make the trim exactly 60 seconds, from the start point"));
}

TEST_F(TrimControlTest, SetIgnoresLocksAndKeepsTenMilliseconds) {
    show(10, 2, 8);
    control.model.lockStart = control.model.lockEnd = true;
    // set() applies its values even with both edges locked.
    control.set(1.224, 9.51);
    EXPECT_EQ(changes.back(), std::make_pair(1.224, 9.51));
    control.set(12, 3);
    // set(12, 3) clamps the start to the duration 10 and puts the end 10 ms after it, at 10.01.
    EXPECT_DOUBLE_EQ(control.model.start, 10);
    EXPECT_DOUBLE_EQ(control.model.end, 10.01);
}

TEST_F(TrimControlTest, EmptyModelShowsNoHintAndTinySliders) {
    EXPECT_EQ(hint(), "");
    // A default model has an empty hint and a slider maximum of 10.
    EXPECT_EQ(control.startSlider->slider->maximum(), 10);
    EXPECT_EQ(control.lockLength->toolTip(), QStringLiteral("Lock new length"));
    EXPECT_EQ(control.startField->accessibleName(), QStringLiteral("Start"));
}
