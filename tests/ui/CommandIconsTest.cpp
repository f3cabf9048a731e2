// The command and application icons: with no icon theme every one is the
// project's own SVG and renders sharply at 1x and 2x; an icon theme that has
// an icon wins over the project's own, one that lacks it does not hide it.
#include "ui/CommandIcons.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const CommandIcon kAll[] = { CommandIcon::Record, CommandIcon::Pause, CommandIcon::Stop, CommandIcon::Play,
    CommandIcon::Settings, CommandIcon::Help, CommandIcon::Open, CommandIcon::Application };

// The share of pixels a rendering covers (alpha above half).
double coverage(const QImage& image)
{
    int covered = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            covered += qAlpha(image.pixel(x, y)) > 127;
    return static_cast<double>(covered) / (image.width() * image.height());
}

// Icon theme settings for one test, put back afterwards.
class ThemeTest : public testing::Test {
protected:
    void SetUp() override
    {
        searchPaths_ = QIcon::themeSearchPaths();
        theme_ = QIcon::themeName();
        fallbackTheme_ = QIcon::fallbackThemeName();
        fallbackPaths_ = QIcon::fallbackSearchPaths();
        QIcon::setThemeSearchPaths({});
        QIcon::setFallbackSearchPaths({});
        QIcon::setThemeName(QString());
        QIcon::setFallbackThemeName(QString());
    }
    void TearDown() override
    {
        QIcon::setThemeSearchPaths(searchPaths_);
        QIcon::setFallbackSearchPaths(fallbackPaths_);
        QIcon::setThemeName(theme_);
        QIcon::setFallbackThemeName(fallbackTheme_);
    }

private:
    QStringList searchPaths_;
    QStringList fallbackPaths_;
    QString theme_;
    QString fallbackTheme_;
};

TEST_F(ThemeTest, EveryIconRendersSharplyAtOneAndTwoTimesWithoutATheme)
{
    for (const CommandIcon which : kAll) {
        SCOPED_TRACE(commandIconResource(which).toStdString());
        ASSERT_TRUE(QFile::exists(commandIconResource(which)));
        const QIcon icon = commandIcon(which);
        ASSERT_FALSE(icon.isNull());
        const QPixmap normal = icon.pixmap(QSize(32, 32), 1.0);
        const QPixmap doubled = icon.pixmap(QSize(32, 32), 2.0);
        // Drawn for each scale (an SVG), not a small picture stretched.
        ASSERT_EQ(normal.size(), QSize(32, 32));
        ASSERT_EQ(doubled.size(), QSize(64, 64));
        EXPECT_EQ(doubled.devicePixelRatio(), 2.0);
        const double atOne = coverage(normal.toImage());
        const double atTwo = coverage(doubled.toImage());
        EXPECT_GT(atOne, 0.1);
        EXPECT_NEAR(atTwo, atOne, 0.05);
        // A large rendering is as sharp: its edge pixels (partly covered) are
        // a thin line, not a blurred band.
        const QImage large = icon.pixmap(QSize(256, 256), 1.0).toImage();
        int partial = 0;
        for (int y = 0; y < large.height(); ++y)
            for (int x = 0; x < large.width(); ++x)
                partial += qAlpha(large.pixel(x, y)) > 10 && qAlpha(large.pixel(x, y)) < 245;
        EXPECT_LT(partial, 256 * 256 / 20);
    }
}

// The colour at the middle of an icon rendered at 32 px.
QRgb middle(const QIcon& icon)
{
    return icon.pixmap(QSize(32, 32), 1.0).toImage().pixel(16, 16);
}

TEST_F(ThemeTest, AThemeIconWinsAndAMissingOneFallsBackToOurOwn)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString theme = folder.filePath(QStringLiteral("plain"));
    ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/scalable/actions")));
    QFile index(theme + QStringLiteral("/index.theme"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=plain\nDirectories=scalable/actions\n\n"
                "[scalable/actions]\nSize=32\nMinSize=8\nMaxSize=512\nType=Scalable\nContext=Actions\n");
    index.close();
    QFile record(theme + QStringLiteral("/scalable/actions/media-record.svg"));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write("<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32'>"
                 "<rect width='32' height='32' fill='#0000ff'/></svg>");
    record.close();
    QIcon::setThemeSearchPaths({ folder.path() });
    QIcon::setThemeName(QStringLiteral("plain"));

    EXPECT_EQ(middle(commandIcon(CommandIcon::Record)), qRgb(0, 0, 255));
    // Stop is not in this theme: the project's own square.
    EXPECT_EQ(middle(commandIcon(CommandIcon::Stop)), middle(QIcon(commandIconResource(CommandIcon::Stop))));
    EXPECT_NE(qAlpha(middle(commandIcon(CommandIcon::Stop))), 0);
}

} // namespace
