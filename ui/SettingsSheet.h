// SettingsSheet and SettingsPage: the tabbed pages of a settings dialog.
//
// A page reads the settings store when it is shown and writes it when the
// dialog is applied, nothing more. The sheet calls a page's hooks:
//   initialise()  once, when the page is first shown (its "window" exists
//                 from then on);
//   activate()    every time the page is shown, after initialise() the first
//                 time: load what the page shows from the store;
//   leave()       when another tab is chosen and before apply;
//   apply()       when the dialog's OK applies the sheet; only for pages that
//                 were ever shown, so a page the user never looked at writes
//                 nothing;
//   cancel()      when the dialog is cancelled, for pages that were shown.
// The defaults do nothing. Pages are applied in tab order. Used on the GUI
// thread.
//
// SettingsDialog (below) holds a sheet above its OK and Cancel buttons.
#pragma once

#include <QDialog>
#include <QTabWidget>
#include <QWidget>

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // Whether the page has been shown (and initialised).
    bool created() const { return created_; }

protected:
    virtual void initialise() { }
    virtual void activate() { }
    virtual void leave() { }
    virtual void apply() { }
    virtual void cancel() { }

private:
    friend class SettingsSheet;
    bool created_ = false;
};

class SettingsSheet : public QTabWidget {
    Q_OBJECT
public:
    explicit SettingsSheet(QWidget* parent = nullptr);

    // Adds a page; the first page added is shown (and initialised) when the sheet first shows.
    int addPage(SettingsPage* page, const QString& title);
    // Replaces the page at index (the old page is deleted) and shows the new one
    // when that index is the current tab.
    void replacePage(int index, SettingsPage* page, const QString& title);
    SettingsPage* page(int index) const;

    // The current page's leave step, then every created page's apply, in tab order.
    void applyPages();
    // Every created page's cancel step.
    void cancelPages();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void pageShown(int index);

    int current_ = -1;
};

// A settings dialog: the sheet above OK and Cancel. OK applies the sheet and
// closes with Accepted (the records are written by then); Cancel closes
// without applying anything.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(const QString& caption, QWidget* parent);

    SettingsSheet* sheet() const { return sheet_; }

    void accept() override;
    void reject() override;

private:
    SettingsSheet* sheet_;
};
