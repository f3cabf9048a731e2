// The two information bars at the bottom of the main window and the rebar
// that holds them:
//   CCoolBar2 (bar 131): the current file's name (1008), its duration (1009)
//     and the status line (1007);
//   CCoolBar (bar 158): the selection's length (1011, "Selection: 0:00" at
//     first), a speaker icon (1064) and the playback volume slider (1000,
//     0 ... 100);
//   CDKRebar: the file bar at its left, 0.7 of its width, and 8 pixels to
//     its right the selection bar, 0.28 of its width.
// Each bar lays its controls out by fractions of its own size (LayoutBar)
// whenever it is resized, and has tool tips: the file name's is always shown
// and carries the file's path; the others follow SetToolTipsActive (the
// frame applies "Show ToolTips" with it).
//
// GUI thread only.
#pragma once

#include "ui/ToolTipGroup.h"

#include <QFrame>
#include <QWidget>

class QLabel;
class QSlider;

class CCoolBar2 : public QFrame {
    Q_OBJECT
public:
    explicit CCoolBar2(QWidget* parent = nullptr);

    QLabel* FileName() const { return fileName_; } // 1008
    QLabel* Duration() const { return duration_; } // 1009
    QLabel* Status() const { return status_; } // 1007
    // The file name field and its tip (the full path).
    void SetFileName(const QString& path);
    void SetToolTipsActive(bool active);
    const ToolTipGroup& Tips() const { return tips_; }
    // UM_BAR_LAYOUT.
    void LayoutBar();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* fileName_;
    QLabel* duration_;
    QLabel* status_;
    ToolTipGroup fileNameTips_; // never switched off
    ToolTipGroup tips_;
};

class CCoolBar : public QFrame {
    Q_OBJECT
public:
    explicit CCoolBar(QWidget* parent = nullptr);

    QLabel* Selection() const { return selection_; } // 1011
    QSlider* Volume() const { return volume_; } // 1000
    void SetToolTipsActive(bool active);
    const ToolTipGroup& Tips() const { return tips_; }
    void LayoutBar();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* selection_;
    QLabel* icon_;
    QSlider* volume_;
    ToolTipGroup tips_;
};

class CDKRebar : public QWidget {
    Q_OBJECT
public:
    explicit CDKRebar(QWidget* parent = nullptr);

    CCoolBar2& FileBar() const { return *fileBar_; }
    CCoolBar& SelectionBar() const { return *selectionBar_; }
    void LayoutBars();
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CCoolBar2* fileBar_;
    CCoolBar* selectionBar_;
};
