#pragma once
// The per-channel waveform of the shown file: one lane per channel with its envelope, the spectrogram
// behind it, dimming for muted or non-soloed channels, the trim shading and edges, the loudest marker
// and the playhead. A click or drag seeks; "+" and "–" ask the owner for more or less display gain.
// The owner writes the fields and calls update().

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "analysis/Analysis.h"
#include "analysis/LoudnessResult.h"
#include "analysis/SpectrogramAxis.h"

class QToolButton;

namespace quorvel {

class EditableWaveformView : public QWidget {
    Q_OBJECT
public:
    explicit EditableWaveformView(QWidget* parent = nullptr);

    std::vector<WaveformChannel> channelData;
    std::vector<QImage> spectrogramImages; // one per channel, drawn behind its lane
    double progress = 0;                   // playhead, fraction of the file
    double manualGain = 1.0;               // vertical display gain, 0.25…6
    std::optional<double> loudestFraction;
    double trimStart = 0;
    double trimEnd = 1.0;
    std::set<int> mutedChannels;
    std::set<int> soloedChannels;

    // Marks over the lanes: clip ticks per channel and cue lines across all lanes. Set through
    // setMarkers, which also names them for assistive technology.
    struct Cue {
        double seconds = 0;
        QString label;
    };
    void setMarkers(std::vector<std::vector<ClipRun>> clipRuns, std::vector<Cue> cues, double duration);
    const std::vector<std::vector<ClipRun>>& clipRuns() const { return clipRunsShown; }
    const std::vector<Cue>& cues() const { return cuesShown; }
    // The cue under x (within a few points of its line), for hover and click.
    std::optional<size_t> cueAt(double x) const;

    // A double click on a lane shows that channel alone at the full height; another one returns to
    // all lanes. Cleared by the owner for a new file.
    std::optional<int> focusedChannel;

    // The frequency axis the spectrograms were asked for; the lanes' context menu offers the other
    // one through onFrequencyAxisChosen (the owner stores it and renders the images again).
    FrequencyAxis frequencyAxis = FrequencyAxis::linear;
    std::function<void(FrequencyAxis)> onFrequencyAxisChosen;
    // The context menu's contents, built fresh for each opening (tests read it without showing it).
    class QMenu* buildContextMenu(QWidget* parent);

    std::function<void(double)> onSeek;
    std::function<void()> onGainIncrease;
    std::function<void()> onGainDecrease;

    QToolButton* gainUpButton;
    QToolButton* gainDownButton;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void seekTo(QPointF position);
    std::vector<double> cueXs() const;

    std::vector<std::vector<ClipRun>> clipRunsShown;
    std::vector<Cue> cuesShown;
    double markerDuration = 0;
    int hoveredCue = -1;
    struct MarksKey {
        QSize size;
        double dpr = 0;
        uint64_t generation = 0;
        std::optional<int> focused;
        std::vector<bool> lanes; // which lanes have an envelope
        bool operator==(const MarksKey&) const = default;
    };
    void renderMarks(double dpr, const std::vector<bool>& drawnLanes);
    uint64_t marksGeneration = 0;
    MarksKey marksKey;
    QImage marksLayer;

    // The lanes (spectrograms, envelopes, dimming) change only with new data, gain, channel sets or
    // size; the playhead moves 20 times a second. So the lanes are kept as two images, one with
    // every bucket in the played colour and one in the unplayed colour, and a repaint joins them
    // at the playhead and draws the trim, marker and playhead over them.
    struct LayerKey {
        QSize size;
        double dpr = 0;
        std::vector<WaveformChannel> channelData;
        std::vector<qint64> images;
        double manualGain = 0;
        std::set<int> muted, soloed;
        std::optional<int> focused;
    };
    bool layersCurrent(double dpr) const;
    void renderLayers(double dpr);
    LayerKey layerKey;
    QImage playedLayer, unplayedLayer;
    // Background and spectrograms under the envelopes: they change even less often (the envelopes
    // stream in during the loudness pass, the images arrive once).
    QImage ground;
    QSize groundSize;
    double groundDpr = 0;
    std::vector<qint64> groundImages;
    std::vector<bool> groundLanes;
};

} // namespace quorvel
