#pragma once
// The one view inside the bubble: file name, format line, timecode, issue summary and note, with a
// spinner while the metadata loads. It does no file work itself: results come in through its
// operations and gestures leave through its callbacks.

#include <QWidget>
#include <functional>
#include <optional>

#include "analysis/Analysis.h"
#include "wavmeta/FileTags.h"

class QLabel;
class QToolButton;

namespace quorvel {

class BusyIndicator;
class ClickableContainer;
class ElidedLabel;

class BubbleContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 300;

    explicit BubbleContentView(QWidget* parent = nullptr);

    // Resets the view for a new file and shows its name; the spinner runs.
    void showLoading(const QString& name);
    // Fills the rows from the metadata of the file and stops the spinner.
    void configure(const Analysis& analysis, const std::optional<FileTags>& tags);
    // Stops the spinner and shows the message in the subtitle line, in red.
    void showReadError(const QString& message);

    // The height the rows need at the view's fixed width.
    int fittingHeight() const;

    // Rows, top to bottom. The shell writes titleLabel directly after a rename.
    ElidedLabel* titleLabel;
    ElidedLabel* subtitleLabel;
    QLabel* tcLabel;
    // Waveform with channel strip, transport and loudness panel go between the timecode and the
    // issue row.
    ClickableContainer* flagRow;
    QLabel* flagLabel;
    QLabel* flagChevron;
    QLabel* flagDetailLabel;
    bool flagsExpanded = false;
    ElidedLabel* noteLabel;
    // Quality block, trim control, save/trim buttons, trim status, naming buttons, candidates and
    // the naming status follow the note line.
    BusyIndicator* spinner;
    QToolButton* closeButton;

    double duration = 0; // seconds of the current file; 0 when unknown

    std::function<void()> onClose;
    std::function<void()> onLayoutChanged;

    // Clicking the issue row: shows or hides the bullets.
    void toggleFlagDetails();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeOverlays();
};

} // namespace quorvel
