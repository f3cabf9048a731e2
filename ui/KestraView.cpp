/*
 * Draws the document's waveform, selection, play marker and status boxes in a horizontally
 * scrolling viewport, and turns left-button drags into document selections. All drawing state sits
 * in one ViewPicture, which the On... handlers and the mouse handlers update. paintEvent hands
 * that picture to paintView together with the samples and the current scroll offset. The picture's
 * totalWidth spans the whole file, and the scroll bar covers totalWidth minus the viewport width.
 */
#include "ui/KestraView.h"

#include "app/KestraDoc.h"
#include "app/Messages.h"
#include "ui/TimeText.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSecondsPerWindow = 30.0;
constexpr int kEdgeBand = 10; // auto-scroll band and marker look-ahead, pixels
constexpr int kAutoScrollDelayMs = 400;
constexpr int kAutoScrollRepeatMs = 50;

const QString kPlaying = QStringLiteral("Playing");
const QString kPlayerPaused = QStringLiteral("Player Paused");
const QString kRecording = QStringLiteral("Recording");
const QString kRecorderPaused = QStringLiteral("Recorder Paused");
const QString kPlayerStoppedText = QStringLiteral("Player Stopped: 00:00:00\nRecorder: Ready");
const QString kPlayerReadyText = QStringLiteral("Player: Ready\nRecorder: Ready");

} // namespace

CKestraView::CKestraView(CKestraDoc& document, HWND mainWindow, QWidget* parent)
    : QAbstractScrollArea(parent)
    , document_(document)
    , mainWindow_(mainWindow)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Every paint covers the whole area: nothing is erased first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setMouseTracking(false);
    connect(&scrollRightTimer_, &QTimer::timeout, this, [this] { autoScroll(scrollRightTimer_, +1); });
    connect(&scrollLeftTimer_, &QTimer::timeout, this, [this] { autoScroll(scrollLeftTimer_, -1); });
}

QSize CKestraView::sizeHint() const
{
    return { 500, 170 };
}

int CKestraView::scrollX() const
{
    return horizontalScrollBar()->value();
}

void CKestraView::scrollTo(int x)
{
    horizontalScrollBar()->setValue(x);
}

// E.g. totalWidth 1500 and clientWidth 500 give range 0..1000, a page step of 500 and a single
// step of 50; a file narrower than the view gives range 0..0.
void CKestraView::updateScrollRange()
{
    const int width = std::max(picture_.clientWidth, 0);
    horizontalScrollBar()->setRange(0, std::max(0, picture_.totalWidth - width));
    horizontalScrollBar()->setPageStep(std::max(1, width));
    horizontalScrollBar()->setSingleStep(std::max(1, width / 10));
}

void CKestraView::OnNewWaveform()
{
    const double duration = document_.duration();
    // A file of at most 30 s is rounded up to whole seconds and fills about one window. E.g. 12.4
    // s at clientWidth 500 gives 13 s and totalWidth trunc(6200/13) = 476. A 90 s file gives 1500
    // pixels, and an empty file gives 0.
    const double visibleSeconds = duration > kSecondsPerWindow ? kSecondsPerWindow : std::ceil(duration);
    picture_.totalWidth
        = visibleSeconds > 0 ? static_cast<int>(std::trunc(duration * picture_.clientWidth / visibleSeconds)) : 0;
    picture_.waveformShown = true;
    // The old selection and drag are dropped, since their pixel positions belong to the previous
    // file's width.
    picture_.selAnchorX = picture_.selEndX = -1;
    picture_.hasSelection = false;
    selecting_ = false;
    updateScrollRange();
    scrollTo(0);
    PostMessage(mainWindow_, UM_SELECTION, 0, 0);
    viewport()->update();
}

void CKestraView::OnPlaybackStarted(double elapsed)
{
    picture_.playerState = ViewPicture::Playing;
    picture_.recorderState = ViewPicture::RecorderIdle;
    picture_.playerText = elapsedText(kPlaying, elapsed);
    const double duration = document_.duration();
    if (duration > 0)
        picture_.markerX = static_cast<int>(std::trunc(picture_.totalWidth / duration * elapsed));
    const int left = scrollX();
    // When the marker comes within 10 pixels of the right edge, the view jumps a whole window so
    // the marker reappears near the left. setValue clamps the jump at the range's end.
    if (left + picture_.clientWidth < picture_.markerX + kEdgeBand)
        scrollTo(left + picture_.clientWidth); // one window on
    viewport()->update();
}

void CKestraView::OnPlaybackPaused()
{
    picture_.playerState = ViewPicture::PlayerPaused;
    // Only the state word is swapped, so the elapsed time last written stays in the text.
    picture_.playerText.replace(kPlaying, kPlayerPaused);
    viewport()->update();
}

void CKestraView::OnPlaybackStopped()
{
    picture_.playerState = ViewPicture::PlayerStopped;
    picture_.recorderState = ViewPicture::RecorderReady;
    picture_.playerText = kPlayerStoppedText;
    // Goes back to 10 pixels before the selection's left end, or to the start; the scroll bar
    // clamps a negative value to 0.
    scrollTo(picture_.hasSelection ? std::min(picture_.selAnchorX, picture_.selEndX) - kEdgeBand : 0);
    viewport()->update();
}

void CKestraView::OnRecordingStarted(double elapsed)
{
    picture_.recorderState = ViewPicture::Recording;
    picture_.recorderText = elapsedText(kRecording, elapsed);
    const double duration = document_.duration();
    if (duration > 0)
        picture_.markerX = static_cast<int>(std::trunc(elapsed * picture_.totalWidth / duration));
    viewport()->update();
}

void CKestraView::OnRecordingPaused()
{
    picture_.recorderState = ViewPicture::RecorderPaused;
    picture_.recorderText.replace(kRecording, kRecorderPaused);
    viewport()->update();
}

void CKestraView::OnRecordingStopped()
{
    picture_.playerState = ViewPicture::PlayerReady;
    picture_.recorderState = ViewPicture::RecorderReady;
    picture_.playerText = kPlayerReadyText;
    viewport()->update();
}

void CKestraView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    // The offset is copied into the picture at each paint, so paintView always draws from the
    // scroll bar's current position.
    picture_.scrollX = scrollX();
    paintView(painter, picture_, document_.samples(), viewport()->height());
}

void CKestraView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    const QSize size = viewport()->size();
    // A zero-sized viewport keeps the last clientWidth, so the scroll range is not rebuilt from a
    // width of 0.
    if (size.width() > 0 && size.height() > 0) {
        picture_.clientWidth = size.width();
        updateScrollRange();
    }
}

// Scrolling only repaints; the next paint reads the new offset from the scroll bar.
void CKestraView::scrollContentsBy(int, int)
{
    viewport()->update();
}

void CKestraView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    viewport()->update();
    const QPoint point = event->position().toPoint();
    const int top = ViewPicture::kBand.centreY - ViewPicture::kBand.halfHeight;
    const int bottom = ViewPicture::kBand.centreY + ViewPicture::kBand.halfHeight;
    // A press starts a drag only inside the waveform band's vertical extent, but any left press
    // clears the current selection.
    if (viewport()->rect().contains(point) && point.y() >= top && point.y() <= bottom) {
        picture_.selAnchorX = point.x() + scrollX();
        selecting_ = true;
    }
    picture_.hasSelection = false;
    document_.SetSelection(0.0, 0.0); // no selection: the length is 0
    PostMessage(mainWindow_, UM_SELECTION, 0, 0);
}

void CKestraView::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_)
        return;
    picture_.hasSelection = true;
    // The pointer is clamped to the viewport before the offset is added, so dragging past an edge
    // stops at the visible edge while the auto-scroll timers move the view.
    const int x = std::clamp(event->position().toPoint().x(), 0, viewport()->width()) + scrollX();
    picture_.selEndX = x;
    checkAutoScroll(x);
    selectionChanged();
}

void CKestraView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseReleaseEvent(event);
    selecting_ = false;
}

// The document takes the selection as fractions of the file, ordered, and
// never beyond the file: a drag that starts or ends past the waveform's end
// selects up to the end.
void CKestraView::selectionChanged()
{
    // With a zero width there is nothing to convert, so the document keeps the empty selection set
    // on the press.
    if (picture_.totalWidth > 0) {
        const double width = picture_.totalWidth;
        document_.SetSelection(picture_.selectionLeft() / width, picture_.selectionRight() / width);
    }
    viewport()->update();
    PostMessage(mainWindow_, UM_SELECTION, 0, 0);
}

void CKestraView::checkAutoScroll(int x)
{
    const int left = scrollX();
    // nearRight also needs x within the waveform, so no auto-scroll runs past the file's end.
    const bool nearRight = x >= left + viewport()->width() - kEdgeBand && x <= picture_.totalWidth;
    const bool nearLeft = x >= 0 && x <= left + kEdgeBand;
    for (auto [timer, near] : { std::pair { &scrollRightTimer_, nearRight }, std::pair { &scrollLeftTimer_, nearLeft } }) {
        if (!near)
            timer->stop();
        else if (!timer->isActive())
            timer->start(kAutoScrollDelayMs);
    }
}

// A tick of an auto-scroll timer: nothing while the program has no keyboard
// focus (the timer keeps ticking); else one line that way, and every 50 ms
// from now on while the drag lasts.
void CKestraView::autoScroll(QTimer& timer, int step)
{
    if (!QApplication::focusWidget())
        return;
    if (!selecting_) {
        timer.stop();
        return;
    }
    timer.setInterval(kAutoScrollRepeatMs);
    horizontalScrollBar()->triggerAction(step > 0 ? QAbstractSlider::SliderSingleStepAdd
                                                  : QAbstractSlider::SliderSingleStepSub);
}
