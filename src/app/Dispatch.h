#pragma once
// The application's queues: the GUI thread and two thread pools, one for work the user waits for
// (metadata of a selection, the loudness pass, exports, filing) and one for utility work (features,
// spectrograms, tag writes).

#include <QThreadPool>
#include <functional>

namespace quorvel::Dispatch {

QThreadPool& userInitiated();
QThreadPool& utility();

// Runs `work` on the pool.
void async(QThreadPool& pool, std::function<void()> work);

// Queues `work` to run on the GUI thread's event loop; dropped when no application object exists.
void toMain(std::function<void()> work);

// Waits until both pools are idle (at exit, before the application object goes).
void waitForBackgroundWork();

} // namespace quorvel::Dispatch
