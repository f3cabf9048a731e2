/*
 * Reads audio codec information through a profile manager's IWMCodecInfo3 interface. getCodecInfo
 * obtains that interface from whatever ProfileManagerSource is given. setEnumerationMode chooses
 * which set of formats the codec lists. The text getters share readText, which first asks for the
 * text's length and then fills a buffer of that size.
 */
#include "wm/CodecInfo.h"

#include "platform/dshow/filters/FileSystem.h"

namespace kestra {

namespace {

// Reads a wide text through a length-then-buffer call.
template <typename Call> HRESULT readText(Call call, std::string* text)
{
    DWORD length = 0;
    // The first call, with no buffer, only reports the length the text needs.
    RETURN_IF_FAILED(call(nullptr, &length));
    std::wstring wide(length, L'\0');
    if (length)
        RETURN_IF_FAILED(call(wide.data(), &length));
    // The buffer can end in NULs, so the text is cut at the first one; with no NUL the whole
    // buffer is kept.
    wide.resize(wide.find(L'\0') == std::wstring::npos ? wide.size() : wide.find(L'\0'));
    *text = NarrowPath(wide);
    return S_OK;
}

} // namespace

HRESULT getCodecInfo(const ProfileManagerSource& source, ComPtr<IWMCodecInfo3>* info)
{
    ComPtr<IWMProfileManager> manager;
    RETURN_IF_FAILED(source(manager.GetAddressOf()));
    // A source that succeeds but produces no manager is reported as E_UNEXPECTED.
    if (!manager)
        return E_UNEXPECTED;
    // This fails if the manager does not offer IWMCodecInfo3.
    return manager.As(info);
}

HRESULT setEnumerationMode(IWMCodecInfo3* info, DWORD codec, bool vbr, DWORD passes)
{
    const BOOL enabled = vbr ? TRUE : FALSE;
    HRESULT hr = info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, codec, g_wszVBREnabled, WMT_TYPE_BOOL,
        reinterpret_cast<const BYTE*>(&enabled), sizeof enabled);
    if (hr == NS_E_UNSUPPORTED_PROPERTY && !vbr)
        return S_OK;
    // In constant-bitrate mode the passes setting is never touched, and the result of the first
    // setting is returned. In variable-bitrate mode a failure of the first setting stops before
    // passes is set.
    if (FAILED(hr) || !vbr)
        return hr;
    return info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, codec, g_wszNumPasses, WMT_TYPE_DWORD,
        reinterpret_cast<const BYTE*>(&passes), sizeof passes);
}

HRESULT getCodecName(IWMCodecInfo3* info, DWORD codec, std::string* name)
{
    return readText(
        [&](WCHAR* text, DWORD* length) { return info->GetCodecName(WMMEDIATYPE_Audio, codec, text, length); },
        name);
}

HRESULT getFormatDescription(IWMCodecInfo3* info, DWORD codec, DWORD format, std::string* description)
{
    return readText(
        [&](WCHAR* text, DWORD* length) {
            // The null argument means no stream configuration is asked for, only its description.
            return info->GetCodecFormatDesc(WMMEDIATYPE_Audio, codec, format, nullptr, text, length);
        },
        description);
}

} // namespace kestra
