// The objects behind the Windows Media profile interfaces: stream
// configurations (IWMStreamConfig3, IWMMediaProps, IWMPropertyVault), profiles
// (IWMProfile3), and the profile manager (IWMProfileManager, IWMCodecInfo3)
// over a codec table.
//
// Every object guards its own values with its own mutex, so any thread may use
// them; a profile hands out and takes in copies of its streams.
#pragma once

#include "platform/codecs/WindowsMedia.h"
#include "platform/com/ComPtr.h"
#include "platform/codecs/WmCodecTable.h"
#include "platform/dshow/MediaType.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestra::codecs {

class CWMStreamConfig : public CUnknown, public IWMStreamConfig3, public IWMMediaProps, public IWMPropertyVault {
public:
    explicit CWMStreamConfig(const GUID& streamType);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    // A new configuration with the same values.
    ComPtr<CWMStreamConfig> Clone();

    // IWMStreamConfig
    HRESULT GetStreamType(GUID* type) override;
    HRESULT GetStreamNumber(WORD* number) override;
    HRESULT SetStreamNumber(WORD number) override;
    HRESULT GetStreamName(WCHAR* name, WORD* length) override;
    HRESULT SetStreamName(const WCHAR* name) override;
    HRESULT GetBitrate(DWORD* bitsPerSecond) override;
    HRESULT SetBitrate(DWORD bitsPerSecond) override;
    HRESULT GetBufferWindow(DWORD* milliseconds) override;
    HRESULT SetBufferWindow(DWORD milliseconds) override;
    // IWMStreamConfig3
    HRESULT GetLanguage(WCHAR* language, WORD* length) override;
    HRESULT SetLanguage(const WCHAR* language) override;
    // IWMMediaProps
    HRESULT GetType(GUID* type) override;
    HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* bytes) override;
    HRESULT SetMediaType(const WM_MEDIA_TYPE* type) override;
    // IWMPropertyVault
    HRESULT GetPropertyCount(DWORD* count) override;
    HRESULT GetPropertyByName(const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* size) override;
    HRESULT SetProperty(const WCHAR* name, WMT_ATTR_DATATYPE type, const BYTE* value, DWORD size) override;

private:
    struct Property {
        WMT_ATTR_DATATYPE type;
        std::vector<BYTE> value;
    };

    std::mutex m_lock;
    const GUID m_streamType;
    // With m_lock.
    WORD m_number = 0;
    std::wstring m_name;
    DWORD m_bitrate = 0;
    DWORD m_bufferWindow = 0;
    std::wstring m_language;
    CMediaType m_mediaType;
    std::map<std::wstring, Property> m_properties;
};

class CWMProfile : public CUnknown, public IWMProfile3 {
public:
    explicit CWMProfile(WMT_VERSION version);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    HRESULT GetVersion(WMT_VERSION* version) override;
    HRESULT GetName(WCHAR* name, DWORD* length) override;
    HRESULT SetName(const WCHAR* name) override;
    HRESULT GetDescription(WCHAR* description, DWORD* length) override;
    HRESULT SetDescription(const WCHAR* description) override;
    HRESULT GetStreamCount(DWORD* count) override;
    HRESULT GetStream(DWORD index, IWMStreamConfig** config) override;
    HRESULT ReconfigStream(IWMStreamConfig* config) override;
    HRESULT CreateNewStream(REFGUID type, IWMStreamConfig** config) override;
    HRESULT AddStream(IWMStreamConfig* config) override;
    HRESULT GetStorageFormat(GUID* format) override;

private:
    std::mutex m_lock;
    const WMT_VERSION m_version;
    // With m_lock.
    std::wstring m_name;
    std::wstring m_description;
    std::vector<ComPtr<CWMStreamConfig>> m_streams;
};

// A profile manager whose codec information lists `table`.
HRESULT CreateWmProfileManager(std::shared_ptr<const WmCodecTable> table, IWMProfileManager** manager);

} // namespace kestra::codecs
