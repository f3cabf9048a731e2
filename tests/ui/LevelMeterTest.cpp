// The level meter on the private sound server, drawn on the offscreen
// platform: it follows a tone of known level per channel within 1 dB, its bars
// end where those levels lie on its scale (checked by pixels), the held peak
// outlasts the tone and then falls, clipping is marked until a click, an
// unknown device is explained, and metering costs next to nothing.
#include "tests/platform/audio/TonePlayer.h"
#include "ui/LevelMeter.h"

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

// Runs the event loop until done() or the timeout.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

bool lit(QRgb pixel)
{
    return QColor(pixel).value() > 128;
}

class LevelMeterTest : public testing::Test {
protected:
    void SetUp() override
    {
        device_ = deviceNameOfSource("null.monitor");
        ASSERT_FALSE(device_.empty());
        meter_.resize(2 + 600 + 2 + 6 + 2, 2 + 2 * 12 + 2); // bars 600 px wide: 10 px a decibel
        meter_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&meter_));
    }

    bool levelsNear(double left, double right)
    {
        return std::abs(meter_.peakDb(0) - left) <= 1.0 && std::abs(meter_.peakDb(1) - right) <= 1.0;
    }

    // The column of the last lit pixel along the middle of channel's bar, and
    // whether every pixel before it is lit.
    std::pair<int, bool> barEnd(const QImage& image, int channel)
    {
        const QRect bar = meter_.barRect(channel);
        const int y = bar.center().y();
        int last = bar.left() - 1;
        for (int x = bar.left(); x <= bar.right(); ++x)
            if (lit(image.pixel(x, y)))
                last = x;
        bool solid = true;
        for (int x = bar.left(); x <= last; ++x)
            solid = solid && lit(image.pixel(x, y));
        return { last, solid };
    }

    // The column where level lies on channel's bar.
    double columnOf(int channel, double dB)
    {
        const QRect bar = meter_.barRect(channel);
        return bar.left() + (dB - LevelMeter::kFloorDb) / -LevelMeter::kFloorDb * bar.width();
    }

    std::string device_;
    LevelMeter meter_;
};

TEST_F(LevelMeterTest, FollowsAToneAndDrawsItsBarsWhereTheLevelsSay)
{
    struct Case {
        double left;
        double right;
    };
    for (const Case c : { Case { -6.0, -20.0 }, Case { -20.0, -6.0 } }) {
        SCOPED_TRACE(testing::Message() << "left " << c.left << " dBFS, right " << c.right << " dBFS");
        auto tone = std::make_unique<TonePlayer>("null", std::vector<double> { c.left, c.right });
        ASSERT_TRUE(tone->ok());
        ASSERT_TRUE(meter_.setSource(device_));
        ASSERT_EQ(meter_.channelCount(), 2);
        ASSERT_TRUE(waitFor([&] { return levelsNear(c.left, c.right); }, 5000));
        // It stays there, held peak too, for as long as the tone lasts.
        for (int i = 0; i < 10; ++i) {
            QTest::qWait(100);
            EXPECT_TRUE(levelsNear(c.left, c.right)) << meter_.peakDb(0) << " " << meter_.peakDb(1);
            EXPECT_NEAR(meter_.heldPeakDb(0), c.left, 1.0);
            EXPECT_NEAR(meter_.heldPeakDb(1), c.right, 1.0);
        }
        EXPECT_FALSE(meter_.clipped(0));
        EXPECT_FALSE(meter_.clipped(1));
        const QImage image = meter_.grab().toImage();
        ASSERT_EQ(image.size(), meter_.size());
        const double pixelsPerDb = meter_.barRect(0).width() / -LevelMeter::kFloorDb;
        for (const auto& [channel, level] : { std::pair { 0, c.left }, std::pair { 1, c.right } }) {
            const auto [end, solid] = barEnd(image, channel);
            EXPECT_NEAR(end, columnOf(channel, level), pixelsPerDb) << "channel " << channel;
            EXPECT_TRUE(solid) << "channel " << channel;
        }
        // The peak falls once the tone is gone; the held peak stays a while, then falls as well.
        tone.reset();
        ASSERT_TRUE(waitFor([&] { return meter_.peakDb(0) < c.left - 10.0; }, 3000));
        EXPECT_NEAR(meter_.heldPeakDb(0), c.left, 1.0);
        EXPECT_NEAR(meter_.heldPeakDb(1), c.right, 1.0);
        EXPECT_TRUE(waitFor([&] { return meter_.heldPeakDb(0) < c.left - 10.0; }, 4000));
        ASSERT_TRUE(meter_.setSource(""));
    }
}

TEST_F(LevelMeterTest, ClippingIsMarkedPerChannelUntilClicked)
{
    auto tone = std::make_unique<TonePlayer>("null", std::vector<double> { 3.0, -20.0 });
    ASSERT_TRUE(tone->ok());
    ASSERT_TRUE(meter_.setSource(device_));
    ASSERT_TRUE(waitFor([&] { return meter_.clipped(0); }, 5000));
    EXPECT_FALSE(meter_.clipped(1));
    tone.reset();
    // The clip box right of each bar: lit for the clipped channel only, and it stays.
    QTest::qWait(500);
    auto clipBox = [&](int channel) {
        const QRect bar = meter_.barRect(channel);
        return meter_.grab().toImage().pixel(meter_.width() - 4, bar.center().y());
    };
    EXPECT_TRUE(meter_.clipped(0));
    EXPECT_TRUE(lit(clipBox(0)));
    EXPECT_GT(qRed(clipBox(0)), 2 * qGreen(clipBox(0)));
    EXPECT_FALSE(lit(clipBox(1)));
    QTest::mouseClick(&meter_, Qt::LeftButton);
    EXPECT_FALSE(meter_.clipped(0));
    EXPECT_FALSE(lit(clipBox(0)));
}

TEST_F(LevelMeterTest, AnUnknownDeviceIsExplainedAndEmptyStops)
{
    EXPECT_FALSE(meter_.setSource("No Such Microphone"));
    EXPECT_EQ(meter_.channelCount(), 0);
    EXPECT_EQ(meter_.toolTip(),
        QStringLiteral("No input level: There is no sound device named \"No Such Microphone\"."));
    ASSERT_TRUE(meter_.setSource(device_));
    EXPECT_EQ(meter_.channelCount(), 2);
    EXPECT_TRUE(meter_.toolTip().startsWith(QStringLiteral("Input level of ") + QString::fromStdString(device_)));
    ASSERT_TRUE(meter_.setSource(""));
    EXPECT_EQ(meter_.channelCount(), 0);
    EXPECT_TRUE(meter_.toolTip().isEmpty());
}

// Counts a widget's paint events.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(LevelMeterTest, RepaintsAtAModestRateAndCostsNextToNothing)
{
    // A level that moves all the time; first what the tone alone costs the process.
    auto tone = std::make_unique<TonePlayer>("null", std::vector<double> { -6.0, -6.0 }, 2.0);
    ASSERT_TRUE(tone->ok());
    QTest::qWait(300);
    double before = cpuSeconds();
    QTest::qWait(3000);
    const double toneAlone = cpuSeconds() - before;

    PaintCounter counter;
    meter_.installEventFilter(&counter);
    ASSERT_TRUE(meter_.setSource(device_));
    ASSERT_TRUE(waitFor([&] { return meter_.peakDb(0) > LevelMeter::kFloorDb; }, 5000));
    counter.paints = 0;
    before = cpuSeconds();
    QTest::qWait(3000);
    const double metered = cpuSeconds() - before;
    EXPECT_LE(counter.paints, 3 * LevelMeter::kRefreshesPerSecond + 2);
    EXPECT_GE(counter.paints, 3 * LevelMeter::kRefreshesPerSecond / 2);
    // The meter's stream, refreshes and drawing, on all threads of the
    // process: it measures 0.3 % of one core on a quiet machine and up to 2 %
    // on a loaded one; a meter that polled or repainted without rest would
    // take far more than the 5 % allowed here.
    EXPECT_LT(metered - toneAlone, 0.15) << metered << " s of CPU in 3 s with the meter, " << toneAlone
                                          << " s without";

    // Silence draws nothing once the bars are down.
    tone.reset();
    ASSERT_TRUE(meter_.setSource(""));
    ASSERT_TRUE(meter_.setSource(device_));
    QTest::qWait(500);
    counter.paints = 0;
    QTest::qWait(1000);
    EXPECT_EQ(counter.paints, 0);
}

} // namespace
