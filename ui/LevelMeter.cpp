/*
 * Shows a live input-level meter for one capture device, with one horizontal bar per channel, fed
 * by a PeakMonitor that setSource starts. A widget timer calls refresh(), which reads the latest
 * peaks and converts them to dBFS. It lets each bar and held mark fall at a set rate and latches
 * clipping. It repaints only when a value changed. A click clears the clip latches. A failed start
 * or a lost device stops the timer, empties the channels and puts the reason in the tool tip.
 */
#include "ui/LevelMeter.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kFrame = 1; // around the whole meter
constexpr int kGap = 2; // between bars, and between a bar and its clip box
constexpr int kClipBox = 6;
constexpr int kHoldMark = 2;
// A peak measured this long ago still stands when no newer one has come (the
// server measures kRate times a second, the meter looks a little less often).
constexpr qint64 kStaleMs = 3 * 1000 / kestra::audio::PeakMonitor::kRate;

struct Zone {
    double fromDb;
    double toDb;
    QColor lit;
};
// Zones run upward from the floor; litColor picks the first whose top lies above the level, and
// anything at or above 0 dB takes the last zone's colour.
const Zone kZones[] = {
    { LevelMeter::kFloorDb, LevelMeter::kWarnDb, QColor(40, 200, 60) },
    { LevelMeter::kWarnDb, LevelMeter::kHotDb, QColor(230, 200, 40) },
    { LevelMeter::kHotDb, 0.0, QColor(230, 50, 40) },
};
const QColor kClipColor(255, 30, 30);
constexpr int kUnlit = 350; // QColor::darker factor of a zone's unlit part

double toDb(float peak)
{
    // Amplitude to dBFS: 1.0 gives 0 dB, 0.1 gives −20 dB, and zero or a negative value gives
    // kSilence.
    return peak > 0.0F ? 20.0 * std::log10(static_cast<double>(peak)) : LevelMeter::kSilence;
}

QColor litColor(double dB)
{
    for (const Zone& zone : kZones)
        if (dB < zone.toDb)
            return zone.lit;
    return kZones[std::size(kZones) - 1].lit;
}

QString dbText(double dB)
{
    if (dB <= LevelMeter::kFloorDb)
        return QStringLiteral("silence");
    // The value is rounded to tenths, a result of −0.0 prints as 0.0, and the hyphen becomes a
    // true minus sign, so −12.34 shows as "−12.3 dBFS".
    const double tenths = std::round(dB * 10.0) / 10.0;
    return QStringLiteral("%1 dBFS").arg(tenths == 0.0 ? 0.0 : tenths, 0, 'f', 1).replace('-', QChar(0x2212));
}

QString channelName(int channel, int count)
{
    if (count == 1)
        return QStringLiteral("Level");
    if (count == 2)
        return channel == 0 ? QStringLiteral("Left") : QStringLiteral("Right");
    return QStringLiteral("Channel %1").arg(channel + 1);
}

} // namespace

LevelMeter::LevelMeter(QWidget* parent)
    : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Input level"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

LevelMeter::~LevelMeter() = default;

bool LevelMeter::setSource(const std::string& deviceName)
{
    // The same device with a running monitor is left alone and keeps its held marks; any other
    // call restarts everything, including a retry after a failure or a lost device.
    if (deviceName == source_ && monitor_.running())
        return true;
    timer_.stop();
    monitor_.stop();
    channels_.clear();
    source_ = deviceName;
    // An empty name simply switches the meter off and still counts as success.
    if (deviceName.empty()) {
        setToolTip(QString());
        update();
        return true;
    }
    std::string error;
    if (!monitor_.start(deviceName, error)) {
        showUnavailable(QString::fromStdString(error));
        return false;
    }
    channels_.assign(monitor_.read().channels.size(), Channel {});
    clock_.start();
    lastRefreshMs_ = lastMeasuredMs_ = 0;
    timer_.start(1000 / kRefreshesPerSecond, this);
    updateToolTip();
    update();
    return true;
}

double LevelMeter::peakDb(int channel) const
{
    return channel >= 0 && channel < channelCount() ? channels_[static_cast<size_t>(channel)].peakDb : kSilence;
}

double LevelMeter::heldPeakDb(int channel) const
{
    return channel >= 0 && channel < channelCount() ? channels_[static_cast<size_t>(channel)].heldDb : kSilence;
}

bool LevelMeter::clipped(int channel) const
{
    return channel >= 0 && channel < channelCount() && channels_[static_cast<size_t>(channel)].clipped;
}

void LevelMeter::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == timer_.timerId())
        refresh();
    else
        QWidget::timerEvent(event);
}

void LevelMeter::refresh()
{
    const qint64 now = clock_.elapsed();
    const double seconds = static_cast<double>(now - lastRefreshMs_) / 1000.0;
    lastRefreshMs_ = now;
    const kestra::audio::PeakMonitor::Peaks peaks = monitor_.read();
    if (peaks.lost) {
        monitor_.stop();
        showUnavailable(QStringLiteral("The sound device is no longer available."));
        return;
    }
    // A fresh reading is used. A stale one younger than kStaleMs skips the whole refresh so the
    // bars don't sag between measurements. After that, the missing data counts as silence and the
    // bars fall.
    if (peaks.fresh)
        lastMeasuredMs_ = now;
    else if (now - lastMeasuredMs_ < kStaleMs)
        return; // the next measurement is on its way
    bool changed = false;
    for (size_t c = 0; c < channels_.size() && c < peaks.channels.size(); ++c) {
        Channel& channel = channels_[c];
        const double measured = peaks.fresh ? toDb(peaks.channels[c]) : kSilence;
        const double fall = kFallDbPerSecond * seconds;
        // The bar follows any rise at once but drops at most kFallDbPerSecond per second of
        // elapsed time. E.g. at 20 dB/s over 0.05 s, −10 dB falls to −11 dB unless the new reading
        // is higher.
        double peak = std::max(measured, channel.peakDb - fall);
        if (peak < kFloorDb)
            peak = kSilence;
        double held = channel.heldDb;
        // The held mark jumps up with the peak and restarts its hold time. After kHoldSeconds with
        // no new high, it falls at the same rate but never below the current peak.
        if (peak >= held) {
            held = peak;
            channel.heldAtMs = now;
        } else if (static_cast<double>(now - channel.heldAtMs) > kHoldSeconds * 1000.0) {
            held = std::max(peak, held - fall);
            if (held < kFloorDb)
                held = kSilence;
        }
        // Clipping latches: once set, it stays until a click clears it.
        const bool clipped = channel.clipped || measured >= kClipDb;
        changed |= peak != channel.peakDb || held != channel.heldDb || clipped != channel.clipped;
        channel.peakDb = peak;
        channel.heldDb = held;
        channel.clipped = clipped;
    }
    if (changed) {
        updateToolTip();
        update();
    }
}

void LevelMeter::showUnavailable(const QString& why)
{
    timer_.stop();
    channels_.clear();
    setToolTip(QStringLiteral("No input level: %1").arg(why));
    update();
}

void LevelMeter::updateToolTip()
{
    QStringList lines { QStringLiteral("Input level of %1").arg(QString::fromStdString(source_)) };
    for (int c = 0; c < channelCount(); ++c) {
        const Channel& channel = channels_[static_cast<size_t>(c)];
        QString line = QStringLiteral("%1: %2, held %3")
                           .arg(channelName(c, channelCount()), dbText(channel.peakDb), dbText(channel.heldDb));
        if (channel.clipped)
            line += QStringLiteral(", clipped");
        lines << line;
    }
    setToolTip(lines.join('\n'));
}

QRect LevelMeter::barRect(int channel) const
{
    const int count = std::max(channelCount(), 1);
    const QRect inside = rect().adjusted(kFrame, kFrame, -kFrame, -kFrame);
    // The channels share the inside height minus the gaps between them. E.g. an 18-pixel meter
    // with two channels has an inside of 16 pixels, giving bars (16−2)/2 = 7 high at y 1 and y 10.
    // Each bar leaves room on its right for a gap and the clip box.
    const int height = std::max((inside.height() - (count - 1) * kGap) / count, 1);
    const int width = std::max(inside.width() - kGap - kClipBox, 1);
    return QRect(inside.left(), inside.top() + channel * (height + kGap), width, height);
}

int LevelMeter::xForLevel(const QRect& bar, double dB) const
{
    // Maps kFloorDb..0 dB linearly onto the bar, clamping outside values: the floor lands on the
    // left edge and 0 dB on the right.
    const double fraction = (std::clamp(dB, kFloorDb, 0.0) - kFloorDb) / -kFloorDb;
    return bar.left() + static_cast<int>(std::lround(fraction * bar.width()));
}

QSize LevelMeter::sizeHint() const
{
    return QSize(200, 2 * kFrame + 2 * 7 + kGap);
}

QSize LevelMeter::minimumSizeHint() const
{
    return QSize(60, 2 * kFrame + 2 * 3 + kGap);
}

void LevelMeter::mousePressEvent(QMouseEvent* event)
{
    for (Channel& channel : channels_)
        channel.clipped = false;
    updateToolTip();
    update();
    event->accept();
}

void LevelMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Shadow));
    const int count = std::max(channelCount(), 1);
    for (int c = 0; c < count; ++c) {
        const QRect bar = barRect(c);
        // With no channels, one dark empty bar is still drawn.
        const Channel channel = c < channelCount() ? channels_[static_cast<size_t>(c)] : Channel {};
        const int litTo = channel.peakDb > kFloorDb ? xForLevel(bar, channel.peakDb) : bar.left();
        for (const Zone& zone : kZones) {
            const int from = xForLevel(bar, zone.fromDb);
            const int to = xForLevel(bar, zone.toDb);
            // Each zone is first drawn dark across its whole span, then lit from its start up to
            // the peak, so a peak inside the middle zone lights all of the first zone and part of
            // the second.
            painter.fillRect(QRect(from, bar.top(), to - from, bar.height()), zone.lit.darker(kUnlit));
            if (litTo > from)
                painter.fillRect(QRect(from, bar.top(), std::min(litTo, to) - from, bar.height()), zone.lit);
        }
        if (channel.heldDb > kFloorDb) {
            // The hold mark sits just left of the held level, inside the bar, in the colour of the
            // zone that level falls in.
            const int x = std::max(xForLevel(bar, channel.heldDb) - kHoldMark, bar.left());
            painter.fillRect(QRect(x, bar.top(), kHoldMark, bar.height()), litColor(channel.heldDb));
        }
        const QRect clipBox(bar.right() + 1 + kGap, bar.top(), kClipBox, bar.height());
        painter.fillRect(clipBox, channel.clipped ? kClipColor : kClipColor.darker(kUnlit));
    }
}
