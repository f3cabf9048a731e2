// The Windows Media services of the platform, with their platform ids: the
// codec information (which audio codecs can encode, and each codec's formats
// per bitrate mode), profiles with their stream configurations, the ASF
// writer's configuration interface and the language name service.
//
// A profile describes the streams an ASF file is to hold. The recorder builds
// one with a single audio stream from a codec format it looked up in the
// codec information, and hands it to the ASF writer (IConfigAsfWriter).
//
// Strings cross these interfaces as wide text. Out-buffers follow one rule:
// a null buffer asks for the needed length (characters including the
// terminating zero, or bytes), a buffer that is too small gives
// ASF_E_BUFFERTOOSMALL with the needed length.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/MediaGuids.h"

// Major type of an audio stream (the engine's MEDIATYPE_Audio).
inline constexpr GUID WMMEDIATYPE_Audio = MEDIATYPE_Audio;

// The version a profile is created for.
enum WMT_VERSION : DWORD {
    WMT_VER_4_0 = 0x00040000,
    WMT_VER_7_0 = 0x00070000,
    WMT_VER_8_0 = 0x00080000,
    WMT_VER_9_0 = 0x00090000,
};

// The type of a property or enumeration setting's value.
enum WMT_ATTR_DATATYPE : DWORD {
    WMT_TYPE_DWORD = 0,
    WMT_TYPE_STRING = 1,
    WMT_TYPE_BINARY = 2,
    WMT_TYPE_BOOL = 3, // stored as a 4-byte BOOL
    WMT_TYPE_QWORD = 4,
    WMT_TYPE_WORD = 5,
    WMT_TYPE_GUID = 6,
};

// Media types in profiles have the engine's media type layout.
using WM_MEDIA_TYPE = AM_MEDIA_TYPE;

// Codec enumeration settings and stream properties.
inline constexpr const WCHAR* g_wszVBREnabled = L"_VBRENABLED";
inline constexpr const WCHAR* g_wszNumPasses = L"_PASSESUSED";

// Results of the Windows Media services.
inline constexpr HRESULT ASF_E_BUFFERTOOSMALL = MakeHResult(0xC00D07F0);
inline constexpr HRESULT NS_E_INVALID_REQUEST = MakeHResult(0xC00D002B);
// The codec has no such enumeration setting or value (a codec without
// variable bitrate asked for its variable-bitrate formats).
inline constexpr HRESULT NS_E_UNSUPPORTED_PROPERTY = MakeHResult(0xC00D0BCD);
inline constexpr HRESULT NS_E_INVALID_STREAM = MakeHResult(0xC00D0BBC);
inline constexpr HRESULT NS_E_NO_STREAM = MakeHResult(0xC00D002F);

struct IWMStreamConfig;
struct IWMProfile;

// How a stream is encoded: its kind, number, name, bitrate and buffer window.
struct IWMStreamConfig : IUnknown {
    virtual HRESULT GetStreamType(GUID* type) = 0;
    virtual HRESULT GetStreamNumber(WORD* number) = 0;
    virtual HRESULT SetStreamNumber(WORD number) = 0;
    virtual HRESULT GetStreamName(WCHAR* name, WORD* length) = 0;
    virtual HRESULT SetStreamName(const WCHAR* name) = 0;
    virtual HRESULT GetBitrate(DWORD* bitsPerSecond) = 0;
    virtual HRESULT SetBitrate(DWORD bitsPerSecond) = 0;
    virtual HRESULT GetBufferWindow(DWORD* milliseconds) = 0;
    virtual HRESULT SetBufferWindow(DWORD milliseconds) = 0;
};
KESTRA_DEFINE_IID(IWMStreamConfig, "96406bdc-2b2b-11d3-b36b-00c04f6108ff");

// Adds the stream's language (an RFC 1766 name such as "en-us").
struct IWMStreamConfig3 : IWMStreamConfig {
    virtual HRESULT GetLanguage(WCHAR* language, WORD* length) = 0;
    virtual HRESULT SetLanguage(const WCHAR* language) = 0;
};
KESTRA_DEFINE_IID(IWMStreamConfig3, "cb164104-3aa9-45a7-9ac9-4daee131d6e1");

// The media type a stream carries (for audio: a wave format block).
struct IWMMediaProps : IUnknown {
    virtual HRESULT GetType(GUID* type) = 0;
    // type null: *bytes receives the size of the whole copy (record and
    // format block, which follows the record and is pointed to by pbFormat).
    virtual HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* bytes) = 0;
    virtual HRESULT SetMediaType(const WM_MEDIA_TYPE* type) = 0;
};
KESTRA_DEFINE_IID(IWMMediaProps, "96406bce-2b2b-11d3-b36b-00c04f6108ff");

// Named values attached to a stream configuration ("_VBRENABLED", ...).
struct IWMPropertyVault : IUnknown {
    virtual HRESULT GetPropertyCount(DWORD* count) = 0;
    virtual HRESULT GetPropertyByName(
        const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* size) = 0;
    virtual HRESULT SetProperty(const WCHAR* name, WMT_ATTR_DATATYPE type, const BYTE* value, DWORD size) = 0;
};
KESTRA_DEFINE_IID(IWMPropertyVault, "72995a79-5090-42a4-9c8c-d9d0b6d34be5");

// A profile: a name, a description and its streams.
struct IWMProfile : IUnknown {
    virtual HRESULT GetVersion(WMT_VERSION* version) = 0;
    virtual HRESULT GetName(WCHAR* name, DWORD* length) = 0;
    virtual HRESULT SetName(const WCHAR* name) = 0;
    virtual HRESULT GetDescription(WCHAR* description, DWORD* length) = 0;
    virtual HRESULT SetDescription(const WCHAR* description) = 0;
    virtual HRESULT GetStreamCount(DWORD* count) = 0;
    // A copy of the stream at index (from 0); changing it changes nothing in
    // the profile until it is passed to ReconfigStream.
    virtual HRESULT GetStream(DWORD index, IWMStreamConfig** config) = 0;
    virtual HRESULT ReconfigStream(IWMStreamConfig* config) = 0;
    // A new stream of that major type, not yet part of the profile.
    virtual HRESULT CreateNewStream(REFGUID type, IWMStreamConfig** config) = 0;
    // Adds a copy of config; its stream number must be 1 ... 63 and unused.
    virtual HRESULT AddStream(IWMStreamConfig* config) = 0;
};
KESTRA_DEFINE_IID(IWMProfile, "96406bdb-2b2b-11d3-b36b-00c04f6108ff");

struct IWMProfile3 : IWMProfile {
    virtual HRESULT GetStorageFormat(GUID* format) = 0;
};
KESTRA_DEFINE_IID(IWMProfile3, "00ef96cc-a461-4546-8bcd-c9a28f0e06f5");

// The installed codecs of a major type and their formats. The formats a codec
// lists depend on its enumeration settings: "_VBRENABLED" (WMT_TYPE_BOOL)
// chooses constant or variable bitrate, "_PASSESUSED" (WMT_TYPE_DWORD) the
// number of encoding passes. A codec that cannot encode in variable bitrate
// refuses "_VBRENABLED" true with NS_E_UNSUPPORTED_PROPERTY.
struct IWMCodecInfo3 : IUnknown {
    virtual HRESULT GetCodecInfoCount(REFGUID type, DWORD* count) = 0;
    virtual HRESULT GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* count) = 0;
    // A new stream configuration that carries the format's media type and bitrate.
    virtual HRESULT GetCodecFormat(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config) = 0;
    virtual HRESULT GetCodecName(REFGUID type, DWORD codec, WCHAR* name, DWORD* length) = 0;
    // config may be null; when given it receives what GetCodecFormat gives.
    virtual HRESULT GetCodecFormatDesc(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config,
        WCHAR* description, DWORD* length)
        = 0;
    virtual HRESULT SetCodecEnumerationSetting(
        REFGUID type, DWORD codec, const WCHAR* name, WMT_ATTR_DATATYPE valueType, const BYTE* value, DWORD size)
        = 0;
    virtual HRESULT GetCodecEnumerationSetting(
        REFGUID type, DWORD codec, const WCHAR* name, WMT_ATTR_DATATYPE* valueType, BYTE* value, DWORD* size)
        = 0;
};
KESTRA_DEFINE_IID(IWMCodecInfo3, "7e51f487-4d93-4f98-8ab4-27d0565adc51");

// Creates profiles; also answers IWMCodecInfo3.
struct IWMProfileManager : IUnknown {
    virtual HRESULT CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) = 0;
};
KESTRA_DEFINE_IID(IWMProfileManager, "d16679f2-6ca0-472d-8d31-2f5d55aee155");

// The profile manager over the codecs FFmpeg can encode on this machine.
HRESULT WMCreateProfileManager(IWMProfileManager** manager);

// The Windows Media ASF writer filter: writes the streams of a profile into
// an ASF file (the file given through IFileSinkFilter).
// (CLSID_WMAsfWriter, with the engine's class ids)

struct IConfigAsfWriter : IUnknown {
    // Reads the stream settings of the profile (one audio stream in a format
    // the codec information lists) for the next run; GetCurrentProfile hands
    // back the same profile.
    virtual HRESULT ConfigureFilterUsingProfile(IWMProfile* profile) = 0;
    // A copy of the profile in use; null and S_FALSE when none is set.
    virtual HRESULT GetCurrentProfile(IWMProfile** profile) = 0;
};
KESTRA_DEFINE_IID(IConfigAsfWriter, "45086030-F7E4-486A-B504-826BB5792A3B");

// The language name service.
using LCID = DWORD;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

// The user's default locale: the user's LCID when the locale of the
// environment (LC_ALL, LC_MESSAGES, LANG) is one the service knows, else
// LOCALE_USER_DEFAULT.
LCID GetUserDefaultLCID();

inline constexpr GUID CLSID_CMultiLanguage = MakeGuid("275c23e2-3747-11d0-9fea-00aa003f8646");

struct IMultiLanguage : IUnknown {
    // The RFC 1766 name ("en-us", "de-de") of a locale, as a BSTR the caller
    // frees with SysFreeString. E_INVALIDARG for a locale it does not know.
    virtual HRESULT GetRfc1766FromLcid(LCID locale, BSTR* name) = 0;
};
KESTRA_DEFINE_IID(IMultiLanguage, "275c23e1-3747-11d0-9fea-00aa003f8646");
