#pragma once
// `quorvel quit`: ends the tray app running for this user.

#include <iosfwd>

namespace quorvel {

// 0 when the app has ended, 1 when none was running or it did not end in time (the reason on err).
int quitRunningApp(std::ostream& out, std::ostream& err);

} // namespace quorvel
