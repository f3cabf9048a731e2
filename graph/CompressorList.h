// CompressorList: the installed audio compressors by name, and the filter of
// one of them by name.
//
// Names are the display names ("Description", else "FriendlyName") as wide
// strings; a name matches only with the same letter case. Used on the
// user-interface thread only.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"

#include <string>
#include <vector>

// Compressors the recorder never offers for WAV recordings (they are known
// not to work with it): compared by name in lower case.
bool IsNeverOfferedCompressor(const std::wstring& name);

class CompressorList {
public:
    // Walks the audio compressor category: with an empty name (and no filter
    // wanted) lists the names; otherwise hands out the first compressor of
    // that name in *out and returns S_OK. S_FALSE for an empty category; after
    // a walk that found nothing, the last property-bag result (S_OK) with no
    // filter. Raises DeviceEnumerationError when the platform cannot
    // enumerate and std::logic_error when the compressor cannot be bound.
    HRESULT Enumerate(const std::wstring& name, IBaseFilter** out);
    HRESULT ListNames() { return Enumerate(std::wstring(), nullptr); }
    std::vector<std::wstring> Names() const { return names; }
    HRESULT Bind(const std::wstring& name, IBaseFilter** out) { return Enumerate(name, out); }

private:
    std::vector<std::wstring> names;
};
