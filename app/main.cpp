// Dravik Audio Recorder: the desktop application. It takes no command-line
// options of its own; Qt's own options (-platform, ...) still apply.
#include "ui/MainWindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dravik Audio Recorder"));
    QApplication::setOrganizationName(QStringLiteral("Dravik Solutions"));

    MainWindow window;
    window.show();
    return app.exec();
}
