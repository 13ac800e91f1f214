#pragma once
// The loudness panel: a header, eight value tiles, the derived figures, the integrated loudness
// against two targets and a loudness-over-time graph with the playhead and the loudest moment; while
// the pass runs, its progress. It collapses to a one-line summary, remembered as "loudnessCollapsed".
// The owner writes the fields and calls update().

#include <QImage>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "analysis/LoudnessResult.h"

class QAbstractButton;
class QPainter;

namespace quorvel {

class LoudnessView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* collapsedKey = "loudnessCollapsed";

    explicit LoudnessView(QWidget* parent = nullptr);

    std::optional<LoudnessResult> result;
    double progress = 0;
    std::function<void(double)> onSeek;
    std::function<void()> onCopy;
    bool collapsed = false;
    std::optional<double> analysisProgress;
    std::function<void()> onToggleCollapse;

    // The clipboard report for this result.
    std::string reportText(const std::string& fileName) const;

    // Brings the accessible texts of the tiles and header in line with the fields; called by update().
    void syncAccessibility();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void toggleCollapsed();
    void placeProxies();
    void paintPanel(QPainter& p, double W, double H);
    void jumpToMark(size_t i); // seeks to the time of maximum mark i

    // Everything but the playhead changes only with the result, the progress text, the collapsed
    // state or the size; it is kept as an image that a playhead repaint draws under the line.
    struct PanelKey {
        QSize size;
        double dpr = 0;
        bool collapsed = false;
        std::optional<double> analysisProgress;
        std::optional<LoudnessResult> result;
    };
    bool panelCurrent(double dpr) const;
    PanelKey panelKey;
    QImage panel;

    // Invisible stand-ins that give screen readers the header toggle, the copy action and the tiles;
    // the mouse passes through them to the view.
    QAbstractButton* headerProxy;
    QAbstractButton* copyProxy;
    std::array<QWidget*, 8> tileProxies{};
    std::array<QAbstractButton*, 2> markProxies{}; // the M and S maxima, pressable
    QWidget* statusProxy;
};

} // namespace quorvel
