/*
 * Splits seconds into hours, minutes and the rest by truncation.
 */
#include "ui/TimeText.h"

#include <cmath>

QString durationText(double seconds)
{
    const int hours = static_cast<int>(std::trunc(seconds / 3600));
    const int minutes = static_cast<int>(std::trunc((seconds - 3600.0 * hours) / 60));
    // 125.9 s gives hours 0, minutes 2 and rest 5, shown as "02:05".
    const int rest = static_cast<int>(std::trunc(seconds - 3600.0 * hours - 60.0 * minutes));
    if (hours != 0)
        return QString::asprintf("%d:%2d:%2d", hours, minutes, rest);
    return QString::asprintf("%02d:%02d", minutes, rest);
}

QString elapsedText(const QString& label, double seconds)
{
    const int hours = static_cast<int>(std::trunc(seconds / 3600));
    const int minutes = static_cast<int>(std::trunc((seconds - 3600.0 * hours) / 60));
    // The seconds keep their fraction: 3667.5 s gives 1, 1 and 7.5, shown as " : 01:01:7.5" after
    // the label.
    const double rest = seconds - 3600.0 * hours - 60.0 * minutes;
    return label + QString::asprintf(" : %02d:%02d:%02.1f", hours, minutes, rest);
}
