// CKestraView: the main window's view of the document. It shows, in a
// horizontally scrolling area, the current file's waveform as a line (30
// seconds per window width, a shorter file fills one width), the selection
// the user drags with the left button, the position marker while a file
// plays, and the player and recorder boxes with their state and elapsed time
// (see ViewPicture).
//
// The view polls nothing: the frame hands it the document's progress from its
// timers (OnPlaybackStarted ... OnRecordingStopped) and tells it when a new
// waveform is ready (OnNewWaveform); the view hands every selection change to
// the document (SetSelection) and posts UM_SELECTION to the main window.
//
// Dragging within 10 pixels of an edge scrolls that way after 400 ms, then
// every 50 ms, while the program has the keyboard focus.
//
// Threads: GUI thread only.
#pragma once

#include "platform/com/MessageTarget.h"
#include "ui/ViewPicture.h"

#include <QAbstractScrollArea>
#include <QTimer>

class CKestraDoc;

class CKestraView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // `mainWindow` receives UM_SELECTION. Both outlive the view.
    CKestraView(CKestraDoc& document, HWND mainWindow, QWidget* parent = nullptr);

    // The document's waveform has been read: shown from its start, no selection.
    void OnNewWaveform();

    void OnPlaybackStarted(double elapsed);
    void OnPlaybackPaused();
    void OnPlaybackStopped();
    void OnRecordingStarted(double elapsed);
    void OnRecordingPaused();
    void OnRecordingStopped();

    // What the view shows now (for the frame's tests and the about box's size).
    const ViewPicture& picture() const { return picture_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int scrollX() const;
    void scrollTo(int x);
    void updateScrollRange();
    void selectionChanged();
    void checkAutoScroll(int x);
    void autoScroll(QTimer& timer, int step);

    CKestraDoc& document_;
    HWND mainWindow_;
    ViewPicture picture_;
    bool selecting_ = false;
    QTimer scrollRightTimer_; // timer 4
    QTimer scrollLeftTimer_;  // timer 3
};
