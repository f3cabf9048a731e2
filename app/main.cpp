// Dravik Audio Recorder: the desktop application. It takes no command-line
// options of its own; Qt's own options (-platform, ...) still apply.
#include "filters/OggPlaybackFilters.h"
#include "platform/audio/AudioServices.h"
#include "platform/codecs/EncoderServices.h"
#include "platform/codecs/DecoderServices.h"
#include "settings/SettingsStore.h"
#include "ui/MainWindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dravik Audio Recorder"));
    QApplication::setOrganizationName(QStringLiteral("Dravik Solutions"));

    // Missing settings get their defaults before any part reads them, and the
    // sound server's devices and renderer, the codecs' compressors and
    // Windows Media writer, the file decoder and the Ogg playback filters
    // become known to the graph engine.
    SettingsStore().ensureDefaults();
    kestra::audio::RegisterAudioServices();
    kestra::codecs::RegisterEncoderServices();
    kestra::codecs::RegisterDecoderServices();
    RegisterOggPlaybackFilters();

    MainWindow window;
    window.show();
    return app.exec();
}
