// The main view's picture drawn into an image for known waveforms: where the
// samples land, that no peak between two columns is lost, scrolling, the
// selection's columns, the position marker, and the boxes' texts.
#include "ui/ViewPicture.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 170;
const QRgb kBackground = view_colours::kBackground;

bool black(const QImage& image, int x, int y)
{
    return image.pixel(x, y) == qRgb(0, 0, 0);
}

// The picture of `samples` with the waveform shown, in an image.
QImage render(ViewPicture& picture, const std::vector<float>& samples)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintView(painter, picture, samples, kHeight);
    return image;
}

ViewPicture shown(int totalWidth, int scrollX = 0)
{
    ViewPicture picture;
    picture.clientWidth = kWidth;
    picture.totalWidth = totalWidth;
    picture.scrollX = scrollX;
    picture.waveformShown = true;
    return picture;
}

TEST(ViewPictureTest, SampleRowsFollowTheBand)
{
    struct Case {
        float sample;
        int row;
    };
    for (const Case& c : { Case { 1.0f, 20 }, Case { -1.0f, 100 }, Case { 0.5f, 40 }, Case { 0.0f, 60 },
             Case { -0.26f, 70 }, Case { 0.26f, 50 }, Case { 3.0f, 20 }, Case { -7.0f, 100 } }) {
        EXPECT_EQ(waveformRow(ViewPicture::kBand, c.sample), c.row) << c.sample;
    }
}

// One sample per column: each column is black at its sample's row, and
// nothing is drawn beyond the rows between it and its left neighbour.
TEST(ViewPictureTest, OneSamplePerColumnLandsOnItsRow)
{
    std::vector<float> samples(kWidth);
    for (int i = 0; i < kWidth; ++i)
        samples[i] = static_cast<float>((i * 37) % 41 - 20) / 20.0f;
    ViewPicture picture = shown(kWidth);
    const QImage image = render(picture, samples);
    for (int x = 1; x < kWidth; ++x) {
        const int row = waveformRow(ViewPicture::kBand, samples[x]);
        const int previous = waveformRow(ViewPicture::kBand, samples[x - 1]);
        EXPECT_TRUE(black(image, x, row)) << "column " << x;
        for (int y = 20; y <= 100; ++y) {
            if (y < std::min(row, previous) || y > std::max(row, previous)) {
                ASSERT_EQ(image.pixel(x, y), kBackground) << x << "," << y;
            }
        }
    }
}

// Ten samples per column with one loud sample in the middle of column 7: the
// column reaches it, although it is not the column's first sample.
TEST(ViewPictureTest, APeakInsideAColumnIsDrawn)
{
    std::vector<float> samples(10 * kWidth, 0.0f);
    samples[75] = 1.0f;
    samples[123] = -0.5f;
    ViewPicture picture = shown(kWidth);
    const QImage image = render(picture, samples);
    EXPECT_TRUE(black(image, 7, 20));
    EXPECT_TRUE(black(image, 12, 80));
    EXPECT_EQ(image.pixel(6, 20), kBackground);
    EXPECT_EQ(image.pixel(13, 80), kBackground);
    for (int x : { 0, 3, 50, 199 })
        EXPECT_TRUE(black(image, x, 60)) << x;
}

// Scrolled by 150 of a 400-pixel waveform: client column c shows waveform
// column c + 150; a waveform ending inside the window leaves the rest empty.
TEST(ViewPictureTest, ScrolledWindowShowsItsColumns)
{
    std::vector<float> samples(400, 0.0f);
    samples[150] = 1.0f;
    samples[299] = -1.0f;
    samples[300] = 0.5f;
    ViewPicture picture = shown(400, 150);
    const QImage scrolled = render(picture, samples);
    EXPECT_TRUE(black(scrolled, 0, 20));
    EXPECT_TRUE(black(scrolled, 149, 100));
    EXPECT_TRUE(black(scrolled, 150, 40));

    picture = shown(400, 300);
    const QImage end = render(picture, samples);
    EXPECT_TRUE(black(end, 99, 60));
    for (int y = 20; y <= 100; ++y)
        EXPECT_EQ(end.pixel(100, y), kBackground) << y;
}

// The selection is highlighted exactly over its columns and the band's rows,
// whichever way it was dragged, and never beyond the waveform.
TEST(ViewPictureTest, SelectionCoversExactlyItsColumns)
{
    struct Case {
        int anchor, end, totalWidth, scrollX, left, right; // client columns [left, right)
    };
    for (const Case& c : { Case { 40, 90, 200, 0, 40, 90 }, Case { 90, 40, 200, 0, 40, 90 },
             Case { 120, 260, 400, 100, 20, 160 }, Case { 150, 300, 180, 0, 150, 180 } }) {
        ViewPicture picture = shown(c.totalWidth, c.scrollX);
        picture.hasSelection = true;
        picture.selAnchorX = c.anchor;
        picture.selEndX = c.end;
        const QImage image = render(picture, std::vector<float>(c.totalWidth, 0.9f));
        for (int x = 0; x < kWidth; ++x) {
            const bool inside = x >= c.left && x < c.right;
            EXPECT_EQ(image.pixel(x, 30) != kBackground, inside) << c.anchor << "->" << c.end << " column " << x;
        }
        const int middle = (c.left + c.right) / 2;
        EXPECT_NE(image.pixel(middle, 20), kBackground);
        EXPECT_NE(image.pixel(middle, 99), kBackground);
        EXPECT_EQ(image.pixel(middle, 19), kBackground);
        EXPECT_EQ(image.pixel(middle, 101), kBackground);
    }
}

TEST(ViewPictureTest, MarkerShowsOnlyWhilePlayingOrPaused)
{
    for (int state : { ViewPicture::Playing, ViewPicture::PlayerPaused, ViewPicture::PlayerStopped,
             ViewPicture::PlayerReady }) {
        ViewPicture picture = shown(400, 100);
        picture.playerState = state;
        picture.markerX = 220;
        const QImage image = render(picture, std::vector<float>(400, 0.9f));
        const bool marked = state == ViewPicture::Playing || state == ViewPicture::PlayerPaused;
        EXPECT_EQ(image.pixel(120, 80) != kBackground, marked) << state;
        EXPECT_EQ(image.pixel(112, 80), kBackground) << state;
    }
}

// Which box shows: the recorder's before any file and while recording, the
// player's once a waveform is shown; the ready texts are filled in.
TEST(ViewPictureTest, BoxesShowTheirStatesTexts)
{
    ViewPicture start;
    start.clientWidth = kWidth;
    QImage image = render(start, {});
    EXPECT_EQ(start.recorderText, QStringLiteral("Recorder: Ready"));
    EXPECT_NE(image.pixel(kWidth / 2, 108), kBackground); // the box's outline
    for (int y = 20; y <= 100; ++y)
        ASSERT_EQ(image.pixel(kWidth / 2, y), kBackground);

    ViewPicture loaded = shown(kWidth);
    render(loaded, std::vector<float>(kWidth, 0.0f));
    EXPECT_EQ(loaded.playerText, QStringLiteral("Player: Ready\nRecorder: Ready"));

    ViewPicture recording = shown(kWidth);
    recording.recorderState = ViewPicture::Recording;
    recording.recorderText = QStringLiteral("Recording : 00:00:3.0");
    render(recording, std::vector<float>(kWidth, 0.0f));
    EXPECT_EQ(recording.recorderText, QStringLiteral("Recording : 00:00:3.0"));
    EXPECT_TRUE(recording.playerText.isEmpty());
}

} // namespace
