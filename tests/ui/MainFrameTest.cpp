// The main window on the real document, recording from and playing to the
// private sound server: the toolbar and menu states in each document state,
// a recording made with the toolbar buttons, the read-outs of recording and
// playing, the selection dragged with the mouse, the loading blink, the
// keyboard, and a file dropped on the window.
#include "tests/ui/FrameTestSupport.h"

#include "app/Messages.h"
#include "ui/CoolBars.h"
#include "ui/KestraView.h"
#include "ui/LevelMeter.h"
#include "ui/TimeText.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>
#include <QUrl>

namespace {

using namespace kestra::test;
namespace fs = std::filesystem;

struct Flags {
    bool record, play, pause, stop, settings;
    bool operator==(const Flags&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Flags& f)
{
    return out << "record " << f.record << " play " << f.play << " pause " << f.pause << " stop " << f.stop
               << " settings " << f.settings;
}

class MainFrameTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.sineFound);
        CMainFrame::Options options;
        options.updateEnvironment.isOnline = [] { return false; };
        frame_ = std::make_unique<CMainFrame>(options);
        frame_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
        frame_->Start();
    }

    void TearDown() override
    {
        frame_.reset();
        EXPECT_TRUE(answerer_.texts.empty()) << answerer_.texts.front().toStdString();
    }

    CKestraDoc& document() const { return frame_->Document(); }
    CKestraView& view() const { return frame_->View(); }
    CCoolBar2& fileBar() const { return frame_->Bars().FileBar(); }
    QWidget* viewport() const { return view().viewport(); }

    // What the toolbar offers; every toolbar command's menu item agrees.
    Flags flags() const
    {
        auto on = [this](UINT id) {
            EXPECT_EQ(frame_->ToolButton(id)->isEnabled(), frame_->Action(id)->isEnabled()) << id;
            return frame_->Action(id)->isEnabled();
        };
        const bool settings = on(ID_SETTINGS);
        for (UINT id : { ID_AUDIO_FORMATS, ID_AUDIO_HARDWARE, ID_GENERAL_OPTIONS, ID_FILE_OPEN })
            EXPECT_EQ(frame_->Action(id)->isEnabled(), settings) << id;
        return { on(ID_RECORD), on(ID_PLAY), on(ID_PAUSE), on(ID_STOP), settings };
    }

    void click(UINT command) const
    {
        QToolButton* button = frame_->ToolButton(command);
        ASSERT_TRUE(button->isEnabled()) << command;
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->width() / 2, 10));
    }

    // Loads `path` and waits until its name and duration are shown.
    void open(const fs::path& path) const
    {
        ASSERT_TRUE(frame_->OpenFile(QString::fromStdString(path.string())));
        ASSERT_TRUE(waitUntil([&] { return fileBar().FileName()->toolTip() == QString::fromStdString(path.string()); }, 10'000));
    }

    // Drags over the view from x `from` to x `to` (client pixels) at the band's middle.
    void drag(int from, int to, int y = 60) const
    {
        QTest::mousePress(viewport(), Qt::LeftButton, {}, QPoint(from, y));
        QTest::mouseMove(viewport(), QPoint((from + to) / 2, y));
        QTest::mouseMove(viewport(), QPoint(to, y));
        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, QPoint(to, y));
        QCoreApplication::processEvents();
    }

    QString selectionText() const { return frame_->Bars().SelectionBar().Selection()->text(); }
    QString status() const { return fileBar().Status()->text(); }

    FrameHome home_;
    MessageBoxAnswerer answerer_;
    std::unique_ptr<CMainFrame> frame_;
};

bool anyBlack(const QImage& image, int x, int fromRow, int toRow)
{
    for (int y = fromRow; y <= toRow; ++y)
        if (image.pixel(x, y) == qRgb(0, 0, 0))
            return true;
    return false;
}

// Whether the line reaches rows fromRow ... toRow within columns x ... x + 6.
bool reaches(const QImage& image, int x, int fromRow, int toRow)
{
    for (int column = x; column < x + 7; ++column)
        if (anyBlack(image, column, fromRow, toRow))
            return true;
    return false;
}

TEST_F(MainFrameTest, WindowTitleSizeMenusAndShortcuts)
{
    EXPECT_EQ(frame_->windowTitle(), QStringLiteral("Dravik Audio Recorder"));
    EXPECT_EQ(frame_->minimumSize(), QSize(520, 408));
    EXPECT_EQ(frame_->maximumSize(), QSize(520, 408));
    EXPECT_FALSE(frame_->windowFlags() & Qt::WindowMaximizeButtonHint);

    struct Command {
        UINT id;
        const char* text;
        const char* tip;
        QKeySequence shortcut;
    };
    for (const Command& c : { Command { ID_RECORD, "Record", "Record audio", QKeySequence(Qt::CTRL | Qt::Key_R) },
             Command { ID_PLAY, "Play", "Play audio file", QKeySequence(Qt::CTRL | Qt::Key_P) },
             Command { ID_PAUSE, "Pause", "Pause playing/recording", QKeySequence(Qt::Key_Pause) },
             Command { ID_STOP, "Stop", "Stop playing/recording", QKeySequence(Qt::CTRL | Qt::Key_Period) },
             Command { ID_FILE_OPEN, "&Open File", "Open an audio file", QKeySequence(QKeySequence::Open) } }) {
        QAction* action = frame_->Action(c.id);
        EXPECT_EQ(action->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(action->shortcut(), c.shortcut) << c.text;
        EXPECT_EQ(action->toolTip(),
            QStringLiteral("%1 (%2)").arg(QString::fromLatin1(c.tip), c.shortcut.toString(QKeySequence::NativeText)));
    }
    EXPECT_EQ(frame_->ToolButton(ID_SETTINGS)->text(), QStringLiteral("Settings"));
    EXPECT_EQ(frame_->ToolButton(ID_HELP_LAUNCH)->text(), QStringLiteral("Help"));
    for (UINT id : { ID_RECORD, ID_PLAY, ID_PAUSE, ID_STOP, ID_SETTINGS, ID_HELP_LAUNCH }) {
        EXPECT_GE(frame_->ToolButton(id)->width(), 76) << id;
        EXPECT_FALSE(frame_->Action(id)->icon().isNull()) << id;
    }

    // The Settings button's body does nothing; its menu holds the three dialogs.
    QStringList entries;
    for (QAction* entry : frame_->SettingsMenu()->actions())
        entries << entry->text();
    EXPECT_EQ(entries, QStringList({ "Audio &Formats", "Audio &Hardware", "&General" }));
    EXPECT_EQ(frame_->ToolButton(ID_SETTINGS)->menu(), frame_->SettingsMenu());
    EXPECT_EQ(frame_->ToolButton(ID_SETTINGS)->popupMode(), QToolButton::MenuButtonPopup);
    click(ID_SETTINGS);
    QTest::qWait(50);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Pausing holds the recording's time (the stopwatch stops with it) and
// Record resumes it from there; Stop shows the stop in the view.
TEST_F(MainFrameTest, PausedRecordingHoldsItsTime)
{
    click(ID_RECORD);
    ASSERT_TRUE(waitUntil([&] { return view().picture().recorderText.startsWith("Recording : 00:00:1."); }, 3000))
        << view().picture().recorderText.toStdString();
    click(ID_PAUSE);
    EXPECT_EQ(flags(), (Flags { true, false, false, true, false }));
    ASSERT_TRUE(waitUntil([&] { return view().picture().recorderText.startsWith("Recorder Paused : "); }, 1500));
    const QString held = view().picture().recorderText;
    QTest::qWait(2100);
    EXPECT_EQ(view().picture().recorderText, held); // the time does not run on while paused

    click(ID_RECORD); // resumes the same recording
    EXPECT_EQ(flags(), (Flags { false, false, true, true, false }));
    ASSERT_TRUE(waitUntil([&] { return view().picture().recorderText.startsWith("Recording : 00:00:2."); }, 3000))
        << view().picture().recorderText.toStdString();
    click(ID_STOP);
    EXPECT_EQ(flags(), (Flags { true, false, false, false, true }));
    ASSERT_TRUE(waitUntil([&] { return view().picture().playerText == QStringLiteral("Player: Ready\nRecorder: Ready"); }, 3000));
    ASSERT_TRUE(waitUntil([&] { return fileBar().FileName()->text().endsWith("take.wav"); }, 15'000));
}

// A two-second recording made with the toolbar becomes the next numbered file
// beside the user's own and its waveform is drawn; then it plays, pauses and
// plays to its end.
TEST_F(MainFrameTest, ToolbarRecordingBecomesTheNextNumberedFileAndPlays)
{
    ScratchHome::writeFile(home_.recordings() / "take.wav", "the user's own take");
    EXPECT_EQ(flags(), (Flags { true, false, false, false, true }));
    EXPECT_TRUE(frame_->Meter().isVisible());
    EXPECT_EQ(frame_->Meter().source(), kSineSource);

    click(ID_RECORD);
    EXPECT_EQ(flags(), (Flags { false, false, true, true, false }));
    EXPECT_TRUE(waitUntil([&] { return !frame_->Bars().SelectionBar().Volume()->isEnabled(); }, 1000));
    ASSERT_TRUE(waitUntil([&] { return view().picture().recorderText.startsWith("Recording : 00:00:2."); }, 4000))
        << view().picture().recorderText.toStdString();
    EXPECT_EQ(status(), QStringLiteral("Recording WAV audio"));

    click(ID_STOP);
    const fs::path recording = home_.recordings() / "take001.wav";
    ASSERT_TRUE(waitUntil([&] { return fileBar().FileName()->text().endsWith("take001.wav"); }, 15'000))
        << fileBar().FileName()->text().toStdString();
    EXPECT_TRUE(fs::exists(recording));
    EXPECT_EQ(ScratchHome::readFile(home_.recordings() / "take.wav"), "the user's own take");
    EXPECT_EQ(fileBar().FileName()->toolTip(), QString::fromStdString(recording.string()));
    EXPECT_GT(document().duration(), 1.7);
    EXPECT_LT(document().duration(), 3.0);
    EXPECT_EQ(fileBar().Duration()->text(), durationText(document().duration()));
    EXPECT_EQ(flags(), (Flags { true, true, false, false, true }));
    EXPECT_TRUE(frame_->Bars().SelectionBar().Volume()->isEnabled());

    // The sine's waveform fills the band across the whole recording.
    const ViewPicture& picture = view().picture();
    EXPECT_TRUE(picture.waveformShown);
    EXPECT_EQ(picture.totalWidth,
        static_cast<int>(document().duration() * picture.clientWidth / std::ceil(document().duration())));
    const QImage image = viewport()->grab().toImage();
    for (int x : { picture.totalWidth / 4, picture.totalWidth / 2, 3 * picture.totalWidth / 4 }) {
        EXPECT_TRUE(reaches(image, x, 20, 30)) << x;
        EXPECT_TRUE(reaches(image, x, 90, 100)) << x;
    }

    click(ID_PLAY);
    EXPECT_EQ(flags(), (Flags { false, false, true, true, true }));
    EXPECT_TRUE(waitUntil([&] { return !frame_->Meter().isVisible(); }, 1000));
    ASSERT_TRUE(waitUntil([&] { return view().picture().markerX > 0; }, 2000));
    EXPECT_TRUE(view().picture().playerText.startsWith("Playing : 00:00:")) << view().picture().playerText.toStdString();

    click(ID_PAUSE);
    EXPECT_EQ(flags(), (Flags { false, true, false, true, true }));
    ASSERT_TRUE(waitUntil([&] { return view().picture().playerText.startsWith("Player Paused : 00:00:"); }, 1000));

    QTest::keyClick(frame_.get(), Qt::Key_Space); // plays on from the pause, to the end
    EXPECT_EQ(flags(), (Flags { false, false, true, true, true }));
    ASSERT_TRUE(waitUntil(
        [&] { return view().picture().playerText == QStringLiteral("Player Stopped: 00:00:00\nRecorder: Ready"); },
        5000));
    EXPECT_EQ(flags(), (Flags { true, true, false, false, true }));
    EXPECT_TRUE(frame_->Meter().isVisible());
}

// The drag gives the selection as fractions of the waveform's width, in
// order, never beyond the file; the bar shows its length; the highlight
// covers exactly its columns; a click on the boxes clears it.
TEST_F(MainFrameTest, SelectionByMouseDrag)
{
    const fs::path file = home_.home.tmp() / "tone.wav";
    writeToneThenSilence(file, 5.0, 5.0);
    open(file);
    EXPECT_EQ(fileBar().Duration()->text(), QStringLiteral("00:10"));
    const ViewPicture& picture = view().picture();
    const int width = picture.clientWidth;
    ASSERT_EQ(picture.totalWidth, width); // 10 seconds fill one window width
    const double duration = document().duration();
    ASSERT_NEAR(duration, 10.0, 0.05);

    // The loud half reaches both edges of the band, the silent half is the
    // centre line.
    const QImage waveform = viewport()->grab().toImage();
    for (int x = width / 20; x < width * 9 / 20; x += 7) {
        EXPECT_TRUE(reaches(waveform, x, 20, 22)) << x;
        EXPECT_TRUE(reaches(waveform, x, 98, 100)) << x;
    }
    for (int x = width * 11 / 20; x < width - 2; x += 7) {
        EXPECT_EQ(waveform.pixel(x, 60), qRgb(0, 0, 0)) << x;
        EXPECT_FALSE(anyBlack(waveform, x, 20, 59)) << x;
        EXPECT_FALSE(anyBlack(waveform, x, 61, 100)) << x;
    }

    struct Case {
        const char* name;
        int from, to;
        double start, end; // fractions of the file
    };
    for (const Case& c : { Case { "forward", 100, 300, 100.0 / width, 300.0 / width },
             Case { "backward", 300, 100, 100.0 / width, 300.0 / width },
             Case { "past the end", 200, width + 40, 200.0 / width, 1.0 },
             Case { "past the start", 200, -30, 0.0, 200.0 / width } }) {
        drag(c.from, c.to);
        EXPECT_NEAR(document().selectionStart(), c.start * duration, 1e-9) << c.name;
        EXPECT_NEAR(document().selectionEnd(), c.end * duration, 1e-9) << c.name;
        EXPECT_NEAR(document().selectionLength(), (c.end - c.start) * duration, 1e-9) << c.name;
        QTest::qWait(20);
        EXPECT_EQ(selectionText(), QStringLiteral("Selection: ") + durationText((c.end - c.start) * duration))
            << c.name;
    }

    // Over the silent half the highlight shows exactly on its columns.
    const int left = width * 6 / 10;
    const int right = width * 8 / 10;
    drag(right, left);
    const QImage selected = viewport()->grab().toImage();
    const QRgb background = view_colours::kBackground;
    EXPECT_EQ(selected.pixel(left - 1, 30), background);
    EXPECT_NE(selected.pixel(left, 30), background);
    EXPECT_NE(selected.pixel(right - 1, 30), background);
    EXPECT_EQ(selected.pixel(right, 30), background);
    EXPECT_NE(selected.pixel(left, 20), background);
    EXPECT_EQ(selected.pixel(left, 19), background);

    // A click on the boxes clears the selection and starts none.
    drag(150, 250, 130);
    EXPECT_EQ(document().selectionLength(), 0.0);
    QTest::qWait(20);
    EXPECT_EQ(selectionText(), QStringLiteral("Selection: 00:00"));
    EXPECT_EQ(viewport()->grab().toImage().pixel((left + right) / 2, 30), background);
}

// A file longer than 30 seconds scrolls: 30 seconds per window width, a drag
// held at the right edge scrolls on, the playing position turns the page,
// and a stop returns to just before the selection.
TEST_F(MainFrameTest, LongFileScrollsWithTheDragAndThePlayingPosition)
{
    const fs::path file = home_.home.tmp() / "long.wav";
    writeToneThenSilence(file, 95.0, 0.0);
    open(file);
    const ViewPicture& picture = view().picture();
    const int width = picture.clientWidth;
    EXPECT_EQ(picture.totalWidth, static_cast<int>(document().duration() * width / 30));
    EXPECT_EQ(picture.totalWidth, 95 * width / 30);
    QScrollBar* scroll = view().horizontalScrollBar();
    EXPECT_EQ(scroll->value(), 0);
    EXPECT_EQ(scroll->maximum(), picture.totalWidth - width);

    frame_->activateWindow();
    view().setFocus();
    ASSERT_TRUE(waitUntil([] { return QApplication::focusWidget() != nullptr; }, 2000));
    QTest::mousePress(viewport(), Qt::LeftButton, {}, QPoint(100, 60));
    QTest::mouseMove(viewport(), QPoint(width - 4, 60));
    QTest::qWait(300);
    EXPECT_EQ(scroll->value(), 0); // not before 400 ms
    ASSERT_TRUE(waitUntil([&] { return scroll->value() > 0; }, 1000));
    const int first = scroll->value();
    ASSERT_TRUE(waitUntil([&] { return scroll->value() > first; }, 500)); // then every 50 ms
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, QPoint(width - 4, 60));
    QTest::qWait(200);
    const int released = scroll->value();
    QTest::qWait(300);
    EXPECT_EQ(scroll->value(), released);
    EXPECT_GT(document().selectionLength(), 0.0);

    // While the file plays the marker moves on.
    click(ID_PLAY);
    ASSERT_TRUE(waitUntil([&] { return picture.markerX > 0; }, 3000));
    const int early = picture.markerX;
    ASSERT_TRUE(waitUntil([&] { return picture.markerX > early; }, 2000));
    EXPECT_TRUE(picture.playerText.startsWith("Playing : 00:00:")) << picture.playerText.toStdString();
    click(ID_STOP);
    ASSERT_TRUE(waitUntil([&] { return picture.playerState == ViewPicture::PlayerStopped; }, 2000));

    // The marker within 10 pixels of the right edge turns one page on.
    scroll->setValue(0);
    const double perPixel = document().duration() / picture.totalWidth;
    view().OnPlaybackStarted((width - 20) * perPixel);
    EXPECT_EQ(scroll->value(), 0);
    view().OnPlaybackStarted((width - 5) * perPixel);
    EXPECT_EQ(scroll->value(), width);
    view().OnPlaybackStopped();
    EXPECT_EQ(scroll->value(), std::min(picture.selAnchorX, picture.selEndX) - 10);
}

// Reading a file blinks the status line every 300 ms until it is loaded; a
// file that cannot be read ends the blink with "Couldn't load the file.".
TEST_F(MainFrameTest, LoadingBlinksUntilTheFileIsShown)
{
    PostMessage(frame_->Handle(), UM_READING_STARTED, 0, 0);
    QStringList seen;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1400) {
        QTest::qWait(25);
        if (seen.isEmpty() || seen.back() != status())
            seen << status();
    }
    const QString reading = QStringLiteral("Reading audio file. Please wait ...");
    EXPECT_GE(seen.count(reading), 2) << seen.join('|').toStdString();
    EXPECT_GE(seen.count(QString()), 2) << seen.join('|').toStdString();

    const fs::path file = home_.home.tmp() / "short.wav";
    writeToneThenSilence(file, 1.0, 0.5);
    open(file);
    EXPECT_EQ(status(), QString());
    QTest::qWait(700);
    EXPECT_EQ(status(), QString());

    const fs::path broken = home_.home.tmp() / "broken.wav";
    ScratchHome::writeFile(broken, "RIFF this is not audio at all");
    frame_->OpenFile(QString::fromStdString(broken.string()));
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("Couldn't load the file."); }, 10'000));
    ASSERT_EQ(answerer_.texts.size(), 1u);
    EXPECT_TRUE(answerer_.texts.front().startsWith("Couldn't process music file")); // the document's message
    answerer_.texts.clear();
    QTest::qWait(700);
    EXPECT_EQ(status(), QStringLiteral("Couldn't load the file."));
}

// The keyboard records and stops; while recording, nothing that would
// rebuild the recording graph (settings, opening a file) is offered.
TEST_F(MainFrameTest, KeyboardRecordsAndStops)
{
    QTest::keyClick(frame_.get(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(flags(), (Flags { false, false, true, true, false }));
    EXPECT_FALSE(frame_->OpenFile(QStringLiteral("/nonexistent.wav")));
    QTest::qWait(1200);
    QTest::keyClick(frame_.get(), Qt::Key_Period, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return fileBar().FileName()->text().endsWith("take.wav"); }, 15'000));
    EXPECT_EQ(flags(), (Flags { true, true, false, false, true }));
}

TEST_F(MainFrameTest, DroppedFileIsOpened)
{
    const fs::path file = home_.home.tmp() / "dropped.wav";
    writeToneThenSilence(file, 1.0, 1.0);
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(QString::fromStdString(file.string())) });
    const QPoint centre = frame_->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(frame_.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(frame_.get(), &drop);
    ASSERT_TRUE(waitUntil([&] { return fileBar().FileName()->text().endsWith("dropped.wav"); }, 10'000));
    EXPECT_EQ(fileBar().Duration()->text(), QStringLiteral("00:02"));
    EXPECT_TRUE(view().picture().waveformShown);
}

} // namespace
