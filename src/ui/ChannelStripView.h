#pragma once
// The narrow column left of the waveform: one row per channel with its name and "S" (solo) and
// "M" (mute) chips. Toggling a chip reports (channel index, new state).

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/Geometry.h"

class QLabel;

namespace quorvel {

class ToggleChip;

// Where a row of w × h puts its name and chips (y down, inside the row). The name sits above the
// chips; in a row too short for both, the chips shrink to no less than 10 points, and below that the
// name gives way (it stays in the tooltip and the chips' accessible names).
struct ChannelRowLayout {
    std::optional<RectD> label;
    RectD solo, mute;
};
ChannelRowLayout channelRowLayout(double width, double height, double labelHeight);

// Row i of n in a strip of height h: equal heights, 2 points apart.
RectD channelRowRect(int i, int count, double width, double height);

class ChannelRow : public QWidget {
    Q_OBJECT
public:
    ChannelRow(int index, const QString& name, QWidget* parent = nullptr);

    const int index;
    QLabel* label;
    ToggleChip* soloChip;
    ToggleChip* muteChip;
    std::function<void(int, bool)> onSoloToggle;
    std::function<void(int, bool)> onMuteToggle;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class ChannelStripView : public QWidget {
    Q_OBJECT
public:
    explicit ChannelStripView(QWidget* parent = nullptr);

    // Rebuilds the rows: n channels named from `trackNames` where given and not empty, else by
    // default ("L", "R"; "L", "R", "C", "LFE", "Ls", "Rs"; else "1", "2", …). New chips start off.
    void configure(int channelCount, const std::vector<std::string>& trackNames);

    std::vector<ChannelRow*> rows;
    std::function<void(int, bool)> onSoloToggle;
    std::function<void(int, bool)> onMuteToggle;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeRows();
};

} // namespace quorvel
