/*
 * Draws the visible part of a waveform as one vertical stroke per pixel column. waveformRow maps a
 * sample value to a row of the band. drawWaveformLine splits the samples evenly over totalWidth
 * columns. For each visible column it finds the lowest and highest value and turns them into a
 * stroke. All strokes are then drawn in a single drawLines call.
 */
#include "ui/WaveformLine.h"

#include <QLine>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

int waveformRow(const WaveformBand& band, float s)
{
    const float held = std::clamp(s, -1.0f, 1.0f);
    // Worked example with centreY 60 and halfHeight 40: s = 0.5 gives row 40, s = −2 is held at −1
    // and gives row 100, and s = −0.33 gives 40 × −0.33 = −13.2, truncated to −13, so row 73.
    return band.centreY - static_cast<int>(std::trunc(static_cast<float>(band.halfHeight) * held));
}

void drawWaveformLine(QPainter& painter, std::span<const float> samples, const WaveformBand& band,
    int totalWidth, int scrollX, int clientWidth)
{
    const std::size_t count = samples.size();
    const int lastColumn = std::min(scrollX + clientWidth, totalWidth);
    // An empty waveform, a scroll position outside the waveform, or a non-positive clientWidth
    // leaves nothing to draw.
    if (count == 0 || totalWidth <= 0 || scrollX < 0 || scrollX >= lastColumn)
        return;
    const double samplesPerColumn = static_cast<double>(count) / totalWidth;
    const auto firstSample = [&](int column) {
        return std::min(count, static_cast<std::size_t>(column * samplesPerColumn));
    };

    std::vector<QLine> strokes;
    strokes.reserve(static_cast<std::size_t>(lastColumn - scrollX));
    // The first visible column starts from its own first sample, so it does not reach back into
    // the off-screen column before it.
    std::size_t joined = firstSample(scrollX); // the sample the next stroke starts from
    for (int x = scrollX; x < lastColumn; ++x) {
        const std::size_t begin = firstSample(x);
        if (begin >= count)
            break;
        // Example with 1000 samples over 400 columns (2.5 per column): column 3 covers samples 7
        // to 9, and joined is 6, the last sample of column 2.
        const std::size_t end = std::max(begin + 1, firstSample(x + 1));
        float low = samples[joined];
        float high = low;
        for (std::size_t i = begin; i < end; ++i) {
            low = std::min(low, samples[i]);
            high = std::max(high, samples[i]);
        }
        const int column = x - scrollX;
        strokes.emplace_back(column, waveformRow(band, high), column, waveformRow(band, low));
        // The last sample of this column becomes the start of the next stroke.
        joined = end - 1;
    }
    // save/restore keeps the caller's pen and render hints unchanged after drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawLines(strokes.data(), static_cast<int>(strokes.size()));
    painter.restore();
}
