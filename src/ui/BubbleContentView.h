#pragma once
// The one view inside the bubble. It lays out every row (title, format line, timecode, waveform with
// channel strip, transport, loudness panel, issues, note, quality, trim control and its buttons,
// naming buttons, candidates and status lines), shows what the shell hands it and turns every gesture
// into a callback. It does no file, player or network work itself.

#include <QPalette>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/Analysis.h"
#include "analysis/LoudnessResult.h"
#include "analysis/QualityVerdict.h"
#include "naming/UCSSuggestion.h"
#include "ui/EditableWaveformView.h"
#include "ui/Palette.h"
#include "wavmeta/FileTags.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quorvel {

class BusyIndicator;
class ChannelStripView;
class ClickableContainer;
class EditableWaveformView;
class ElidedLabel;
class IconButton;
class LoudnessView;
class TrimControl;

class BubbleContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 300;
    static constexpr const char* startAtLoudestKey = "startAtLoudest";
    // The spectrograms' frequency axis, "linear" (the default) or "logarithmic".
    static constexpr const char* frequencyAxisKey = "spectrogramFrequencyAxis";
    static FrequencyAxis storedFrequencyAxis();

    explicit BubbleContentView(QWidget* parent = nullptr);

    // Operations of the shell (main thread).
    void showLoading(const QString& name);
    void configure(const Analysis& analysis, const std::optional<FileTags>& tags);
    void setLoudness(const std::optional<LoudnessResult>& result);
    void setQuality(const std::optional<QualityVerdict>& verdict, const std::optional<std::string>& confirmed);
    void showCandidates(const std::vector<UCSCandidate>& candidates);
    void clearCandidates();
    // kind 0 working (grey), 1 success (green), 2 error (red). While a working text shows, "Save
    // Copy…" and "Trim Original…" are disabled; "Trim Original…" also while the range is the whole file.
    void setTrimStatus(const QString& text, int kind);
    // The naming flows' status line. A new text ends a candidate's preview of where it would go (the
    // text is not put back over it when the pointer leaves the candidate), and hides "Undo", which
    // belongs to the filing's own text.
    void setNamingStatus(const QString& text, Rgb colour);
    // The same for a copy or trim whose outcome is not shown here (another file is shown by now).
    void setTrimWorking(bool working);
    void setPlaying(bool playing);
    // Whole points for spectrogram images: the waveform's width (at least 200) and height (at least 24).
    std::pair<int, int> spectrogramRenderSize() const;
    void setPlaybackProgress(double fraction, double duration);
    void showReadError(const QString& message);

    // "%d:%05.2f" of seconds.
    static QString formatDuration(double seconds);

    // The height the rows need at the view's fixed width, all rows shown without scrolling. Answers
    // the rows as they are now, also right after a change that the event loop has not laid out yet.
    int fittingHeight() const;

    // Rows, top to bottom. The shell writes some of them directly (title after a rename, the rename
    // button's state, the naming status, waveform data, loudness progress), then redraws them.
    ElidedLabel* titleLabel;
    ElidedLabel* subtitleLabel;
    QLabel* tcLabel;
    EditableWaveformView* waveView;
    ChannelStripView* channelStrip;
    ClickableContainer* flagRow;
    QLabel* flagLabel;
    QLabel* flagChevron;
    QLabel* flagDetailLabel;
    bool flagsExpanded = false;
    ElidedLabel* noteLabel;
    BusyIndicator* spinner;
    QToolButton* closeButton;
    IconButton* playButton;
    IconButton* stopButton;
    QLabel* timeLabel;
    ElidedLabel* qualityLabel;
    ElidedLabel* qualityReason;
    std::array<QPushButton*, 3> qualityButtons{};
    QWidget* candidateStack;
    std::vector<UCSCandidate> candidatePicks;
    QCheckBox* loudestCheckbox;
    LoudnessView* loudnessView;
    std::optional<LoudnessResult> loudness;
    QPushButton* trimSilenceButton;
    TrimControl* trimControl;
    QPushButton* saveCopyButton;
    QPushButton* applyTrimButton;
    QPushButton* resetTrimButton;
    ElidedLabel* trimStatusLabel;
    QPushButton* renameButton;
    QPushButton* openButton;
    ElidedLabel* renameStatusLabel;
    QPushButton* undoFilingButton; // beside the naming status after a filing; hidden otherwise
    // Holds the rows below the transport (loudness panel to the naming status); they scroll when the
    // view is shorter than fittingHeight(), while the title, waveform and transport stay in place.
    QScrollArea* scrollArea;
    double duration = 0; // seconds of the current file; 0 when unknown
    double manualGain = 1.0;

    // Callbacks; one that is not set is skipped.
    std::function<void(const UCSCandidate&)> onCandidatePicked;
    std::function<void(const std::string&)> onQualityChosen;
    std::function<void()> onLayoutChanged;
    std::function<void()> onFrequencyAxisChanged; // the spectrograms are to be rendered again
    std::function<void()> onPlayPause;
    std::function<void()> onStop;
    std::function<void(double)> onSeek;
    std::function<void()> onRename;
    std::function<void()> onOpenInApp;
    std::function<void()> onClose;
    std::function<void(int, bool)> onChannelSolo;
    std::function<void(int, bool)> onChannelMute;
    std::function<void(double, double)> onApplyTrim;
    std::function<void(double, double)> onSaveCopy;
    std::function<void()> onUndoFiling;
    // Where picking a candidate files the sound, as the user reads it ("Library/AMB/…/name.wav");
    // its buttons' tooltips and the status line while one is pointed at say so. Unset: not said.
    std::function<QString(const UCSCandidate&)> candidateDestination;
    std::function<void(bool)> onLoudestToggled;

    // Gestures, also reachable from tests and assistive technologies.
    void toggleFlagDetails();
    void trimSilence();
    void resetTrim();
    void changeGain(double delta);
    void copyLoudnessReport();
    void candidateTapped(int tag);
    // The naming status line says where a candidate would file the sound while it is pointed at or
    // focused (a destination), and shows what it said before again afterwards (none).
    void previewCandidate(const std::optional<QString>& destination);

    int waveHeight() const { return waveHeightValue; }
    int loudnessHeight() const { return loudnessHeightValue; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeOverlays();
    void setWaveHeight(int height);
    void setStripShown(bool shown);
    void setLoudnessHeight(bool collapsed);
    void syncTrimOverlay(double start, double end);
    void updateTrimButtons();
    void showIssues();

    int waveHeightValue = 48;
    int loudnessHeightValue = 214;
    QWidget* stripGap;
    QVBoxLayout* candidateLayout;
    bool trimWorking = false;
    // What the issue row is built from: the flags of the shown file (once its metadata is in) and
    // the verdict beside it.
    std::optional<FlagsInfo> issueFlags;
    std::optional<QualityVerdict> issueVerdict;
    std::vector<EditableWaveformView::Cue> waveCues; // the file's marks, drawn once its duration is known
    void showWaveMarkers();
    bool issuesKnown = false;
    std::optional<std::pair<QString, QPalette>> previewSaved; // the naming status under a candidate preview
    QVBoxLayout* header;       // title to transport, never scrolled
    QVBoxLayout* scrolledRows; // inside scrollArea
};

} // namespace quorvel
