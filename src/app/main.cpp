// Entry point: a command-line verb runs without the tray app (snapshot draws the bubble offscreen);
// otherwise the tray app starts (or hands its FILE arguments to the instance already running).

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/AppMain.h"
#include "app/QuitCommand.h"
#include "app/SnapshotCommand.h"
#include "cli/Cli.h"
#include "playback/PlayCommand.h"

namespace {

int argCount = 0;
char** argValues = nullptr;

int searchWindow(std::ostream&, std::ostream&) { return quorvel::appMain(argCount, argValues, true); }

} // namespace

int main(int argc, char** argv) {
    argCount = argc;
    argValues = argv;
    // play needs the player, which lives with the Qt layers rather than in the command-line library.
    if (argc > 1 && std::string_view(argv[1]) == "play") return quorvel::playCommand(argc, argv);
    if (argc > 1 && quorvel::cli::isVerb(argv[1])) {
        quorvel::cli::setQuitHandler(&quorvel::quitRunningApp);
        // snapshot draws the bubble offscreen with an application object of its own.
        quorvel::cli::setSnapshotHandler(&quorvel::snapshotCommand);
        // search --window opens the tray app's search window, starting the app when it is not running.
        quorvel::cli::setSearchWindowHandler(&searchWindow);
        std::vector<std::string> args(argv + 1, argv + argc);
        return quorvel::cli::run(args, std::cout, std::cerr);
    }
    return quorvel::appMain(argc, argv);
}
