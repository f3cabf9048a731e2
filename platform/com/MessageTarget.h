// A window as the engine sees it: something that accepts posted messages
// (message, wParam, lParam) from any thread and handles them later on its own
// thread. The Qt side implements it by posting an event to a QObject on the GUI
// thread; tests implement it with a plain queue. Engine code holds window
// handles as HWND and never includes Qt.
#pragma once

#include "platform/com/Types.h"

class MessageTarget {
public:
    // May be called from any thread; must not block on the receiving thread.
    // Returns false when the message cannot be queued.
    virtual bool Post(UINT message, WPARAM wParam, LPARAM lParam) = 0;

protected:
    ~MessageTarget() = default;
};

using HWND = MessageTarget*;

inline constexpr UINT WM_USER = 0x0400;

inline BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return window && window->Post(message, wParam, lParam) ? TRUE : FALSE;
}
