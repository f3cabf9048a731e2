// The input level meter: the peak and the held peak of each channel of a
// capture device, in dBFS, as the sound server measures them
// (kestra::audio::PeakMonitor), shown before and while recording.
//
// One horizontal bar per channel, from kFloorDb at the left to 0 dBFS at the
// right, green, then yellow from kWarnDb, red from kHotDb; a thin mark at
// the held peak, which stays kHoldSeconds before it falls with the bar; a
// box at the right end of each bar turns red when the channel reached full
// scale and stays so until the meter is clicked or given another device.
// The bar rises at once and falls by kFallDbPerSecond. The meter looks at
// the measurements kRefreshesPerSecond times a second and repaints only
// when what it shows changed, so a silent input costs no drawing at all.
#pragma once

#include "platform/audio/PeakMonitor.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QWidget>

#include <limits>
#include <string>
#include <vector>

class LevelMeter : public QWidget {
    Q_OBJECT
public:
    static constexpr double kFloorDb = -60.0;
    static constexpr double kWarnDb = -12.0;
    static constexpr double kHotDb = -3.0;
    // A peak at or above this (0.999 of full scale) counts as clipping.
    static constexpr double kClipDb = -0.01;
    static constexpr double kHoldSeconds = 2.0;
    static constexpr double kFallDbPerSecond = 20.0;
    static constexpr int kRefreshesPerSecond = 20;
    static constexpr double kSilence = -std::numeric_limits<double>::infinity();

    explicit LevelMeter(QWidget* parent = nullptr);
    ~LevelMeter() override;

    // Meters the capture device shown as deviceName (as the device list
    // names it); empty stops metering. False when the device cannot be
    // metered: the meter then shows no level and says why in its tool tip.
    bool setSource(const std::string& deviceName);
    const std::string& source() const { return source_; }

    // What the meter shows: channels, and each one's peak and held peak in
    // dBFS (kSilence for none) and whether it clipped.
    int channelCount() const { return static_cast<int>(channels_.size()); }
    double peakDb(int channel) const;
    double heldPeakDb(int channel) const;
    bool clipped(int channel) const;

    // Where a channel's bar lies: kFloorDb at its left edge, 0 dBFS at its right.
    QRect barRect(int channel) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    struct Channel {
        double peakDb = kSilence;
        double heldDb = kSilence;
        qint64 heldAtMs = 0;
        bool clipped = false;
    };

    void refresh();
    void showUnavailable(const QString& why);
    void updateToolTip();
    int xForLevel(const QRect& bar, double dB) const;

    kestra::audio::PeakMonitor monitor_;
    std::string source_;
    std::vector<Channel> channels_;
    QBasicTimer timer_;
    QElapsedTimer clock_;
    qint64 lastRefreshMs_ = 0;
    qint64 lastMeasuredMs_ = 0;
};
