// The icons of the recorder's commands and of the application itself.
//
// Each comes from the desktop's icon theme under its freedesktop name
// (media-record, media-playback-start, document-open, ...), so the recorder
// looks like the rest of the desktop; where the theme has none (or there is
// no theme), the project's own icon is used, drawn as SVG and kept in the
// program's resources, so it is sharp at any scale.
#pragma once

#include <QIcon>
#include <QString>

enum class CommandIcon { Record, Pause, Stop, Play, Settings, Help, Open, Application };

QIcon commandIcon(CommandIcon icon);

// The freedesktop icon name looked up in the theme, and the resource path of
// the project's own icon.
QString commandIconThemeName(CommandIcon icon);
QString commandIconResource(CommandIcon icon);
