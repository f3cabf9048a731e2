// A snapshot enumerator over monikers (device categories, running objects).
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"

#include <vector>

// Hands out an enumerator over `monikers`, positioned at the first.
HRESULT CreateMonikerEnum(std::vector<ComPtr<IMoniker>> monikers, IEnumMoniker** enumerator);
