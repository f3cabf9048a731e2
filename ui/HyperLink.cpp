/*
 * Draws a label as an underlined link whose text colour follows its hover and visited state. A
 * left click released over it opens the address on the desktop. Each state change calls
 * applyColour(), which writes CurrentColour() into the palette's WindowText role.
 */
#include "ui/HyperLink.h"

#include "platform/net/WebAddress.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

CHyperLink::CHyperLink(const QString& text, const QString& url, QWidget* parent)
    : QLabel(parent)
    , url_(url.isEmpty() ? text : url)
    , hoverColour_(palette().color(QPalette::Highlight))
{
    setText(text.isEmpty() ? url_ : text);
    setTextFormat(Qt::PlainText);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    setCursor(Qt::PointingHandCursor);
    setToolTip(url_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); // as wide as its text
    applyColour();
}

void CHyperLink::SetColours(const QColor& link, const QColor& visited, const QColor& hover)
{
    linkColour_ = link;
    visitedColour_ = visited;
    hoverColour_ = hover;
    applyColour();
}

QColor CHyperLink::CurrentColour() const
{
    // Hover takes precedence over visited, and visited over the plain link colour.
    return hovering_ ? hoverColour_ : visited_ ? visitedColour_ : linkColour_;
}

void CHyperLink::applyColour()
{
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, CurrentColour());
    setPalette(colours);
}

void CHyperLink::enterEvent(QEnterEvent* event)
{
    hovering_ = true;
    applyColour();
    QLabel::enterEvent(event);
}

void CHyperLink::leaveEvent(QEvent* event)
{
    hovering_ = false;
    applyColour();
    QLabel::leaveEvent(event);
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* event)
{
    // A release outside the label cancels the click, as it does for a push button.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return QLabel::mouseReleaseEvent(event);
    const QByteArray address = url_.toUtf8();
    // The address must pass IsWebAddress before it reaches the desktop; only a successful open
    // marks the link visited.
    if (IsWebAddress(std::string_view(address.constData(), static_cast<std::size_t>(address.size())))
        && QDesktopServices::openUrl(QUrl(url_))) {
        visited_ = true;
        applyColour();
    } else {
        QApplication::beep();
    }
}
