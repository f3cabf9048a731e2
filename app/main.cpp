// Dravik Audio Recorder: the desktop application.
//
//   kestra [FILE]
//
// FILE, when given, is opened as File › Open would open it. Qt's own options
// (-platform, ...) apply as well.
#include "app/StartUp.h"
#include "net/ModuleVersionInfo.h"
#include "ui/CommandIcons.h"
#include "ui/MainFrame.h"
#include "ui/QtUiServices.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dravik Audio Recorder"));
    QApplication::setOrganizationName(QStringLiteral("Dravik Solutions"));
    QApplication::setApplicationVersion(QString::fromStdString(ModuleVersionInfo().queryValue("ProductVersion")));
    QApplication::setWindowIcon(commandIcon(CommandIcon::Application));
    QGuiApplication::setDesktopFileName(QStringLiteral("kestra")); // app/desktop/kestra.desktop

    QCommandLineParser arguments;
    arguments.setApplicationDescription(QStringLiteral("Records and plays audio."));
    arguments.addHelpOption();
    arguments.addVersionOption();
    arguments.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("An audio file to open."),
        QStringLiteral("[FILE]"));
    arguments.process(app);
    if (arguments.positionalArguments().size() > 1)
        arguments.showHelp(2);

    // The settings' defaults, the engine's services, the audio hardware check
    // and the offer to recover recordings a previous run left behind.
    {
        QtUiServices startUp;
        if (!StartApplication(startUp))
            return 1;
    }

    CMainFrame frame;
    frame.show();
    frame.Start(arguments.positionalArguments().value(0));
    return app.exec();
}
