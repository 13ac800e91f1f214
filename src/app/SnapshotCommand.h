#pragma once
// `quorvel snapshot FILE --out PNG [--width W] [--scale S]`: the bubble of FILE as the selection
// pipeline fills it (metadata rows, waveform, spectrograms, loudness, descriptors, verdict), drawn
// offscreen once every result is in and written as a PNG.
//
// It runs a delegate of its own on the offscreen platform with the offline player, and touches
// nothing a running Quorvel or the desktop owns: no single-instance hand-over, no tray icon, no
// desktop channels, no audio device, and the per-user defaults of a throw-away folder (so the
// picture does not depend on them and nothing is written to them).

#include <QImage>

#include <iosfwd>
#include <string>
#include <vector>

namespace quorvel {

class BubblePanel;

namespace Snapshot {

constexpr int minWidth = 300;
constexpr int maxWidth = 1600;
constexpr double maxScale = 4;

// The panel at `width` logical pixels, its content view with it.
void setWidth(BubblePanel& panel, int width);

// The panel and its content at the height the content needs (not bounded by any screen), drawn at
// device pixel ratio `scale` over a transparent ground.
QImage render(BubblePanel& panel, double scale);

} // namespace Snapshot

// args are the arguments after the verb. Makes its own application object (none may exist yet) and
// sets the offscreen platform for it. Exit status: 0 written, 1 unreadable FILE, unfinished analysis
// or unwritable PNG, 2 usage error.
int snapshotCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace quorvel
