/*
 * Paints a ViewPicture in a fixed order: background, one status box, the waveform line, the
 * selection and the position marker. In each paint exactly one box is drawn in the shared box
 * place: the recorder's when no waveform is shown or the recorder is recording or paused, and the
 * player's otherwise. paintView also writes the ready texts back into the picture when a state is
 * ready, so the picture carries the text the box shows. Positions are moved from waveform to
 * window coordinates by subtracting scrollX.
 */
#include "ui/ViewPicture.h"

#include <QFont>
#include <QPainter>
#include <QPen>

#include <algorithm>

namespace {

const QString kRecorderReady = QStringLiteral("Recorder: Ready");
const QString kPlayerReady = QStringLiteral("Player: Ready\nRecorder: Ready");

const QFont& boxFont()
{
    // The font is built once, on first use, and shared by every box.
    static const QFont font = [] {
        QFont f(QStringLiteral("Verdana"), 11, QFont::Bold);
        f.setStyleHint(QFont::SansSerif);
        return f;
    }();
    return font;
}

// One status box: the outline, then the text in black and, moved up and left
// by `lift`, in the text colour, which gives it a dark shadow.
void drawBox(QPainter& painter, int clientWidth, const QString& text, int inset, qreal lift)
{
    // The box spans x 10 to clientWidth−10 and y 108 to 164.
    const QRectF frame(10, ViewPicture::kBoxCentreY - ViewPicture::kBoxHalfHeight, clientWidth - 20,
        2 * ViewPicture::kBoxHalfHeight);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgba(view_colours::kBoxOutline), 2.5));
    painter.drawRect(frame);
    // The text area is inset from the outline: 10 px on each side leaves 36 px of the 56 px
    // height, and 2 px leaves 52 px.
    const QRectF textRect = frame.adjusted(inset, inset, -inset, -inset);
    painter.setFont(boxFont());
    painter.setPen(QColor::fromRgba(view_colours::kTextShadow));
    painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop, text);
    painter.setPen(QColor::fromRgba(view_colours::kText));
    painter.drawText(textRect.translated(-lift, -lift), Qt::AlignHCenter | Qt::AlignTop, text);
    // Antialiasing is switched off here, so the waveform line, selection and marker drawn later
    // are not antialiased.
    painter.setRenderHint(QPainter::Antialiasing, false);
}

} // namespace

int ViewPicture::selectionLeft() const
{
    // Both ends are held within 0…totalWidth: anchor 300, end −20 and totalWidth 250 give left 0
    // and right 250.
    return std::clamp(std::min(selAnchorX, selEndX), 0, totalWidth);
}

int ViewPicture::selectionRight() const
{
    return std::clamp(std::max(selAnchorX, selEndX), 0, totalWidth);
}

void paintView(QPainter& painter, ViewPicture& picture, std::span<const float> samples, int height)
{
    const int width = picture.clientWidth;
    painter.fillRect(0, 0, width, height, QColor::fromRgba(view_colours::kBackground));

    const bool recorderBusy = picture.recorderState == ViewPicture::Recording
        || picture.recorderState == ViewPicture::RecorderPaused;
    if (!picture.waveformShown || recorderBusy) {
        // Any other recorder state keeps the text the caller set.
        if (picture.recorderState == ViewPicture::RecorderReady)
            picture.recorderText = kRecorderReady;
        // Reached when no waveform is shown, or the recorder is recording or paused.
        drawBox(painter, width, picture.recorderText, 10, 0.6);
    }
    // Nothing else is drawn before the first waveform.
    if (!picture.waveformShown)
        return;

    drawWaveformLine(painter, samples, ViewPicture::kBand, picture.totalWidth, picture.scrollX, width);
    if (!recorderBusy) {
        if (picture.playerState == ViewPicture::PlayerReady)
            picture.playerText = kPlayerReady;
        const bool compact = picture.playerState == ViewPicture::PlayerStopped
            || picture.playerState == ViewPicture::PlayerReady;
        // Stopped and ready use the small inset, which leaves room for the two-line ready text.
        drawBox(painter, width, picture.playerText, compact ? 2 : 10, 0.8);
    }
    const int top = ViewPicture::kBand.centreY - ViewPicture::kBand.halfHeight;
    const int bottom = ViewPicture::kBand.centreY + ViewPicture::kBand.halfHeight;
    if (picture.hasSelection) {
        // Window columns: scrollX 400 with a selection from 450 to 600 fills x 50 to 200.
        const int left = picture.selectionLeft() - picture.scrollX;
        const int right = picture.selectionRight() - picture.scrollX;
        painter.fillRect(QRect(left, top, right - left, bottom - top),
            QColor::fromRgba(view_colours::kSelection));
    }
    // The marker appears only while playing or paused; at scrollX 400 and markerX 650 it is drawn
    // at x 250, 10 px wide across the band.
    if (picture.playerState == ViewPicture::Playing || picture.playerState == ViewPicture::PlayerPaused) {
        const int x = picture.markerX - picture.scrollX;
        painter.setPen(QPen(QColor::fromRgba(view_colours::kMarker), 10, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(x, bottom, x, top);
    }
}
