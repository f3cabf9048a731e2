// The window's decorations: the bars' layout by fractions of their size, the
// tool tips switched on and off, the hyperlink that opens only web pages,
// the about box, and the time read-outs.
#include "ui/AboutDlg.h"
#include "ui/CoolBars.h"
#include "ui/HyperLink.h"
#include "ui/TimeText.h"
#include "tests/ui/UrlCatcher.h"

#include <QDesktopServices>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

using kestra::test::UrlCatcher;

// The cases pin both read-outs. Under an hour, durationText gives whole minutes and seconds, so
// 3599.96 gives 59:59. From an hour on it gives hours and space-padded fields, so 3725 gives "1:
// 2: 5". elapsedText always gives hours, minutes and seconds to one decimal. The seconds are
// rounded after the minutes are split off, so 3599.96 leaves 59.96, which shows as 60.0 with no
// carry into the minutes.
TEST(TimeTextTest, DurationsAndElapsedTimes)
{
    struct Case {
        double seconds;
        const char* duration;
        const char* elapsed;
    };
    for (const Case& c : {
             Case { 0.0, "00:00", "Playing : 00:00:0.0" },
             Case { 12.5, "00:12", "Playing : 00:00:12.5" },
             Case { 67.5, "01:07", "Playing : 00:01:7.5" },
             Case { 125.0, "02:05", "Playing : 00:02:5.0" },
             Case { 3599.96, "59:59", "Playing : 00:59:60.0" },
             Case { 3725.0, "1: 2: 5", "Playing : 01:02:5.0" },
             Case { 36000.0 + 600 + 10, "10:10:10", "Playing : 10:10:10.0" },
         }) {
        // Streaming the seconds after each expectation names the failing case in the test output.
        EXPECT_EQ(durationText(c.seconds), QString::fromLatin1(c.duration)) << c.seconds;
        EXPECT_EQ(elapsedText(QStringLiteral("Playing"), c.seconds), QString::fromLatin1(c.elapsed)) << c.seconds;
    }
}

// The rebar splits its 700 px width by fractions: the file bar gets 490 px (0.7 of 700). An 8 px
// gap follows, then the selection bar takes 196 px (0.28 of 700) starting at 498. Both bars are 56
// px high.
TEST(CoolBarsTest, BarsAreLaidOutByFractionsOfTheirWidth)
{
    CDKRebar rebar;
    rebar.resize(700, 60);
    rebar.show();
    // Geometry is read only after the window is exposed, so the layout has been applied.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rebar));
    EXPECT_EQ(rebar.FileBar().geometry(), QRect(0, 0, 490, 56));
    EXPECT_EQ(rebar.SelectionBar().geometry(), QRect(498, 0, 196, 56));

    // On its own at 490 px, the file bar keeps a 4 px margin and a 4 px gap. The name takes 382
    // px, so the duration starts at 4 + 382 + 4 = 390. The status line sits on a second row at y
    // 34, 479 px wide.
    CCoolBar2 files;
    files.resize(490, 56);
    files.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&files));
    EXPECT_EQ(files.FileName()->x(), 4);
    EXPECT_EQ(files.FileName()->width(), 382);
    EXPECT_EQ(files.Duration()->x(), 390);
    EXPECT_EQ(files.Duration()->width(), 93);
    EXPECT_EQ(files.Status()->geometry().topLeft(), QPoint(4, 34));
    EXPECT_EQ(files.Status()->width(), 479);

    // The selection label spans the bar less 4 px each side (196 - 8 = 188). The volume slider is
    // inset a further 16 px on the left, giving 196 - 16 - 8 = 172 px over a 0 to 100 range.
    CCoolBar selection;
    selection.resize(196, 56);
    selection.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&selection));
    EXPECT_EQ(selection.Selection()->geometry().left(), 4);
    EXPECT_EQ(selection.Selection()->width(), 188);
    EXPECT_EQ(selection.Selection()->text(), QStringLiteral("Selection: 0:00"));
    EXPECT_EQ(selection.Volume()->x(), 16 + 4);
    EXPECT_EQ(selection.Volume()->width(), 196 - 16 - 8);
    EXPECT_EQ(selection.Volume()->minimum(), 0);
    EXPECT_EQ(selection.Volume()->maximum(), 100);
}

// Switched off, the bars' tips are gone, except the file name's, which
// always shows the file's path.
TEST(CoolBarsTest, ToolTipsFollowTheSwitchButTheFileNameKeepsItsTip)
{
    // Tool tips are checked without showing the rebar; only the texts matter here.
    CDKRebar rebar;
    CCoolBar2& files = rebar.FileBar();
    CCoolBar& selection = rebar.SelectionBar();
    const QString path = QStringLiteral("/home/me/Music/Dravik Audio/dravikaudio001.wma");
    // The file name's tip is the full path given to SetFileName.
    files.SetFileName(path);
    EXPECT_EQ(files.FileName()->toolTip(), path);
    EXPECT_EQ(files.Duration()->toolTip(), QStringLiteral("Audio file duration"));
    EXPECT_EQ(files.Status()->toolTip(), QStringLiteral("Status messages"));
    EXPECT_EQ(selection.Volume()->toolTip(), QStringLiteral("Playback volume control"));
    EXPECT_EQ(selection.Selection()->toolTip(), QStringLiteral("Duration of selection"));

    // Each bar has its own switch, so both are turned off.
    files.SetToolTipsActive(false);
    selection.SetToolTipsActive(false);
    // Every other control's tip is emptied, while the file name still carries the path.
    for (QWidget* control : std::initializer_list<QWidget*> { files.Duration(), files.Status(), selection.Volume(), selection.Selection() })
        EXPECT_TRUE(control->toolTip().isEmpty());
    EXPECT_EQ(files.FileName()->toolTip(), path);

    // Switching back on restores the fixed tip texts.
    files.SetToolTipsActive(true);
    EXPECT_EQ(files.Status()->toolTip(), QStringLiteral("Status messages"));
}

TEST(HyperLinkTest, ClickOpensOnlyAWebPageAndMarksItVisited)
{
    // The catcher collects in `opened` each URL the link asks to open, so the test can count them.
    UrlCatcher catcher;
    CHyperLink link(QStringLiteral("Dravik Solutions"), QStringLiteral("https://www.dravik-solutions.com/kestra"));
    // As the checks below show, the first colour is used at rest, the second once visited and the
    // third while hovered.
    link.SetColours(QColor(0x2F, 0x5D, 0x39), QColor(0x80, 0x00, 0x80), QColor(0x2F, 0xA7, 0xED));
    link.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&link));
    EXPECT_EQ(link.toolTip(), link.Url());
    EXPECT_TRUE(link.font().underline());
    // sendEvent delivers the event at once, so the colour can be checked on the next line.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(&link, &enter);
    EXPECT_EQ(link.CurrentColour(), QColor(0x2F, 0xA7, 0xED));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&link, &leave);
    EXPECT_EQ(link.CurrentColour(), QColor(0x2F, 0x5D, 0x39));
    // The palette's WindowText follows the current colour, so the drawn text uses it too.
    EXPECT_EQ(link.palette().color(QPalette::WindowText), QColor(0x2F, 0x5D, 0x39));

    // After the click, a Leave returns the link to rest, and a visited link then shows the second
    // colour.
    QTest::mouseClick(&link, Qt::LeftButton);
    QCoreApplication::sendEvent(&link, &leave);
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened.first(), QUrl(QStringLiteral("https://www.dravik-solutions.com/kestra")));
    EXPECT_TRUE(link.Visited());
    EXPECT_EQ(link.CurrentColour(), QColor(0x80, 0x00, 0x80));

    // A file URL, a script URL and a bare path are each given with no text. The label then shows
    // the address itself, and a click neither opens it nor marks it visited.
    for (const char* address : { "file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm" }) {
        CHyperLink unsafe(QString(), QString::fromLatin1(address));
        EXPECT_EQ(unsafe.text(), QString::fromLatin1(address));
        unsafe.show();
        QTest::mouseClick(&unsafe, Qt::LeftButton);
        EXPECT_FALSE(unsafe.Visited()) << address;
    }
    // Only the one web page from above was opened.
    EXPECT_EQ(catcher.opened.size(), 1);
}

TEST(AboutDlgTest, ShowsTheProductVersionAndTheProductPage)
{
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Dravik Audio Recorder"));
    // The version text is joined with KESTRA_PROJECT_VERSION at compile time as adjacent string
    // literals.
    EXPECT_EQ(about.Version()->text(), QStringLiteral("Product Version: " KESTRA_PROJECT_VERSION));
    EXPECT_EQ(about.Link()->Url(), QString::fromLatin1(CAboutDlg::kProductPage));
    // The about box's link starts in the same resting colour as the link above.
    EXPECT_EQ(about.Link()->CurrentColour(), QColor(0x2F, 0x5D, 0x39));
}

} // namespace
