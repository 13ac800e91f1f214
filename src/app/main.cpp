// Entry point: a command-line verb runs without any GUI; otherwise the tray app starts (or hands
// its FILE arguments to the instance already running).

#include <iostream>
#include <string>
#include <vector>

#include "app/AppMain.h"
#include "app/QuitCommand.h"
#include "cli/Cli.h"

int main(int argc, char** argv) {
    if (argc > 1 && quorvel::cli::isVerb(argv[1])) {
        quorvel::cli::setQuitHandler(&quorvel::quitRunningApp);
        std::vector<std::string> args(argv + 1, argv + argc);
        return quorvel::cli::run(args, std::cout, std::cerr);
    }
    return quorvel::appMain(argc, argv);
}
