#include "app/QuitCommand.h"

#include <QCoreApplication>

#include <ostream>

#include "app/SingleInstance.h"

namespace quorvel {

int quitRunningApp(std::ostream&, std::ostream& err) {
    int argc = 1;
    char name[] = "quorvel";
    char* argv[] = {name, nullptr};
    QCoreApplication core(argc, argv); // the local socket wants an application object
    switch (SingleInstance::requestQuit(SingleInstance::defaultName())) {
    case SingleInstance::QuitResult::ended:
        return 0;
    case SingleInstance::QuitResult::notRunning:
        err << "quorvel quit: Quorvel is not running\n";
        return 1;
    case SingleInstance::QuitResult::stillRunning:
        err << "quorvel quit: Quorvel was asked to quit and is still finishing its work\n";
        return 1;
    }
    return 1;
}

} // namespace quorvel
