// Drives a settings dialog as a user would, on the offscreen platform: shows
// it (which loads its first page), finds its controls by name, picks list
// entries. The dialog is shown, not executed, so the test goes on while it is
// open and ends it with accept() (OK) or reject() (Cancel).
#pragma once

#include <QComboBox>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace kestra::test {

template <typename Dialog> class DialogDriver {
public:
    template <typename... Args> void open(Args&&... args)
    {
        dialog = std::make_unique<Dialog>(std::forward<Args>(args)...);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    template <typename T> T* control(const char* name) const
    {
        T* found = dialog->template findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QComboBox* list(const char* name) const { return control<QComboBox>(name); }
    // As the user picks an entry.
    static void choose(QComboBox* list, int index)
    {
        list->setCurrentIndex(index);
        emit list->activated(index);
    }

    std::unique_ptr<Dialog> dialog;
};

} // namespace kestra::test
