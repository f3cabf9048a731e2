// The "General Options" dialog: what each page shows from the store, that OK
// writes exactly the values of the pages that were shown and Cancel nothing,
// and that the tool-tip choice is stored and announced as soon as its page
// is left.
#include "ui/GeneralDlg.h"

#include "app/Messages.h"
#include "settings/SettingsStore.h"
#include "tests/support/DialogDriver.h"
#include "tests/support/ScratchHome.h"
#include "tests/support/StoredSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <deque>
#include <tuple>

namespace {

using kestra::test::changedSettings;
using kestra::test::ScratchHome;
using kestra::test::storedDword;
using kestra::test::StoredSettings;
using kestra::test::storedSettings;
using kestra::test::storedText;

// A main window as the engine sees it: the messages posted to it, in order.
class MessageQueue final : public MessageTarget {
public:
    // Each message is recorded in order and reported as posted, so the dialog never sees a failed
    // post.
    bool Post(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        messages.emplace_back(message, wParam, lParam);
        return true;
    }
    std::deque<std::tuple<UINT, WPARAM, LPARAM>> messages;
};

// The fixture pairs gtest with the dialog driver, whose `dialog` and `control<T>(name)` the tests
// use. Each test gets its own scratch home, so stored settings start from nothing.
class GeneralDlgTest : public ::testing::Test, public kestra::test::DialogDriver<CGeneralDlg> {
protected:
    // The message queue stands in for the main window, so anything the dialog posts lands in
    // mainWindow.messages.
    void open() { DialogDriver::open(&mainWindow, nullptr); }
    // Builds the default template under the scratch home's Music folder with the given extension.
    std::string musicTemplate(const char* extension) const
    {
        return (home.home() / "Music" / "Dravik Audio" / "dravikaudio").string() + extension;
    }

    ScratchHome home;
    MessageQueue mainWindow;
};

// With nothing stored yet, OK writes only the first page's values: the template and the numbered
// behaviour as Overwrite 0. Nothing is posted, because the tool-tip choice did not change.
TEST_F(GeneralDlgTest, FirstUseOkWritesTheTemplateAndOverwritingOnly)
{
    open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("General Options"));
    EXPECT_EQ(dialog->sheet()->tabText(0), QStringLiteral("Manage Filenames"));
    EXPECT_EQ(dialog->sheet()->tabText(1), QStringLiteral("Audio Options"));
    EXPECT_EQ(dialog->sheet()->tabText(2), QStringLiteral("Miscellaneous"));
    // The default template, with the default format's extension.
    EXPECT_EQ(control<QLabel>("templateDisplay")->toolTip().toStdString(), musicTemplate(".wma"));
    EXPECT_TRUE(control<QRadioButton>("numbered")->isChecked());

    const StoredSettings before = storedSettings();
    dialog->accept();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // The expected map is built with the type changedSettings returns, so key and value types
    // always match.
    EXPECT_EQ(changedSettings(before, storedSettings()),
        (decltype(changedSettings({}, {})) {
            { SettingsValue::AudioFilename, storedText(musicTemplate(".wma")) },
            { SettingsValue::Overwrite, storedDword(0) },
        }));
    EXPECT_TRUE(mainWindow.messages.empty());
}

TEST_F(GeneralDlgTest, StoredTemplatesShowWithTheFormatsExtension)
{
    const std::string folder = home.home().string();
    struct Case {
        std::string stored;
        FormatCode format;
        std::string shown;
    };
    // The format's extension replaces whatever extension is stored, even one no format has. It is
    // added when there is none. A dot in a folder name does not count as an extension, so
    // "x.wav/take" becomes "x.wav/take.wma".
    const Case cases[] = {
        { folder + "/take.flac", FormatCode::Mp3, folder + "/take.mp3" }, // an extension no format has
        { folder + "/take.wav", FormatCode::Ogg, folder + "/take.ogg" },
        { folder + "/take", FormatCode::Wav, folder + "/take.wav" }, // none: the format's is added
        { folder + "/x.wav/take", FormatCode::Wma, folder + "/x.wav/take.wma" },
        { folder + "/take.mp3", FormatCode::Mp3, folder + "/take.mp3" },
    };
    for (const Case& c : cases) {
        SettingsStore store;
        store.writeAudioFilename(c.stored);
        store.writeFormat(c.format);
        // Overwrite is stored as true each time. The page then shows it, and OK rewrites the same
        // value, so it never appears among the changes.
        store.writeOverwrite(true);
        open();
        EXPECT_EQ(control<QLabel>("templateDisplay")->toolTip().toStdString(), c.shown) << c.stored;
        // The stored behaviour shows, so OK keeps it.
        EXPECT_TRUE(control<QRadioButton>("overwrite")->isChecked());
        const StoredSettings before = storedSettings();
        dialog->accept();
        auto changed = changedSettings(before, storedSettings());
        // When the shown template equals the stored one, OK leaves the store untouched; otherwise
        // only the adjusted filename is written.
        if (c.shown == c.stored)
            EXPECT_TRUE(changed.empty()) << c.stored;
        else
            EXPECT_EQ(changed, (decltype(changed) { { SettingsValue::AudioFilename, storedText(c.shown) } }));
    }
}

// Change opens a modal file dialog. The zero-delay timer runs inside that dialog's event loop,
// reads its title and overwrite option, then picks a file and accepts.
TEST_F(GeneralDlgTest, ChangeAsksBeforeOverwritingOnlyForNumberedFiles)
{
    const std::string chosen = (home.home() / "new take.wav").string();
    for (const bool overwrite : { false, true }) {
        SettingsStore().writeOverwrite(overwrite);
        open();
        bool confirms = false;
        QString title;
        QTimer::singleShot(0, [&] {
            auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // A failing ASSERT here returns only from the lambda, not from the test.
            ASSERT_NE(files, nullptr);
            title = files->windowTitle();
            confirms = !files->testOption(QFileDialog::DontConfirmOverwrite);
            files->selectFile(QString::fromStdString(chosen));
            QMetaObject::invokeMethod(files, "accept");
        });
        control<QPushButton>("change")->click();
        EXPECT_EQ(title, QStringLiteral("Choose the destination file"));
        // Overwrite confirmation is asked only when files are numbered, that is when overwrite is
        // off.
        EXPECT_EQ(confirms, !overwrite);
        EXPECT_EQ(control<QLabel>("templateDisplay")->toolTip().toStdString(), chosen);

        // Nothing is stored before OK.
        const StoredSettings before = storedSettings();
        // The chosen path shows at once, but Cancel leaves the store as it was.
        dialog->reject();
        EXPECT_EQ(storedSettings(), before);
    }
    open();
    QTimer::singleShot(0, [&] {
        auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(files, nullptr);
        files->selectFile(QString::fromStdString(chosen));
        QMetaObject::invokeMethod(files, "accept");
    });
    control<QPushButton>("change")->click();
    dialog->accept();
    std::string stored;
    SettingsStore().readAudioFilename(stored);
    // The stored format is still the default, whose extension is .wma as in the first test, so the
    // chosen ".wav" is stored as ".wma".
    EXPECT_EQ(stored, (home.home() / "new take.wma").string()); // the extension follows the format
}

TEST_F(GeneralDlgTest, PreviewSetsBitOneAndKeepsTheHardwarePagesBit)
{
    struct Case {
        DWORD stored;
        bool checked;
        DWORD written;
    };
    // The checkbox is the stored value's bit of value 2, and the bit of value 1 passes through. So
    // 1 checked gives 3, 3 unchecked gives 1, 0 checked gives 2 and 2 unchecked gives 0.
    for (const Case& c : { Case { 1, true, 3 }, Case { 3, false, 1 }, Case { 0, true, 2 }, Case { 2, false, 0 } }) {
        SettingsStore().writePreviewAudio(c.stored);
        open();
        // The Audio Options page is shown so that OK writes its values.
        dialog->sheet()->setCurrentIndex(1);
        auto* preview = control<QCheckBox>("preview");
        EXPECT_EQ(preview->isChecked(), (c.stored & 2) != 0);
        preview->setChecked(c.checked);
        const StoredSettings before = storedSettings();
        dialog->accept();
        auto changed = changedSettings(before, storedSettings());
        // The first page was shown on opening, so its filename and Overwrite writes are set aside.
        changed.erase(SettingsValue::AudioFilename);
        changed.erase(SettingsValue::Overwrite);
        if (c.written == c.stored)
            EXPECT_TRUE(changed.empty());
        else
            EXPECT_EQ(changed, (decltype(changed) { { SettingsValue::PreviewAudio, storedDword(c.written) } }));
    }
}

TEST_F(GeneralDlgTest, CancelWritesNothing)
{
    SettingsStore().ensureDefaults();
    open();
    control<QRadioButton>("overwrite")->click();
    dialog->sheet()->setCurrentIndex(1);
    control<QCheckBox>("preview")->setChecked(true);
    // The raw settings file is compared before and after Cancel, so even a rewrite of an unchanged
    // value would show.
    const std::string file = home.readRegistry();
    dialog->reject();
    EXPECT_EQ(home.readRegistry(), file);
    EXPECT_TRUE(mainWindow.messages.empty());
}

// Clicking the tool-tip box clears this page's tips at once. The choice is stored, and one
// UM_TOOLTIPS posted, only when the page is left, and Cancel does not undo it. The update choice
// waits for OK.
TEST_F(GeneralDlgTest, LeavingMiscellaneousStoresTheToolTipChoiceEvenWhenCancelled)
{
    SettingsStore().ensureDefaults();
    open();
    dialog->sheet()->setCurrentIndex(2);
    auto* show = control<QCheckBox>("showToolTips");
    auto* autoUpdate = control<QCheckBox>("autoUpdate");
    EXPECT_TRUE(show->isChecked());
    EXPECT_FALSE(autoUpdate->isChecked());
    EXPECT_FALSE(autoUpdate->toolTip().isEmpty());
    show->click();
    EXPECT_TRUE(autoUpdate->toolTip().isEmpty()); // at once on this page
    autoUpdate->setChecked(true);
    EXPECT_TRUE(mainWindow.messages.empty());

    dialog->sheet()->setCurrentIndex(0);
    ASSERT_EQ(mainWindow.messages.size(), 1u);
    EXPECT_EQ(std::get<0>(mainWindow.messages.front()), UM_TOOLTIPS);
    // The first page follows the new choice when shown again.
    EXPECT_TRUE(control<QPushButton>("change")->toolTip().isEmpty());
    dialog->reject();

    // Both start true, so a read that left them untouched would fail the checks below.
    bool stored = true;
    bool update = true;
    SettingsStore().readShowToolTips(stored);
    SettingsStore().readAutoUpdate(update);
    EXPECT_FALSE(stored);
    EXPECT_FALSE(update); // applied only by OK
}

TEST_F(GeneralDlgTest, OkOnMiscellaneousStoresBothChoices)
{
    SettingsStore().ensureDefaults();
    open();
    dialog->sheet()->setCurrentIndex(2);
    control<QCheckBox>("autoUpdate")->setChecked(true);
    control<QCheckBox>("showToolTips")->setChecked(false);
    const StoredSettings before = storedSettings();
    dialog->accept();
    auto changed = changedSettings(before, storedSettings());
    // The first page's filename write is set aside. On the Miscellaneous page, OK stores both
    // choices and posts one message for the tool-tip change.
    changed.erase(SettingsValue::AudioFilename);
    EXPECT_EQ(changed,
        (decltype(changed) {
            { SettingsValue::AutoUpdate, storedDword(1) },
            { SettingsValue::ShowToolTips, storedDword(0) },
        }));
    EXPECT_EQ(mainWindow.messages.size(), 1u);
}

} // namespace
