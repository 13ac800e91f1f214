#pragma once

namespace quorvel {
// Runs the tray app; FILE arguments are shown in the bubble (or forwarded to the running instance).
// With searchWindow (`quorvel search --window`) there are no FILE arguments: the search window opens,
// in the running instance when there is one.
int appMain(int argc, char** argv, bool searchWindow = false);
}
