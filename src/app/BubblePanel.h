#pragma once
// The bubble: a frameless, always-on-top tool window without taskbar entry that shows the content
// view beside the pointer, fades in and out, follows its content's height and remembers where the
// user dragged it ("bubbleTopLeft", kept in y-up screen coordinates). It always lies wholly inside
// the available area of the screen under the pointer (panels and docks excluded); content taller
// than that area scrolls inside a bubble of the area's height.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/PanelPlacement.h"

class QKeySequence;
class QPropertyAnimation;
class QScreen;

namespace quorvel {

class BubbleContentView;

class BubblePanel : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* topLeftKey = "bubbleTopLeft";
    static constexpr int fadeInMs = 180;
    static constexpr int fadeOutMs = 150;

    explicit BubblePanel(QWidget* parent = nullptr);

    // Places the panel for the pointer at `near` (desktop coordinates) and fades it in, also when it
    // was already visible.
    void show(QPoint near);
    // Fades the panel out, then takes it off the screen.
    void hide();
    // Resizes to the content's height (at most the screen's available height) and places the panel
    // again for the pointer it was shown for: below it while it fits there, else above it, always
    // on the screen. Runs by itself, from the event loop, whenever the content's rows change.
    void fitToContent();
    // On screen and not fading out.
    bool isShown() const;

    // The panel never takes the keyboard from the file manager when it appears. A click into it
    // makes it the focused window until it is shown again, so that its keys work; a click into a
    // field registered here also puts the text cursor there.
    void acceptTyping(QWidget* field);
    void beginTyping(QWidget* field);
    void takeKeyboard();
    bool acceptsFocus() const;

    // Keys while the panel has the keyboard. Space, Shift+Space and Esc act as the play, stop and
    // close buttons; the arrows report here. A focused text field keeps the keys it edits with.
    static constexpr double seekStepSeconds = 5;
    std::function<void(double seconds)> onSeekBy; // Shift+Left, Shift+Right: 5 s back or forward
    std::function<void(int step)> onStepFile;     // Left, Right: the previous or next file (-1, +1)

    BubbleContentView* contentViewCustom;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<PanelPlacement::Point> savedTopLeft() const;
    QScreen* placementScreen(const std::optional<PanelPlacement::Point>& savedCorner) const;
    void scheduleFit();
    void fitTo(int fittingHeight);
    void place(const QRect& frame);
    void applyFrame(const QRect& frame);
    void windowFrameChanged();
    void storeUserPlacement();
    void setAcceptsFocus(bool accepts);
    void addKey(const QKeySequence& keys, bool repeats, std::function<void()> action);

    QPropertyAnimation* fadeIn;
    QPropertyAnimation* fadeOut;
    // A drag of the panel's background by the user; only such moves are stored as placement, so the
    // panel's own moves (show, fit) never are.
    std::optional<QPoint> dragOffset;
    bool dragMoved = false;
    // The pointer the panel was last shown for (desktop coordinates); its size changes place it again
    // for that pointer.
    std::optional<QPoint> anchor;
    bool fitScheduled = false;
    // The content height the last fit was for, since the panel was shown: a row change that leaves
    // it as it was (the playhead's time, a status text) needs no new frame.
    std::optional<int> fittedHeight;
    // The frame show() or fitToContent() last asked for, and how often it was asked for again since
    // because the window on screen did not take it.
    std::optional<QRect> placedFrame;
    int corrections = 0;
};

} // namespace quorvel
