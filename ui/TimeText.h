// The time read-outs of the main window.
#pragma once

#include <QString>

// A file's length or a selection's, in the bars: "MM:SS" ("%02d:%02d"), or
// with hours "H:MM:SS" with minutes and seconds padded by spaces ("%d:%2d:%2d",
// 3725 s reads "1: 2: 5"). Whole seconds, truncated.
QString durationText(double seconds);

// An elapsed time in the view's boxes: `label` followed by " : " and
// "%02d:%02d:%02.1f" (hours, minutes, seconds with one decimal and no padding
// to two digits, so 67.5 s reads "00:01:7.5").
QString elapsedText(const QString& label, double seconds);
