/*
 * Builds and drives the floating panel that shows one audio file: a fixed header (title, format
 * line, timecode, waveform with an optional channel strip, transport) above a scroll area holding
 * the loudness view, issue flags, note, quality rating, trim controls and naming candidates. The
 * shell calls showLoading() when a new file starts, then configure() with its analysis, and later
 * setLoudness(), setQuality(), showCandidates() and the status setters as results arrive. Each of
 * these rewrites its own rows and re-derives the shared displays (the issue summary and the wave
 * markers) from the fields it and the others keep. User actions leave through std::function
 * members that are tested for emptiness before each call. fittingHeight() tells the panel how tall
 * the content wants to be, and onLayoutChanged asks it to fit again.
 */
#include "ui/BubbleContentView.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "naming/UcsList.h"
#include "ui/BusyIndicator.h"
#include "ui/ChannelStripView.h"
#include "ui/ClickableContainer.h"
#include "ui/ContentText.h"
#include "ui/EditableWaveformView.h"
#include "ui/ElidedLabel.h"
#include "ui/IconButton.h"
#include "ui/LoudnessDrawing.h"
#include "ui/LoudnessView.h"
#include "ui/Style.h"
#include "ui/TrimControl.h"
#include "ui/UserDefaults.h"

namespace quorvel {

namespace {

// Left and right inset of both the header and the scrolled rows; when the scroll bar shows, it is
// carved out of the right inset of the scrolled rows (see the rangeChanged handler and
// fittingHeight()).
constexpr int sideMargin = 14;
// The close button is closeSize pixels square and sits closeInset pixels from the top and right
// edges; placeOverlays() and the title row's trailing space both derive from these two values.
constexpr int closeSize = 18;
constexpr int closeInset = 10;
// Radius of the rounded ground that paintEvent() draws behind every row.
constexpr double cornerRadius = 14;
// With the strip shown, the waveform loses stripWidth plus stripGapWidth, 44 + 6 = 50 pixels, of
// its row width.
constexpr int stripWidth = 44;
constexpr int stripGapWidth = 6;
constexpr int fewChannelsWaveHeight = 48; // one or two channels, and a file whose channels are not known yet
// Used both in the bar's style sheet and as the amount the right margin shrinks while the bar
// shows: 14 - 6 leaves an 8-pixel margin, so the value has to stay no larger than sideMargin.
constexpr int scrollBarWidth = 6;

// fromStdString reads the bytes as UTF-8, so every text ContentText returns is expected in that
// encoding.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Applies the text and the colour of a StyledText together, so a label never shows a new text in
// the previous state's colour.
void setStyled(QLabel* label, const ContentText::StyledText& t) {
    label->setText(qs(t.text));
    Style::setTextColour(label, t.colour);
}

// Qt::PlainText stops a file name or message that contains '<' from being read as rich text, which
// Qt's automatic detection would otherwise do.
QLabel* plainLabel(QWidget* parent, const QFont& font, Rgb colour) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    Style::setTextColour(l, colour);
    return l;
}

// The rounded action buttons that the constructor lays out in pairs; the fixed height keeps each
// row from growing when the panel grows.
QPushButton* pushButton(QWidget* parent, const QString& title, Rgb tint, double points, QFont::Weight weight, int height) {
    auto* b = new QPushButton(title, parent);
    Style::roundedButton(b, tint, points, weight);
    b->setFixedHeight(height);
    b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed); // equal widths in their row
    return b;
}

// A candidate: its title elided in the middle to the button's width; the full title stays the
// accessible name, and the tooltip says where picking it files the sound. Pointer or keyboard focus
// on it is reported, so the status line can say the same before the pick.
class CandidateButton : public QPushButton {
public:
    // The button is built without text: resizeEvent() sets the elided text at each width from the
    // kept full title, so nothing shows until the first resize.
    CandidateButton(const QString& title, QWidget* parent) : QPushButton(parent), full(title) {
        setAccessibleName(title);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    // Called with true on pointer entry or focus in, and with false on pointer exit or focus out;
    // when it is left empty, nothing is reported.
    std::function<void(bool)> onHover;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        // Fourteen pixels of the width are held back from the text; for example, a 200-pixel
        // button elides its title to 186 pixels, and std::max keeps a very narrow button from
        // passing a negative width.
        setText(fontMetrics().elidedText(full, Qt::ElideMiddle, std::max(0, width() - 14)));
    }
    void enterEvent(QEnterEvent* event) override {
        QPushButton::enterEvent(event);
        if (onHover) onHover(true);
    }
    void leaveEvent(QEvent* event) override {
        QPushButton::leaveEvent(event);
        if (onHover) onHover(false);
    }
    void focusInEvent(QFocusEvent* event) override {
        QPushButton::focusInEvent(event);
        if (onHover) onHover(true);
    }
    void focusOutEvent(QFocusEvent* event) override {
        QPushButton::focusOutEvent(event);
        if (onHover) onHover(false);
    }

private:
    QString full;
};

} // namespace

// A static wrapper, so callers get ContentText's formatting as a QString.
QString BubbleContentView::formatDuration(double seconds) { return qs(ContentText::formatDuration(seconds)); }

// Widgets are created first, then placed in the header and scroll layouts, then wired to
// callbacks. The last steps hide the strip, clear the quality row and give a provisional 240-pixel
// height until the panel fits the view.
BubbleContentView::BubbleContentView(QWidget* parent) : QWidget(parent) {
    // The width never changes; fittingHeight() and the margin arithmetic both start from
    // fixedWidth.
    setFixedWidth(fixedWidth);
    // Without this the corners outside the rounded ground that paintEvent() draws would be filled,
    // and its partly transparent fill would not let what is behind the panel show through.
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Quorvel"));
    Style::setTextColour(this, Palette::white);

    // The take and version numbers sit at the end of most names: cut in the middle.
    titleLabel = new ElidedLabel(Qt::ElideMiddle, 1, this);
    titleLabel->setFont(Style::font(12, QFont::DemiBold));
    Style::setTextColour(titleLabel, Palette::white);

    subtitleLabel = new ElidedLabel(Qt::ElideRight, 1, this);
    subtitleLabel->setFont(Style::font(10));
    Style::setTextColour(subtitleLabel, Palette::grey(0.6));

    // Stays empty until configure() sets its styled timecode text; showLoading() clears it again.
    tcLabel = plainLabel(this, Style::monospacedFont(14, QFont::DemiBold), Palette::grey(0.4));

    // Starts at waveHeightValue; setWaveHeight() later changes the waveform and the strip
    // together, so the two stay level.
    waveView = new EditableWaveformView(this);
    waveView->setFixedHeight(waveHeightValue);
    channelStrip = new ChannelStripView(this);
    channelStrip->setFixedWidth(stripWidth);
    // A separate widget for the gap, so hiding it along with the strip gives the whole row to the
    // waveform.
    stripGap = new QWidget(this);
    stripGap->setFixedWidth(stripGapWidth);

    // setPlaying() swaps this button's symbol and accessible name between play and pause.
    playButton = new IconButton(QStringLiteral("play.fill"), Palette::cyan, this);
    playButton->setFixedSize(20, 20);
    playButton->setAccessibleName(QStringLiteral("Play"));
    stopButton = new IconButton(QStringLiteral("stop.fill"), Palette::white, this);
    stopButton->setFixedSize(16, 16);
    stopButton->setAccessibleName(QStringLiteral("Stop"));
    timeLabel = plainLabel(this, Style::monospacedFont(10), Palette::grey(0.6));
    timeLabel->setText(QStringLiteral("0:00"));
    timeLabel->setAccessibleDescription(QStringLiteral("Playhead time"));
    loudestCheckbox = new QCheckBox(QStringLiteral("Start at loudest"), this);
    loudestCheckbox->setFont(Style::font(9, QFont::Medium));
    Style::setTextColour(loudestCheckbox, Palette::grey(0.75));
    loudestCheckbox->setToolTip(QStringLiteral("Automatically play from the loudest moment of each file"));
    // Tab focus only: a click toggles the box without taking keyboard focus from the other
    // controls.
    loudestCheckbox->setCursor(Qt::ArrowCursor);
    loudestCheckbox->setFocusPolicy(Qt::TabFocus);
    loudestCheckbox->setStyleSheet(QStringLiteral(
        "QCheckBox { spacing: 4px; }"
        "QCheckBox::indicator { width: 10px; height: 10px; border: 1px solid rgba(255,255,255,90); border-radius: 3px;"
        " background: rgba(0,0,0,60); }"
        "QCheckBox::indicator:checked { background: rgb(0,230,255); border-color: rgb(0,230,255); }"));
    // The stored value is loaded before the toggled connection is made further down, so loading it
    // neither writes it back nor reports it through onLoudestToggled.
    loudestCheckbox->setChecked(UserDefaults::open()->value(startAtLoudestKey, false).toBool());

    loudnessView = new LoudnessView(this);
    // The same mapping that setLoudnessHeight() uses, so the starting height matches the view's
    // own collapsed flag.
    loudnessHeightValue = int(loudnessView->collapsed ? LoudnessDrawing::collapsedHeight : LoudnessDrawing::expandedHeight);
    loudnessView->setFixedHeight(loudnessHeightValue);

    // A clickable row; its onClick, wired below, opens and closes the detail text under it.
    flagRow = new ClickableContainer(this);
    flagRow->setFixedHeight(16);
    flagLabel = plainLabel(flagRow, Style::font(10, QFont::DemiBold), Palette::green);
    flagChevron = plainLabel(flagRow, Style::font(9, QFont::DemiBold), Palette::grey(0.5));
    auto* flagLayout = new QHBoxLayout(flagRow);
    flagLayout->setContentsMargins(0, 0, 0, 0);
    flagLayout->setSpacing(5);
    flagLayout->addWidget(flagLabel);
    flagLayout->addWidget(flagChevron);
    flagLayout->addStretch(1);

    // Shown only while flagsExpanded is true; toggleFlagDetails() and showIssues() keep the two in
    // step.
    flagDetailLabel = plainLabel(this, Style::font(9), Palette::grey(0.75));
    flagDetailLabel->setWordWrap(true);
    flagDetailLabel->hide();

    noteLabel = new ElidedLabel(Qt::ElideRight, 2, this);
    noteLabel->setFont(Style::font(9));
    Style::setTextColour(noteLabel, Palette::grey(0.7));

    qualityLabel = new ElidedLabel(Qt::ElideRight, 1, this);
    qualityLabel->setFont(Style::font(10, QFont::Bold));
    qualityLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred); // gives way to the buttons
    Style::setTextColour(qualityLabel, Palette::green);
    qualityReason = new ElidedLabel(Qt::ElideRight, 1, this);
    qualityReason->setFont(Style::font(8.5));
    Style::setTextColour(qualityReason, Palette::grey(0.6));
    // Index i is at once the button's place in qualityButtons, its "tag" property and its index
    // into ContentText::qualityTitles and qualityKeys.
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(QString::fromUtf8(ContentText::qualityTitles[i]), this);
        Style::roundedButton(b, Palette::white, 9, QFont::Medium);
        b->setStyleSheet(b->styleSheet() + QStringLiteral("QPushButton { padding: 0px 3px; border-radius: 4px; }"));
        b->setCheckable(true);
        b->setFixedHeight(16);
        // Read back when the toggled handlers are connected, so each handler reports its own key.
        b->setProperty("tag", i);
        qualityButtons[size_t(i)] = b;
    }

    trimControl = new TrimControl(this);
    saveCopyButton = pushButton(this, QStringLiteral("Save Copy…"), Palette::cyan, 10, QFont::DemiBold, 22);
    saveCopyButton->setToolTip(QStringLiteral("Save the trimmed section as a new file — the original is never touched"));
    applyTrimButton = pushButton(this, QStringLiteral("Trim Original…"), Palette::orange, 10, QFont::DemiBold, 22);
    applyTrimButton->setToolTip(QStringLiteral("Permanently trim the original file (asks first)"));
    trimSilenceButton = pushButton(this, QStringLiteral("Trim Silence"), Palette::white, 10, QFont::Medium, 22);
    // Stays disabled until setLoudness() supplies a result, because trimSilence() works from the
    // loudness measurement.
    trimSilenceButton->setEnabled(false);
    resetTrimButton = pushButton(this, QStringLiteral("Reset"), Palette::white, 10, QFont::Medium, 22);
    trimStatusLabel = new ElidedLabel(Qt::ElideMiddle, 2, this);
    trimStatusLabel->setFont(Style::font(9));
    Style::setTextColour(trimStatusLabel, Palette::grey(0.6));

    // A single '&' in a button's text marks a keyboard mnemonic in Qt; "&&" shows one literal
    // ampersand.
    renameButton = pushButton(this, QStringLiteral("✦ Sort && Name"), Palette::cyan, 10, QFont::DemiBold, 24);
    openButton = pushButton(this, QStringLiteral("Show in File Manager"), Palette::white, 10, QFont::Medium, 24);
    // A column of CandidateButtons that showCandidates() fills and clearCandidates() empties.
    candidateStack = new QWidget(this);
    candidateStack->setAccessibleName(QStringLiteral("Name candidates"));
    candidateLayout = new QVBoxLayout(candidateStack);
    candidateLayout->setContentsMargins(0, 0, 0, 0);
    candidateLayout->setSpacing(3);
    renameStatusLabel = new ElidedLabel(Qt::ElideMiddle, 1, this);
    renameStatusLabel->setFont(Style::font(9));
    Style::setTextColour(renameStatusLabel, Palette::green);
    undoFilingButton = new QPushButton(QStringLiteral("Undo"), this);
    Style::roundedButton(undoFilingButton, Palette::cyan, 9, QFont::Medium);
    undoFilingButton->setStyleSheet(undoFilingButton->styleSheet() + QStringLiteral("QPushButton { padding: 0px 6px; border-radius: 4px; }"));
    undoFilingButton->setFixedHeight(16);
    undoFilingButton->setToolTip(QStringLiteral("Move the file back where it was and take its tags back"));
    // Starts hidden; setNamingStatus() and showLoading() hide it again.
    undoFilingButton->hide();

    // The close button is in no layout: placeOverlays() moves it into the top-right corner at each
    // resize.
    closeButton = new QToolButton(this);
    closeButton->setText(QStringLiteral("✕"));
    closeButton->setAccessibleName(QStringLiteral("Close"));
    closeButton->setFixedSize(closeSize, closeSize);
    Style::circularButton(closeButton, Palette::grey(0.6), 9);

    // An overlay in no layout; showLoading() shows it and configure() or showReadError() hides it.
    spinner = new BusyIndicator(this);
    spinner->hide();

    // Rows, top to bottom, with the gap above each. The title, the waveform and the transport stay
    // in place; the rows below them sit in a scroll area, so a panel shorter than its rows (a small
    // screen, a 5.1 file with everything expanded) scrolls them instead of squeezing them together.
    auto* rows = new QVBoxLayout(this);
    // The outer layout has no margins or spacing of its own; the header and the scrolled rows
    // carry their own margins.
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    header = new QVBoxLayout;
    header->setContentsMargins(sideMargin, 12, sideMargin, 0);
    header->setSpacing(0);
    rows->addLayout(header);
    {
        // The title ends 8 points before the close button, which sits 10 from the top and the right.
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(0);
        titleRow->addWidget(titleLabel, 1);
        // Reserves 10 + 18 + 8 - 14 = 22 pixels beside the title. Together with the 14-pixel
        // margin, the title ends 36 pixels from the right edge, which is 8 pixels before the close
        // button's left edge at 28.
        titleRow->addSpacing(closeInset + closeSize + 8 - sideMargin);
        header->addLayout(titleRow);
    }
    header->addSpacing(2);
    header->addWidget(subtitleLabel);
    header->addSpacing(6);
    header->addWidget(tcLabel);
    header->addSpacing(6);
    {
        auto* waveRow = new QHBoxLayout;
        waveRow->setSpacing(0);
        waveRow->addWidget(channelStrip);
        waveRow->addWidget(stripGap);
        waveRow->addWidget(waveView, 1);
        header->addLayout(waveRow);
        // The strip's top and bottom follow the waveform's.
        channelStrip->setFixedHeight(waveHeightValue);
    }
    header->addSpacing(6);
    {
        auto* transport = new QHBoxLayout;
        transport->setSpacing(6);
        transport->addWidget(playButton, 0, Qt::AlignVCenter);
        transport->addWidget(stopButton, 0, Qt::AlignVCenter);
        transport->addWidget(timeLabel, 0, Qt::AlignVCenter);
        transport->addStretch(1);
        transport->addWidget(loudestCheckbox, 0, Qt::AlignVCenter);
        header->addLayout(transport);
    }

    // The ignored size policy keeps the scrolled content's size hint from setting the view's own
    // size; the rows scroll only vertically, since their width is fixed.
    scrollArea = new QScrollArea(this);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea->setWidgetResizable(true);
    scrollArea->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    scrollArea->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { width: %1px; background: transparent; margin: 0px; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,70); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                                                     .arg(scrollBarWidth));
    // Created without a parent; setWidget() further down hands it to the scroll area, which then
    // owns it.
    auto* scrolled = new QWidget;
    scrolledRows = new QVBoxLayout(scrolled);
    scrolledRows->setContentsMargins(sideMargin, 8, sideMargin, 12);
    scrolledRows->setSpacing(0);
    scrolledRows->addWidget(loudnessView);
    scrolledRows->addSpacing(8);
    scrolledRows->addWidget(flagRow, 0, Qt::AlignLeft);
    scrolledRows->addSpacing(4);
    scrolledRows->addWidget(flagDetailLabel);
    scrolledRows->addSpacing(4);
    scrolledRows->addWidget(noteLabel);
    scrolledRows->addSpacing(8);
    {
        auto* quality = new QHBoxLayout;
        quality->setSpacing(4);
        quality->addWidget(qualityLabel, 1, Qt::AlignVCenter);
        for (QPushButton* b : qualityButtons) quality->addWidget(b, 0, Qt::AlignVCenter);
        scrolledRows->addLayout(quality);
        scrolledRows->addSpacing(2);
        scrolledRows->addWidget(qualityReason);
    }
    scrolledRows->addSpacing(10);
    scrolledRows->addWidget(trimControl);
    scrolledRows->addSpacing(8);
    // Both buttons get stretch 1 and an ignored horizontal policy, so each pair splits its row
    // into equal halves whatever their titles.
    auto pair = [this](QPushButton* a, QPushButton* b) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        line->addWidget(a, 1);
        line->addWidget(b, 1);
        scrolledRows->addLayout(line);
    };
    pair(saveCopyButton, applyTrimButton);
    scrolledRows->addSpacing(4);
    pair(trimSilenceButton, resetTrimButton);
    scrolledRows->addSpacing(3);
    scrolledRows->addWidget(trimStatusLabel);
    scrolledRows->addSpacing(8);
    pair(renameButton, openButton);
    scrolledRows->addSpacing(6);
    scrolledRows->addWidget(candidateStack);
    scrolledRows->addSpacing(4);
    {
        // The naming status, with "Undo" beside it after a filing.
        auto* statusRow = new QHBoxLayout;
        statusRow->setSpacing(6);
        statusRow->addWidget(renameStatusLabel, 1, Qt::AlignVCenter);
        statusRow->addWidget(undoFilingButton, 0, Qt::AlignVCenter);
        scrolledRows->addLayout(statusRow);
    }
    scrolledRows->addStretch(1); // a panel taller than its rows keeps them at the top
    scrollArea->setWidget(scrolled);
    // Both are see-through: the view paints the bubble's ground behind every row.
    scrolled->setAutoFillBackground(false);
    scrollArea->viewport()->setAutoFillBackground(false);
    rows->addWidget(scrollArea, 1);
    // The bar shows exactly while there is something to scroll; it then sits in the right margin, so
    // the rows keep their width (and their height: wrapped lines stay as they are).
    connect(scrollArea->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        // maximum is 0 when everything fits. Otherwise, with a 6-pixel bar, the right margin drops
        // from 14 to 8 while the viewport narrows by the same 6 pixels, so the rows keep their
        // width.
        scrolledRows->setContentsMargins(sideMargin, 8, maximum > 0 ? sideMargin - scrollBarWidth : sideMargin, 12);
    });
    // The panel decides the height (it fits it to fittingHeight() within the screen); the rows never
    // force it.
    rows->setSizeConstraint(QLayout::SetNoConstraint);
    // The width is fixed; the height is ignored by layouts, so only the panel's resize sets it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);

    // Children report through weak links: a child never keeps the view alive.
    QPointer<BubbleContentView> self(this);
    // onClick is a plain std::function stored in the child, so the QPointer check is what stops it
    // reaching a deleted view.
    flagRow->onClick = [self] {
        if (self) self->toggleFlagDetails();
    };
    // Connections made with this as the context are dropped when the view is destroyed, so these
    // handlers can capture this directly, unlike the std::function members.
    connect(closeButton, &QToolButton::clicked, this, [this] {
        if (onClose) onClose();
    });
    connect(playButton, &IconButton::clicked, this, [this] {
        if (onPlayPause) onPlayPause();
    });
    connect(stopButton, &IconButton::clicked, this, [this] {
        if (onStop) onStop();
    });
    // The waveform and the loudness view both seek with a fraction of the file that is passed
    // unchanged to onSeek.
    waveView->onSeek = [self](double f) {
        if (self && self->onSeek) self->onSeek(f);
    };
    loudnessView->onSeek = [self](double f) {
        if (self && self->onSeek) self->onSeek(f);
    };
    // Loaded before the callback is set, so this setting neither stores nor reports anything.
    waveView->frequencyAxis = storedFrequencyAxis();
    waveView->onFrequencyAxisChosen = [self](FrequencyAxis axis) {
        // The choice is stored even when the view is already gone; only the report depends on
        // self.
        UserDefaults::open()->setValue(frequencyAxisKey, QString::fromLatin1(SpectrogramAxis::name(axis)));
        if (self && self->onFrequencyAxisChanged) self->onFrequencyAxisChanged();
    };
    waveView->onGainIncrease = [self] {
        if (self) self->changeGain(ContentText::gainStep);
    };
    waveView->onGainDecrease = [self] {
        if (self) self->changeGain(-ContentText::gainStep);
    };
    // These two lambdas only report; the view's waveform does not change its muted or soloed sets
    // here.
    channelStrip->onSoloToggle = [self](int i, bool on) {
        if (self && self->onChannelSolo) self->onChannelSolo(i, on);
    };
    channelStrip->onMuteToggle = [self](int i, bool on) {
        if (self && self->onChannelMute) self->onChannelMute(i, on);
    };
    loudnessView->onToggleCollapse = [self] {
        if (!self) return;
        // Reads the loudness view's collapsed flag at call time, so the height follows the state
        // that the loudness view itself holds, then asks the panel to fit again.
        self->setLoudnessHeight(self->loudnessView->collapsed);
        if (self->onLayoutChanged) self->onLayoutChanged();
    };
    loudnessView->onCopy = [self] {
        if (self) self->copyLoudnessReport();
    };
    // A new trim range moves the waveform overlay first, then re-evaluates which trim buttons are
    // enabled.
    trimControl->onChanged = [self](double start, double end) {
        if (!self) return;
        self->syncTrimOverlay(start, end);
        self->updateTrimButtons();
    };
    // The playhead in seconds: for example, progress 0.25 of an 8-second file gives 2.0; the
    // result is 0 once the view is gone.
    trimControl->playheadSeconds = [self] { return self ? self->waveView->progress * self->duration : 0.0; };
    connect(loudestCheckbox, &QCheckBox::toggled, this, [this](bool on) {
        // Stored before reporting, so the next view's constructor starts from the new value.
        UserDefaults::open()->setValue(startAtLoudestKey, on);
        if (onLoudestToggled) onLoudestToggled(on);
    });
    for (QPushButton* b : qualityButtons) {
        const int tag = b->property("tag").toInt();
        // Reported on the state change, not on clicked: a screen reader's "Toggle" flips the button
        // without a click and must rate the sound as a click does. setQuality() shows the shell's
        // answer without reporting.
        connect(b, &QPushButton::toggled, this, [this, tag] {
            if (onQualityChosen) onQualityChosen(ContentText::qualityKeys[tag]);
        });
    }
    connect(trimSilenceButton, &QPushButton::clicked, this, [this] { trimSilence(); });
    connect(resetTrimButton, &QPushButton::clicked, this, [this] { resetTrim(); });
    connect(saveCopyButton, &QPushButton::clicked, this, [this] {
        // Passes the trim model's current range in seconds.
        if (onSaveCopy) onSaveCopy(trimControl->model.start, trimControl->model.end);
    });
    connect(undoFilingButton, &QPushButton::clicked, this, [this] {
        if (onUndoFiling) onUndoFiling();
    });
    connect(applyTrimButton, &QPushButton::clicked, this, [this] {
        if (onApplyTrim) onApplyTrim(trimControl->model.start, trimControl->model.end);
    });
    connect(renameButton, &QPushButton::clicked, this, [this] {
        if (onRename) onRename();
    });
    connect(openButton, &QPushButton::clicked, this, [this] {
        if (onOpenInApp) onOpenInApp();
    });

    // Hiding the strip also configures it with no channels, and a null verdict disables and clears
    // the quality row, so the view starts in the same state showLoading() leaves.
    setStripShown(false);
    setQuality(std::nullopt, std::nullopt);
    resize(fixedWidth, 240);
}

// Returns every per-file display to a blank state for the file named, so nothing from the previous
// file can show beside the new one.
void BubbleContentView::showLoading(const QString& name) {
    titleLabel->setText(name);
    subtitleLabel->setText(QString::fromUtf8(ContentText::loadingText));
    Style::setTextColour(subtitleLabel, Palette::grey(0.6));
    // The list mixes ElidedLabel and QLabel pointers; the casts give the initializer list one
    // element type.
    for (QLabel* label : {static_cast<QLabel*>(tcLabel), flagLabel, flagChevron, flagDetailLabel,
                          static_cast<QLabel*>(noteLabel), static_cast<QLabel*>(renameStatusLabel),
                          static_cast<QLabel*>(trimStatusLabel)})
        label->clear();
    flagDetailLabel->hide();
    flagsExpanded = false;
    flagRow->setAccessibleName(QString());
    issueFlags.reset();
    issueVerdict.reset();
    // Cleared before setQuality() further down, so showIssues() is skipped until configure()
    // brings the new file's flags.
    issuesKnown = false;
    undoFilingButton->hide();

    waveView->channelData.clear();
    waveView->spectrogramImages.clear();
    waveView->loudestFraction.reset();
    waveView->focusedChannel.reset();
    waveCues.clear();
    // No clip runs, no cues and a zero length.
    waveView->setMarkers({}, {}, 0);
    waveView->progress = 0;
    waveView->mutedChannels.clear();
    waveView->soloedChannels.clear();
    // The gain is reset in the waveform here and in the view's own field below, so the next
    // changeGain() steps from 1.0.
    waveView->manualGain = 1.0;
    waveView->update();

    loudness.reset();
    setQuality(std::nullopt, std::nullopt);
    clearCandidates();

    loudnessView->result.reset();
    loudnessView->progress = 0;
    loudnessView->update();
    trimSilenceButton->setEnabled(false);

    // Nothing is known of the new file's channels yet: no strip, and the waveform at the height of
    // one or two channels, until the metadata says otherwise.
    setStripShown(false);
    setWaveHeight(fewChannelsWaveHeight);
    manualGain = 1.0;

    // Raised above its siblings so the rows cannot cover it; placeOverlays() at the end centres
    // it.
    spinner->show();
    spinner->raise();
    spinner->start();
    setPlaying(false);
    timeLabel->setText(QStringLiteral("0:00"));
    placeOverlays();
}

// Fills the view from a finished analysis. duration is settled first because the trim model, the
// markers and the overlay all use it, and issuesKnown is set before showIssues() so that later
// setQuality() and setLoudness() calls refresh the summary.
void BubbleContentView::configure(const Analysis& analysis, const std::optional<FileTags>& tags) {
    spinner->stop();
    spinner->hide();

    titleLabel->setText(qs(ContentText::title(analysis)));
    duration = ContentText::contentDuration(analysis);
    // NaN, infinite or negative lengths become 0; with 0 the trim overlay is left alone and the
    // trim range is 0 to 0.
    if (!std::isfinite(duration) || duration < 0) duration = 0;
    subtitleLabel->setText(qs(ContentText::formatLine(analysis)));
    Style::setTextColour(subtitleLabel, Palette::grey(0.6));
    setStyled(tcLabel, ContentText::timecodeText(analysis));

    // Without waveform data the view keeps what it has, which after showLoading() is nothing.
    if (analysis.waveform) {
        waveView->channelData = *analysis.waveform;
        waveView->update();
    }
    const int64_t n = ContentText::channelCount(analysis);
    setWaveHeight(ContentText::waveHeight(analysis));
    // For example, a stereo file shows a strip with two rows and a 6-channel file shows six; 300
    // channels are capped at 256 rows; one channel, or none, hides the strip.
    if (n < 2) {
        setStripShown(false);
    } else {
        setStripShown(true);
        // More rows than the strip can show are pointless; the waveform lanes follow the same count.
        channelStrip->configure(int(std::min<int64_t>(n, 256)), ContentText::trackNames(analysis));
    }

    // The new file's flags replace the old ones, and the detail text starts closed.
    issueFlags = analysis.flags;
    issuesKnown = true;
    flagsExpanded = false;
    flagDetailLabel->hide();
    showIssues();

    noteLabel->setText(qs(ContentText::noteLine(analysis, tags)));

    // The cues are rebuilt from this analysis; showWaveMarkers() merges them with the clip runs
    // once loudness is known.
    waveCues.clear();
    for (const ContentText::WaveMark& mark : ContentText::waveMarks(analysis)) waveCues.push_back({mark.seconds, qs(mark.label)});
    showWaveMarkers();

    // The trim range resets to the whole file; the waveform's overlay is set to 0..1 only when
    // there is a positive length to scale against.
    TrimModel& m = trimControl->model;
    m.duration = duration;
    m.start = 0;
    m.end = duration;
    trimControl->refresh();
    if (duration > 0) {
        waveView->trimStart = 0;
        waveView->trimEnd = 1;
        waveView->update();
    }
    updateTrimButtons();
    // Tells the layouts that the size hint changed, so the panel's next fittingHeight() sees the
    // new rows.
    updateGeometry();
}

// Takes a measurement, or none to clear it. A null result disables silence trimming; the loudest
// point is updated only when one can be derived, otherwise the previous value stays, which after
// showLoading() is none.
void BubbleContentView::setLoudness(const std::optional<LoudnessResult>& result) {
    loudness = result;
    loudnessView->result = result;
    loudnessView->update();
    loudnessView->syncAccessibility();
    trimSilenceButton->setEnabled(result.has_value());
    if (result)
        if (auto f = ContentText::loudestFraction(*result)) {
            waveView->loudestFraction = *f;
            waveView->update();
        }
    showWaveMarkers();
    // Before configure() has run, the summary waits, so no summary is built from the previous
    // file's flags.
    if (issuesKnown) showIssues();
}

// A missing or unrecognised stored name gives the linear axis.
FrequencyAxis BubbleContentView::storedFrequencyAxis() {
    const QString stored = UserDefaults::open()->value(frequencyAxisKey).toString();
    return SpectrogramAxis::parse(stored.toStdString()).value_or(FrequencyAxis::linear);
}

void BubbleContentView::showWaveMarkers() {
    // Clip runs are timed against the measured length, cues against the file's stated one.
    const double shown = loudness && loudness->duration > 0 ? loudness->duration : duration;
    waveView->setMarkers(loudness ? loudness->clipRuns : std::vector<std::vector<ClipRun>>{}, waveCues, shown);
}

// Shows the rating without reporting it. Only the button whose index equals checkedButton is
// checked and tinted with its rating colour; any other value leaves all three plain. The blocker's
// scope ends right after setChecked(), so only that call is silenced.
void BubbleContentView::setQuality(const std::optional<QualityVerdict>& verdict, const std::optional<std::string>& confirmed) {
    const auto d = ContentText::qualityDisplay(verdict, confirmed);
    for (int i = 0; i < 3; ++i) {
        QPushButton* b = qualityButtons[size_t(i)];
        b->setEnabled(d.buttonsEnabled);
        const bool on = i == d.checkedButton;
        {
            const QSignalBlocker quiet(b);
            b->setChecked(on);
        }
        const Rgb tint = ContentText::ratingColour(ContentText::qualityKeys[i]);
        Style::setCheckedTint(b, on ? &tint : nullptr, Palette::white);
        b->setStyleSheet(b->styleSheet() + QStringLiteral("QPushButton { padding: 0px 3px; border-radius: 4px; }"));
    }
    // The verdict's reasons are issues too.
    issueVerdict = verdict;
    // The verdict is stored before the early return, so clearing it also removes its reasons from
    // the issue summary.
    if (issuesKnown) showIssues();
    if (!verdict) {
        qualityLabel->clear();
        qualityReason->clear();
        return;
    }
    setStyled(qualityLabel, d.label);
    qualityReason->setText(qs(d.reason));
}

void BubbleContentView::showIssues() {
    // The clip count is passed only when a loudness measurement exists; otherwise the summary is
    // built without it.
    const auto issues = ContentText::issueSummary(issueFlags, issueVerdict,
                                                  loudness ? std::optional<int64_t>(loudness->clipRunCount) : std::nullopt);
    // Open details stay open while there is something in them.
    if (!issues.showsChevron) flagsExpanded = false;
    flagDetailLabel->setVisible(flagsExpanded);
    setStyled(flagLabel, issues.label);
    flagChevron->setText(issues.showsChevron ? (flagsExpanded ? QStringLiteral("▲") : QStringLiteral("▼")) : QString());
    flagChevron->setVisible(issues.showsChevron);
    flagDetailLabel->setText(qs(issues.details));
    // The row's accessible name follows the visible label, so a screen reader reads the same
    // summary.
    flagRow->setAccessibleName(flagLabel->text());
    flagRow->setAccessibleDescription(issues.showsChevron ? QStringLiteral("Show details") : QString());
    updateGeometry();
}

// Rebuilds the candidate buttons; the first step, clearCandidates(), keeps candidatePicks and the
// buttons in step, and each button's tag is its index into candidatePicks.
void BubbleContentView::showCandidates(const std::vector<UCSCandidate>& candidates) {
    clearCandidates();
    // Names whose category/subcategory pair is not in the UCS list come last, marked "?", and their
    // tooltip says why before the service's reasoning.
    candidatePicks = validCandidatesFirst(candidates);
    for (size_t i = 0; i < candidatePicks.size(); ++i) {
        const UCSCandidate& c = candidatePicks[i];
        const bool inList = checkUcs(c).valid();
        const std::string title = ContentText::candidateTitle(c);
        // The "? " prefix is only on the shown text; candidatePicks keeps the candidate unchanged
        // for the pick.
        auto* b = new CandidateButton(qs(inList ? title : "? " + title), candidateStack);
        Style::roundedButton(b, Palette::white, 9, QFont::Medium);
        b->setStyleSheet(b->styleSheet() + QStringLiteral("QPushButton { text-align: left; padding: 1px 6px; }"));
        b->setFixedHeight(20);
        // Without a destination callback, or with an empty answer, the tooltip lacks the move line
        // and the button gets no hover preview.
        const QString destination = candidateDestination ? candidateDestination(c) : QString();
        QStringList tip;
        if (!destination.isEmpty()) tip << QStringLiteral("Moves this file to ") + destination;
        if (!inList) tip << qs(ucsNotInListReason(c));
        if (!c.reasoning.empty()) tip << qs(c.reasoning);
        // The parts are separated by a blank line; a tooltip with no parts is empty.
        b->setToolTip(tip.join(QStringLiteral("\n\n")));
        const int tag = int(i);
        connect(b, &QPushButton::clicked, this, [this, tag] { candidateTapped(tag); });
        if (!destination.isEmpty()) {
            QPointer<BubbleContentView> self(this);
            b->onHover = [self, destination](bool on) {
                if (self) self->previewCandidate(on ? std::optional<QString>(destination) : std::nullopt);
            };
        }
        candidateLayout->addWidget(b);
        // A layout shows a new child of a visible widget only from the event loop; until then it
        // would not count in the height the panel is fitted to.
        b->show();
    }
    candidateStack->updateGeometry();
    updateGeometry();
}

// Removes every candidate button and restores any previewed status text.
void BubbleContentView::clearCandidates() {
    // The status line the shell wrote comes back before it writes the next.
    previewCandidate(std::nullopt);
    candidatePicks.clear();
    // takeAt(0) until it returns null removes every item, spacers included; delete frees the
    // layout item, while the widget goes through deleteLater().
    while (QLayoutItem* item = candidateLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Hidden at once so it neither shows nor counts in the height; deletion is deferred
            // because candidateTapped() calls this from the very button's clicked signal.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // The stack's row in the view learns of its new height only through this.
    candidateStack->updateGeometry();
    updateGeometry();
}

// Out-of-range tags are ignored.
void BubbleContentView::candidateTapped(int tag) {
    if (tag < 0 || size_t(tag) >= candidatePicks.size()) return;
    // A copy, not a reference: clearCandidates() empties candidatePicks on the next line.
    const UCSCandidate picked = candidatePicks[size_t(tag)];
    clearCandidates();
    if (onCandidatePicked) onCandidatePicked(picked);
}

// kind picks the colour, and with the text decides whether the trim buttons are enabled.
void BubbleContentView::setTrimStatus(const QString& text, int kind) {
    trimStatusLabel->setText(text);
    Style::setTextColour(trimStatusLabel, ContentText::trimStatusColour(kind));
    setTrimWorking(!ContentText::trimButtonsEnabled(text.toStdString(), kind));
}

void BubbleContentView::setTrimWorking(bool working) {
    trimWorking = working;
    updateTrimButtons();
}

// Save Copy depends only on whether a trim is running; Trim Original also needs a range shorter
// than the whole file.
void BubbleContentView::updateTrimButtons() {
    const TrimModel& m = trimControl->model;
    const bool whole = ContentText::coversWholeFile(m.start, m.end, duration);
    saveCopyButton->setEnabled(!trimWorking);
    // Trimming the original to all of itself would rewrite it for nothing.
    applyTrimButton->setEnabled(!trimWorking && !whole);
    applyTrimButton->setToolTip(whole ? QStringLiteral("Choose a shorter range first — the whole file is selected")
                                      : QStringLiteral("Permanently trim the original file (asks first)"));
}

void BubbleContentView::setNamingStatus(const QString& text, Rgb colour) {
    // Forgets any saved preview, so ending a hover later cannot overwrite this new status with an
    // older one.
    previewSaved.reset();
    renameStatusLabel->setText(text);
    Style::setTextColour(renameStatusLabel, colour);
    undoFilingButton->hide();
}

// The first preview saves the status text and palette; moving from one candidate to another keeps
// that first saved state, and std::nullopt puts it back. For example, "Filed" is saved on hovering
// A, A's move is shown, B's replaces it, and leaving restores "Filed".
void BubbleContentView::previewCandidate(const std::optional<QString>& destination) {
    if (!destination) {
        if (previewSaved) {
            renameStatusLabel->setText(previewSaved->first);
            renameStatusLabel->setPalette(previewSaved->second);
        }
        previewSaved.reset();
        return;
    }
    if (!previewSaved) previewSaved.emplace(renameStatusLabel->text(), renameStatusLabel->palette());
    renameStatusLabel->setText(QStringLiteral("Pick to move it to ") + *destination);
    Style::setTextColour(renameStatusLabel, Palette::grey(0.75));
}

void BubbleContentView::setPlaying(bool playing) {
    playButton->setSymbol(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    playButton->setAccessibleName(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
}

// The minimums of 200 by 24 keep the requested render size usable before the waveform has been
// laid out.
std::pair<int, int> BubbleContentView::spectrogramRenderSize() const {
    return {std::max(200, waveView->width()), std::max(24, waveView->height())};
}

// The time shown uses the duration passed in, not the stored one: 0.5 of a 90-second file gives 45
// seconds to formatDuration().
void BubbleContentView::setPlaybackProgress(double fraction, double fileDuration) {
    waveView->progress = fraction;
    loudnessView->progress = fraction;
    waveView->update();
    loudnessView->update();
    timeLabel->setText(formatDuration(fraction * fileDuration));
}

// Only the subtitle changes, to the message in red; the title and any rows already filled stay as
// they are.
void BubbleContentView::showReadError(const QString& message) {
    spinner->stop();
    spinner->hide();
    subtitleLabel->setText(message);
    Style::setTextColour(subtitleLabel, Palette::errorRed);
}

// Flips the detail text open or closed.
void BubbleContentView::toggleFlagDetails() {
    flagsExpanded = !flagsExpanded;
    flagDetailLabel->setVisible(flagsExpanded);
    // The chevron text changes only while the chevron is visible, so a summary without details
    // never gains one.
    if (flagChevron->isVisible()) flagChevron->setText(flagsExpanded ? QStringLiteral("▲") : QStringLiteral("▼"));
    // The bullets change the view's height; the panel follows its content.
    if (onLayoutChanged) onLayoutChanged();
}

// A nothing action changes nothing, not even the status line; a select action moves the trim
// range; every other action shows only its message.
void BubbleContentView::trimSilence() {
    const auto t = ContentText::silenceTrim(loudness, duration);
    using Action = ContentText::SilenceTrim::Action;
    if (t.action == Action::nothing) return;
    if (t.action == Action::select) trimControl->set(t.start, t.end);
    trimStatusLabel->setText(qs(t.message.text));
    Style::setTextColour(trimStatusLabel, t.message.colour);
}

// onChanged is called by hand so the overlay and buttons follow the restored full range, as they
// do for a drag.
void BubbleContentView::resetTrim() {
    TrimModel& m = trimControl->model;
    m.start = 0;
    m.end = m.duration;
    trimControl->refresh();
    if (trimControl->onChanged) trimControl->onChanged(m.start, m.end);
    trimStatusLabel->clear();
}

// The stepped value is kept here and pushed to the waveform, so the next step starts from it.
void BubbleContentView::changeGain(double delta) {
    manualGain = ContentText::steppedGain(manualGain, delta);
    waveView->manualGain = manualGain;
    waveView->update();
}

void BubbleContentView::copyLoudnessReport() {
    // The report is titled with the title label's current text.
    const std::string report = loudnessView->reportText(titleLabel->text().toStdString());
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(qs(report));
    trimStatusLabel->setText(QStringLiteral("Loudness report copied"));
    Style::setTextColour(trimStatusLabel, Palette::green);
}

// Seconds become fractions of the file: 2 to 6 s of an 8 s file gives 0.25 to 0.75. The negated
// test also returns for a NaN length.
void BubbleContentView::syncTrimOverlay(double start, double end) {
    if (!(duration > 0)) return;
    waveView->trimStart = start / duration;
    waveView->trimEnd = end / duration;
    waveView->update();
}

// waveHeightValue records the height that the waveform and the strip share.
void BubbleContentView::setWaveHeight(int height) {
    waveHeightValue = height;
    waveView->setFixedHeight(height);
    channelStrip->setFixedHeight(height);
}

void BubbleContentView::setStripShown(bool shown) {
    channelStrip->setVisible(shown);
    stripGap->setVisible(shown);
    // A hidden strip is also configured with zero rows, so it keeps no rows from the previous
    // file.
    if (!shown) channelStrip->configure(0, {});
}

// collapsed selects between the two heights that LoudnessDrawing defines.
void BubbleContentView::setLoudnessHeight(bool collapsed) {
    loudnessHeightValue = int(collapsed ? LoudnessDrawing::collapsedHeight : LoudnessDrawing::expandedHeight);
    loudnessView->setFixedHeight(loudnessHeightValue);
}

// Returns the header's height plus the height the scrolled rows need. It activates the layouts
// first so that pending changes count.
int BubbleContentView::fittingHeight() const {
    // Pending changes are laid out now (activating a layout also refreshes the ones nested in it).
    if (QLayout* l = layout()) l->activate();
    scrolledRows->activate();
    // The scrolled rows at their width beside no bar: a bar shows only when they do not fit, and then
    // it takes the right margin, not the rows' width.
    const int width = fixedWidth - (sideMargin - scrolledRows->contentsMargins().right());
    // Rows with word-wrapped labels report height-for-width, so the wrapped height at that width
    // is used; otherwise the size hint is.
    const int rows = scrolledRows->hasHeightForWidth() ? scrolledRows->totalHeightForWidth(width)
                                                       : scrolledRows->totalSizeHint().height();
    return header->sizeHint().height() + rows;
}

void BubbleContentView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline on whole pixels inside the widget, so it is
    // neither blurred nor clipped at the edges.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(Style::colour(Palette::withAlpha(Palette::cyan, 0.15)), 1));
    // A dark fill at 0.62 alpha; with the translucent attribute set in the constructor, what lies
    // behind the panel shows through it.
    p.setBrush(Style::colour({0.02, 0.02, 0.05, 0.62}));
    p.drawRoundedRect(r, cornerRadius, cornerRadius);
}

// The overlays are in no layout, so each resize has to place them again.
void BubbleContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

void BubbleContentView::placeOverlays() {
    // For a width W, the button goes to x = W - 28, y = 10.
    closeButton->move(width() - closeInset - closeSize, closeInset);
    closeButton->raise();
    spinner->move((width() - spinner->width()) / 2, (height() - spinner->height()) / 2);
}

} // namespace quorvel
