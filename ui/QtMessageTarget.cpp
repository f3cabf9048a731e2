#include "ui/QtMessageTarget.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

// The one event type that carries posted messages.
QEvent::Type postedMessageType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

class PostedMessage : public QEvent {
public:
    PostedMessage(UINT message, WPARAM wParam, LPARAM lParam)
        : QEvent(postedMessageType()), message(message), wParam(wParam), lParam(lParam)
    {
    }
    const UINT message;
    const WPARAM wParam;
    const LPARAM lParam;
};

}  // namespace

QtMessageTarget::QtMessageTarget(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler))
{
    postedMessageType(); // registered on the GUI thread, before any poster asks
}

QtMessageTarget::~QtMessageTarget()
{
    // After this no Post queues anything; QObject's destructor then removes the
    // events already queued for this object.
    std::lock_guard lock(closeLock_);
    closed_ = true;
}

bool QtMessageTarget::Post(UINT message, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard lock(closeLock_);
    if (closed_)
        return false;
    QCoreApplication::postEvent(this, new PostedMessage(message, wParam, lParam));
    return true;
}

bool QtMessageTarget::event(QEvent* event)
{
    if (event->type() != postedMessageType())
        return QObject::event(event);
    const auto* posted = static_cast<const PostedMessage*>(event);
    if (handler_)
        handler_(posted->message, posted->wParam, posted->lParam);
    return true;
}
