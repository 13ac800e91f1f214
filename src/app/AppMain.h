#pragma once

namespace quorvel {
// Runs the tray app; FILE arguments are shown in the bubble (or forwarded to the running instance).
int appMain(int argc, char** argv);
}
