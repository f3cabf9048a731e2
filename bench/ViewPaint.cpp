// Drawing the main view of a 60-minute recording at 1920 pixels wide: the
// waveform (30 seconds per window width, so 230400 columns in all), its
// boxes, a selection and the position marker, repainted whole at positions
// across the file. Prints the median and the slowest repaint; the target is
// 4 ms. Runs on Qt's offscreen platform, painting into an image as the
// widget's backing store would.
#include "ui/ViewPicture.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    constexpr double kDuration = 3600.0;
    constexpr double kPointsPerSecond = 790.0; // 44.1 kHz stereo 16-bit
    constexpr int kWidth = 1920;
    constexpr int kHeight = 240;
    constexpr int kRepaints = 400;

    // Speech-like: a tone under a slowly changing loudness, with noise.
    std::vector<float> samples(static_cast<std::size_t>(kDuration * kPointsPerSecond));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / kPointsPerSecond;
        const double loudness = 0.5 + 0.5 * std::sin(t * 0.7);
        samples[i] = std::clamp(static_cast<float>(loudness * std::sin(t * 2 * M_PI * 3.1)) + noise(random), -1.0f, 1.0f);
    }

    ViewPicture picture;
    picture.clientWidth = kWidth;
    picture.totalWidth = static_cast<int>(kDuration * kWidth / 30.0);
    picture.waveformShown = true;
    picture.hasSelection = true;
    picture.playerState = ViewPicture::Playing;
    picture.playerText = QStringLiteral("Playing : 00:31:12.5");

    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times;
    times.reserve(kRepaints);
    for (int i = 0; i < kRepaints; ++i) {
        picture.scrollX = static_cast<int>(static_cast<long long>(picture.totalWidth - kWidth) * i / kRepaints);
        picture.selAnchorX = picture.scrollX + 300;
        picture.selEndX = picture.scrollX + 900;
        picture.markerX = picture.scrollX + 600;
        const auto start = std::chrono::steady_clock::now();
        {
            QPainter painter(&image);
            paintView(painter, picture, samples, kHeight);
        }
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("view repaint, 60-minute file at %d px: median %.3f ms, slowest %.3f ms (target 4 ms)\n", kWidth,
        times[times.size() / 2], times.back());
    return times[times.size() / 2] <= 4.0 ? 0 : 1;
}
