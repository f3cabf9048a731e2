/*
 * Drives the SettingsPage hooks from tab changes, showing and closing the dialog. current_ records
 * the page last shown to the user, which can differ from currentIndex() while the sheet is hidden
 * or a page is being replaced. pageShown() is the one place that initialises and activates a page.
 * SettingsDialog routes OK to applyPages() and Cancel to cancelPages().
 */
#include "ui/SettingsSheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

SettingsSheet::SettingsSheet(QWidget* parent)
    : QTabWidget(parent)
{
    // Tab changes while hidden, such as the first addTab setting index 0, are ignored; showEvent
    // shows the page once the sheet appears.
    connect(this, &QTabWidget::currentChanged, this, [this](int index) {
        if (!isVisible())
            return; // shown by showEvent
        // Only a page other than the new one is left, so re-selecting the same index does not call
        // leave().
        if (SettingsPage* left = page(current_); left && current_ != index)
            left->leave();
        pageShown(index);
    });
}

int SettingsSheet::addPage(SettingsPage* page, const QString& title)
{
    return addTab(page, title);
}

void SettingsSheet::replacePage(int index, SettingsPage* page, const QString& title)
{
    // Signals are blocked below, so the current tab is recorded first and reselected by hand.
    const bool wasCurrent = currentIndex() == index;
    QWidget* old = widget(index);
    // The replaced page is neither left nor applied: its choices are dropped.
    if (current_ == index)
        current_ = -1;
    // Without the blocker, removing and inserting tabs would emit currentChanged and call leave()
    // or activate() on pages mid-swap.
    const QSignalBlocker blocker(this);
    removeTab(index);
    delete old;
    insertTab(index, page, title);
    if (wasCurrent)
        setCurrentIndex(index);
    // While hidden, current_ is -1 and differs from currentIndex(), so showEvent shows the new
    // page later.
    if (isVisible() && currentIndex() == index)
        pageShown(index);
}

SettingsPage* SettingsSheet::page(int index) const
{
    // Gives null for -1, for an out-of-range index (widget() returns null) and for a tab that is
    // not a SettingsPage.
    return index < 0 ? nullptr : qobject_cast<SettingsPage*>(widget(index));
}

void SettingsSheet::applyPages()
{
    // Leaving the current page first lets it commit its on-screen edits before every page applies.
    if (SettingsPage* current = page(current_))
        current->leave();
    for (int i = 0; i < count(); ++i) {
        if (SettingsPage* p = page(i); p && p->created_)
            p->apply();
    }
}

void SettingsSheet::cancelPages()
{
    for (int i = 0; i < count(); ++i) {
        if (SettingsPage* p = page(i); p && p->created_)
            p->cancel();
    }
}

void SettingsSheet::showEvent(QShowEvent* event)
{
    QTabWidget::showEvent(event);
    // Showing the sheet again with the same page still current does not activate that page a
    // second time.
    if (current_ != currentIndex())
        pageShown(currentIndex());
}

void SettingsSheet::pageShown(int index)
{
    current_ = index;
    // With no tabs, index is -1, so current_ becomes -1 and nothing is shown.
    SettingsPage* shown = page(index);
    if (!shown)
        return;
    if (!shown->created_) {
        // Set before initialise(), so a nested show of this page during initialise() does not
        // initialise it twice.
        shown->created_ = true;
        shown->initialise();
    }
    shown->activate();
}

SettingsDialog::SettingsDialog(const QString& caption, QWidget* parent)
    : QDialog(parent), sheet_(new SettingsSheet(this))
{
    setWindowTitle(caption);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Fixed labels replace the platform style's button texts.
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sheet_);
    layout->addWidget(buttons);
}

void SettingsDialog::accept()
{
    // Pages are applied before QDialog::accept(), so the store is written by the time exec()
    // returns Accepted.
    sheet_->applyPages();
    QDialog::accept();
}

void SettingsDialog::reject()
{
    // Runs for the Cancel button and also for the Escape key, since both reach reject().
    sheet_->cancelPages();
    QDialog::reject();
}
