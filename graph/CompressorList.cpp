/*
 * Walks the audio compressor category, either to list every display name or to bind the first
 * compressor with a given name. It also tells which names are never offered.
 */
#include "graph/CompressorList.h"

#include "graph/DeviceCategoryWalk.h"
#include "platform/dshow/MediaGuids.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <string_view>

HRESULT CompressorList::Enumerate(const std::wstring& name, IBaseFilter** out)
{
    names.clear();
    if (out)
        *out = nullptr;
    bool found = false;
    const HRESULT result = WalkDeviceCategory(
        CLSID_AudioCompressorCategory, [&](const std::wstring& displayName, IMoniker* moniker) {
            if (name.empty()) {
                names.push_back(displayName);
                return true;
            }
            if (!SameDeviceName(displayName, name))
                return true;
            // `out` may be null to test only whether the name exists; `found` is set either way.
            ComPtr<IBaseFilter> filter = BindDevice(moniker);
            if (out)
                filter.CopyTo(out);
            found = true;
            return false;
        });
    // A match gives S_OK whatever the walk returns; with no match, the walk's own result is
    // returned.
    return found ? S_OK : result;
}

bool IsNeverOfferedCompressor(const std::wstring& name)
{
    static const std::array<std::wstring_view, 8> excluded = {
        L"vorbis encoder",
        L"mobile voice",
        L"microsoft g.723.1",
        L"acelp.net",
        L"sharp g.726",
        L"windows media audio v1",
        L"windows media audio v2",
        L"iac2",
    };
    // The name is lowercased one character at a time and must equal an entry in full, so a name
    // that only contains an entry does not match.
    std::wstring lower = name;
    std::ranges::transform(lower, lower.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return std::ranges::find(excluded, lower) != excluded.end();
}
