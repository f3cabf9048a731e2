// PROVISIONAL until the engine's own definitions land: base integer types and the window handle.
#pragma once

#include <cstdint>

using UINT = uint32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using LONG = int32_t;
using CHAR = char;
using DWORD_PTR = uintptr_t;
using UINT_PTR = uintptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;

struct IMessageTarget {
    virtual void PostMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

protected:
    ~IMessageTarget() = default;
};
using HWND = IMessageTarget*;
