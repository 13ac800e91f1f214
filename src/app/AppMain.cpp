#include "app/AppMain.h"

#include <QApplication>

namespace quorvel {

int appMain(int argc, char** argv) {
    QApplication app(argc, argv);
    return 0;
}

} // namespace quorvel
