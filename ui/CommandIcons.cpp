/*
 * Maps each CommandIcon to a freedesktop theme name and a resource file stem. commandIcon asks the
 * desktop theme first and falls back to the SVG at :/icons/<stem>.svg.
 */
#include "ui/CommandIcons.h"

namespace {

struct IconNames {
    const char* theme;
    const char* file;
};

IconNames namesOf(CommandIcon icon)
{
    switch (icon) {
    case CommandIcon::Record: return { "media-record", "record" };
    case CommandIcon::Pause: return { "media-playback-pause", "pause" };
    case CommandIcon::Stop: return { "media-playback-stop", "stop" };
    case CommandIcon::Play: return { "media-playback-start", "play" };
    case CommandIcon::Settings: return { "preferences-system", "settings" };
    case CommandIcon::Help: return { "help-contents", "help" };
    case CommandIcon::Open: return { "document-open", "open" };
    case CommandIcon::Application: return { "kestra", "kestra" };
    }
    // Reached only for a value outside the enumerators; both names are then empty, and the
    // resource path becomes ":/icons/.svg".
    return { "", "" };
}

} // namespace

QString commandIconThemeName(CommandIcon icon)
{
    return QString::fromLatin1(namesOf(icon).theme);
}

QString commandIconResource(CommandIcon icon)
{
    // For example, Pause yields ":/icons/pause.svg".
    return QStringLiteral(":/icons/%1.svg").arg(QLatin1String(namesOf(icon).file));
}

QIcon commandIcon(CommandIcon icon)
{
    return QIcon::fromTheme(commandIconThemeName(icon), QIcon(commandIconResource(icon)));
}
