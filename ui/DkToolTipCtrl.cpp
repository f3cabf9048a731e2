/*
 * Keeps a hash from each registered control to its tip text and shows those tips itself. It
 * filters each control's events and answers tool-tip requests with wrapping rich text. It hides
 * any tip while it is switched off or when the text is empty. A control's destroyed signal removes
 * its entry from the hash.
 */
#include "ui/DkToolTipCtrl.h"

#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

namespace {

constexpr int kMaxTipWidth = 300;

// Rich text so that Qt wraps it, with the plain text's line breaks kept.
QString tipMarkup(const QString& text)
{
    return QStringLiteral("<div style=\"max-width:%1px\">%2</div>")
        .arg(kMaxTipWidth)
        .arg(text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
}

} // namespace

CDkToolTipCtrl::CDkToolTipCtrl(QObject* parent)
    : QObject(parent)
{
}

void CDkToolTipCtrl::AddTool(QWidget* control, const QString& text)
{
    if (!control)
        return;
    // The filter and the destroyed connection are made only at the first registration, so adding a
    // control again only replaces its text.
    if (!tools_.contains(control)) {
        control->installEventFilter(this);
        connect(control, &QObject::destroyed, this, [this](QObject* gone) { tools_.remove(gone); });
    }
    tools_.insert(control, text);
}

void CDkToolTipCtrl::UpdateTipText(QWidget* control, const QString& text)
{
    if (tools_.contains(control))
        tools_.insert(control, text);
}

void CDkToolTipCtrl::Activate(bool active)
{
    active_ = active;
    if (!active)
        QToolTip::hideText();
}

QString CDkToolTipCtrl::TipText(QWidget* control) const
{
    return tools_.value(control);
}

bool CDkToolTipCtrl::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ToolTip || !tools_.contains(watched))
        return QObject::eventFilter(watched, event);
    const QString text = tools_.value(watched);
    if (active_ && !text.isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(), tipMarkup(text), static_cast<QWidget*>(watched));
    } else {
        QToolTip::hideText();
        event->ignore();
    }
    // Returning true swallows every tool-tip event of a registered control, even a hidden one, so
    // the widget's own QWidget tool tip never appears.
    return true;
}
