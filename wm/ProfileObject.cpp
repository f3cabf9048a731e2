/*
 * Turns a CStream into an actual stream of a profile. addTo sets the codec's enumeration mode and
 * fetches the chosen format's configuration. It then copies the format's media type and bitrate
 * onto a new stream, sets the buffer window, the VBR property and the language name, numbers and
 * names the stream, and adds it. The helpers copy a media type into a block of its own and look up
 * a locale's language name.
 */
#include "wm/ProfileObject.h"

#include "platform/dshow/ClassRegistry.h"
#include "wm/CodecInfo.h"

#include <string>
#include <vector>

namespace kestra {

namespace {

// A copy of the media type of a stream configuration, in a block of its own.
HRESULT copyMediaType(IWMStreamConfig* config, std::vector<BYTE>* block)
{
    ComPtr<IWMMediaProps> props;
    RETURN_IF_FAILED(config->QueryInterface(IID_PPV_ARGS(props.GetAddressOf())));
    DWORD bytes = 0;
    RETURN_IF_FAILED(props->GetMediaType(nullptr, &bytes));
    // The block must hold at least a full WM_MEDIA_TYPE before it can be cast to one.
    if (bytes < sizeof(WM_MEDIA_TYPE))
        return E_UNEXPECTED;
    block->assign(bytes, 0);
    // The size from the first call is used to fill the block.
    return props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(block->data()), &bytes);
}

// The RFC 1766 name of locale from the language name service.
HRESULT languageName(LCID locale, std::wstring* name)
{
    ComPtr<IMultiLanguage> service;
    RETURN_IF_FAILED(CoCreateInstance(
        CLSID_CMultiLanguage, nullptr, CLSCTX_ALL, IID_PPV_ARGS(service.GetAddressOf())));
    BSTR text = nullptr;
    RETURN_IF_FAILED(service->GetRfc1766FromLcid(locale, &text));
    *name = text ? text : L"";
    // The string returned by the service is freed once it has been copied into name.
    SysFreeString(text);
    return S_OK;
}

} // namespace

CStream::CStream(DWORD codecIndex, int32_t formatIndex, bool vbr)
    : CProfileObject(WMMEDIATYPE_Audio)
    , codecIndex_(codecIndex)
    , packedFormat_(formatIndex + (vbr ? kVbrFormatOffset : 0))
    , language_(GetUserDefaultLCID())
{ }

HRESULT CStream::addTo(IWMProfile3* profile, IWMCodecInfo3* codecInfo, WORD number) const
{
    ComPtr<IWMStreamConfig> stream;
    RETURN_IF_FAILED(profile->CreateNewStream(streamType(), stream.GetAddressOf()));

    // Format indices count within the current enumeration mode. The mode must therefore be set
    // again before GetCodecFormat, or the index could select a format from the other mode.
    RETURN_IF_FAILED(setEnumerationMode(codecInfo, codecIndex_, vbr(), passes()));
    ComPtr<IWMStreamConfig> format;
    RETURN_IF_FAILED(codecInfo->GetCodecFormat(
        WMMEDIATYPE_Audio, codecIndex_, static_cast<DWORD>(formatIndex()), format.GetAddressOf()));
    std::vector<BYTE> mediaType;
    RETURN_IF_FAILED(copyMediaType(format.Get(), &mediaType));
    DWORD bitrate = 0;
    RETURN_IF_FAILED(format->GetBitrate(&bitrate));

    // The stream takes its bitrate from the codec format.
    RETURN_IF_FAILED(stream->SetBitrate(bitrate));
    RETURN_IF_FAILED(stream->SetBufferWindow(kBufferWindowMs));
    ComPtr<IWMMediaProps> props;
    RETURN_IF_FAILED(stream.As(&props));
    RETURN_IF_FAILED(props->SetMediaType(reinterpret_cast<const WM_MEDIA_TYPE*>(mediaType.data())));
    ComPtr<IWMPropertyVault> vault;
    RETURN_IF_FAILED(stream.As(&vault));
    const BOOL enabled = vbr() ? TRUE : FALSE;
    // The bitrate mode is also recorded on the stream itself, as a property.
    RETURN_IF_FAILED(vault->SetProperty(
        g_wszVBREnabled, WMT_TYPE_BOOL, reinterpret_cast<const BYTE*>(&enabled), sizeof enabled));
    std::wstring language;
    RETURN_IF_FAILED(languageName(language_, &language));
    ComPtr<IWMStreamConfig3> stream3;
    RETURN_IF_FAILED(stream.As(&stream3));
    RETURN_IF_FAILED(stream3->SetLanguage(language.c_str()));

    RETURN_IF_FAILED(stream->SetStreamNumber(number));
    // Example: stream number 1 is named "Audio1".
    RETURN_IF_FAILED(stream->SetStreamName((L"Audio" + std::to_wstring(number)).c_str()));
    // The stream is added only after every setting above has succeeded, so a failure adds no
    // partial stream.
    return profile->AddStream(stream.Get());
}

} // namespace kestra
