#pragma once
// Driving the player's offline output from a widget test.

#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <vector>

#include "playback/PlayerController.h"

namespace quorvel::test {

// Pulls frames from the offline output in blocks, letting the player's hops through between them.
inline void pullFrames(PlayerController& player, int frames) {
    std::vector<float> buffer(2 * 256);
    for (int done = 0; done < frames; done += 256) {
        player.audioEngine().renderOffline(buffer.data(), std::min(256, frames - done));
        player.waitForIo();
        QCoreApplication::processEvents();
    }
}

// Whether the player has `path` loaded and ready to play.
inline bool hasLoaded(const PlayerController& player, const QString& path) {
    return player.state().currentPath == path && player.state().nodeCount > 0;
}

} // namespace quorvel::test
