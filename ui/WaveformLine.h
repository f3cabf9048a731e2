// The waveform line of the main view: the visible columns of a waveform that
// is `totalWidth` pixels wide, drawn in one pass with a 1-pixel black pen.
//
// Column x (in waveform coordinates, 0 ... totalWidth - 1) stands for the
// samples from trunc(x × count / totalWidth) up to the next column's first
// sample (at least one). A sample s is drawn at row centreY − trunc(halfHeight
// × s), so 1 lands on centreY − halfHeight and −1 on centreY + halfHeight.
// Each column is a vertical stroke over the rows of its samples' minimum and
// maximum, widened to meet the previous column's last sample, so the line is
// continuous and no peak between two columns is lost however many samples a
// column holds. With one sample per column or fewer this is the plain line
// through one sample per column.
//
// Only the visible columns are computed (each sample is read once), so a
// repaint costs the visible part of the waveform, not the whole file.
#pragma once

#include <span>

class QPainter;

struct WaveformBand {
    int centreY = 60;
    int halfHeight = 40;
};

// The row sample `s` is drawn on (values beyond ±1 are held at the band's edges).
int waveformRow(const WaveformBand& band, float s);

// Draws columns scrollX ... min(scrollX + clientWidth, totalWidth) − 1 at
// client x = column − scrollX, with the painter's own pen replaced by the
// waveform's.
void drawWaveformLine(QPainter& painter, std::span<const float> samples, const WaveformBand& band,
    int totalWidth, int scrollX, int clientWidth);
