// The system reference clock: the monotonic clock of the machine in 100 ns
// units. A graph uses it when none of its filters offers a clock. Advise
// requests are served by one timer thread, started on the first request.
#pragma once

#include "platform/dshow/Interfaces.h"

HRESULT CreateSystemClock(IReferenceClock** clock);

// The class registry's factory (CLSID_SystemClock).
HRESULT CreateSystemClockObject(IUnknown* outer, REFIID riid, void** object);
