// Dravik Audio Recorder: the desktop application. It takes no command-line
// options of its own; Qt's own options (-platform, ...) still apply.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dravik Audio Recorder"));
    QApplication::setOrganizationName(QStringLiteral("Dravik Solutions"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Dravik Audio Recorder"));
    window.resize(800, 500);
    window.show();
    return app.exec();
}
