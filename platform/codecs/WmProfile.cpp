/*
 * Implements the Windows Media profile objects on CUnknown. A stream configuration holds one
 * stream's settings, media type and named property bytes. A profile stores and returns only clones
 * of stream configurations, so the caller's object and the profile's copy change independently.
 * The profile manager creates empty profiles and answers codec enumeration from a shared read-only
 * table, building a fresh stream configuration for each format requested; per-codec VBR and pass
 * settings choose which format list is used. Out-buffers follow one convention: a null buffer
 * reports the size needed, and a short one gets that size plus ASF_E_BUFFERTOOSMALL.
 */
#include "platform/codecs/WmProfile.h"

#include "platform/dshow/MediaGuids.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kestra::codecs {

namespace {

// SetStreamNumber also refuses 0, so valid stream numbers run from 1 to 63.
constexpr WORD kMaxStreamNumber = 63;

// Copies text into an out-buffer of *length characters (terminator included).
template <typename Length> HRESULT copyText(const std::wstring& text, WCHAR* buffer, Length* length)
{
    if (!length)
        return E_POINTER;
    // The count includes the terminator, so "stereo" needs 7. Stream names use a WORD length and
    // profile names a DWORD, and text too long to report returns E_UNEXPECTED before the buffer is
    // touched.
    const size_t needed = text.size() + 1;
    if (needed > std::numeric_limits<Length>::max())
        return E_UNEXPECTED;
    if (!buffer) {
        *length = static_cast<Length>(needed);
        return S_OK;
    }
    // Nothing is written to a short buffer; the caller gets the size it needs and can retry.
    if (*length < needed) {
        *length = static_cast<Length>(needed);
        return ASF_E_BUFFERTOOSMALL;
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = L'\0';
    *length = static_cast<Length>(needed);
    return S_OK;
}

HRESULT setText(std::mutex& lock, std::wstring& field, const WCHAR* text)
{
    // A null text is refused before locking, and the field keeps its old value.
    if (!text)
        return E_POINTER;
    std::lock_guard guard(lock);
    field = text;
    return S_OK;
}

template <typename T> HRESULT getValue(std::mutex& lock, const T& field, T* value)
{
    if (!value)
        return E_POINTER;
    std::lock_guard guard(lock);
    *value = field;
    return S_OK;
}

template <typename T> HRESULT setValue(std::mutex& lock, T& field, T value)
{
    // Stores without checking; any range check, such as the one in SetStreamNumber, must come
    // before the call.
    std::lock_guard guard(lock);
    field = value;
    return S_OK;
}

// Copies `needed` bytes into an out-buffer of *size bytes; a null buffer asks for the size.
HRESULT copyBytes(const void* source, DWORD needed, BYTE* buffer, DWORD* size)
{
    // Every caller checks size for null before calling, because it is dereferenced here unchecked.
    if (!buffer) {
        *size = needed;
        return S_OK;
    }
    if (*size < needed) {
        *size = needed;
        return ASF_E_BUFFERTOOSMALL;
    }
    // An empty value skips memcpy, so an empty vector's data pointer is never passed to it.
    if (needed)
        std::memcpy(buffer, source, needed);
    *size = needed;
    return S_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// Stream configuration

CWMStreamConfig::CWMStreamConfig(const GUID& streamType)
    : CUnknown(L"WM stream configuration", nullptr)
    , m_streamType(streamType)
{
    // Seeds the stored media type's major type with the stream type, so a fresh configuration
    // already satisfies SetMediaType's major-type check.
    m_mediaType.SetType(&streamType);
}

HRESULT CWMStreamConfig::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    // Both stream-configuration IIDs map to the IWMStreamConfig3 base, which also serves
    // IWMStreamConfig callers.
    if (riid == IID_IWMStreamConfig || riid == IID_IWMStreamConfig3)
        return GetInterface(static_cast<IWMStreamConfig3*>(this), object);
    if (riid == IID_IWMMediaProps)
        return GetInterface(static_cast<IWMMediaProps*>(this), object);
    if (riid == IID_IWMPropertyVault)
        return GetInterface(static_cast<IWMPropertyVault*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

ComPtr<CWMStreamConfig> CWMStreamConfig::Clone()
{
    // The copy is made before taking this object's lock, then every field is copied under that
    // lock so the clone is a consistent snapshot. It returns null if the media type cannot be
    // copied, which callers report as E_OUTOFMEMORY.
    const ComPtr<CWMStreamConfig> copy = MakeCom<CWMStreamConfig>(m_streamType);
    std::lock_guard guard(m_lock);
    copy->m_number = m_number;
    copy->m_name = m_name;
    copy->m_bitrate = m_bitrate;
    copy->m_bufferWindow = m_bufferWindow;
    copy->m_language = m_language;
    copy->m_properties = m_properties;
    if (FAILED(copy->m_mediaType.Set(m_mediaType)))
        return nullptr;
    return copy;
}

HRESULT CWMStreamConfig::GetStreamType(GUID* type)
{
    if (!type)
        return E_POINTER;
    *type = m_streamType;
    return S_OK;
}

HRESULT CWMStreamConfig::GetStreamNumber(WORD* number)
{
    return getValue(m_lock, m_number, number);
}

HRESULT CWMStreamConfig::SetStreamNumber(WORD number)
{
    // For example, 64 returns NS_E_INVALID_STREAM and leaves the number unchanged.
    if (number == 0 || number > kMaxStreamNumber)
        return NS_E_INVALID_STREAM;
    return setValue(m_lock, m_number, number);
}

HRESULT CWMStreamConfig::GetStreamName(WCHAR* name, WORD* length)
{
    // The lock is held through the copy so the name cannot change while it is being written out.
    std::lock_guard guard(m_lock);
    return copyText(m_name, name, length);
}

HRESULT CWMStreamConfig::SetStreamName(const WCHAR* name)
{
    return setText(m_lock, m_name, name);
}

HRESULT CWMStreamConfig::GetBitrate(DWORD* bitsPerSecond)
{
    return getValue(m_lock, m_bitrate, bitsPerSecond);
}

HRESULT CWMStreamConfig::SetBitrate(DWORD bitsPerSecond)
{
    return setValue(m_lock, m_bitrate, bitsPerSecond);
}

HRESULT CWMStreamConfig::GetBufferWindow(DWORD* milliseconds)
{
    return getValue(m_lock, m_bufferWindow, milliseconds);
}

HRESULT CWMStreamConfig::SetBufferWindow(DWORD milliseconds)
{
    return setValue(m_lock, m_bufferWindow, milliseconds);
}

HRESULT CWMStreamConfig::GetLanguage(WCHAR* language, WORD* length)
{
    std::lock_guard guard(m_lock);
    return copyText(m_language, language, length);
}

HRESULT CWMStreamConfig::SetLanguage(const WCHAR* language)
{
    return setText(m_lock, m_language, language);
}

HRESULT CWMStreamConfig::GetType(GUID* type)
{
    return GetStreamType(type);
}

HRESULT CWMStreamConfig::GetMediaType(WM_MEDIA_TYPE* type, DWORD* bytes)
{
    if (!bytes)
        return E_POINTER;
    std::lock_guard guard(m_lock);
    // The format block follows the record in the caller's buffer.
    WM_MEDIA_TYPE record = m_mediaType;
    record.pUnk = nullptr;
    record.pbFormat = nullptr;
    std::vector<BYTE> copy(sizeof record + m_mediaType.FormatLength());
    std::memcpy(copy.data(), &record, sizeof record);
    std::copy(m_mediaType.Format(), m_mediaType.Format() + m_mediaType.FormatLength(), copy.begin() + sizeof record);
    RETURN_IF_FAILED(copyBytes(copy.data(), static_cast<DWORD>(copy.size()), reinterpret_cast<BYTE*>(type), bytes));
    // After the copy, pbFormat points just past the record in the caller's buffer, so the result
    // stands on its own. It stays null on a size query or when there are no format bytes.
    if (type && type->cbFormat)
        type->pbFormat = reinterpret_cast<BYTE*>(type + 1);
    return S_OK;
}

HRESULT CWMStreamConfig::SetMediaType(const WM_MEDIA_TYPE* type)
{
    if (!type)
        return E_POINTER;
    // The major type must match the stream type, so an audio configuration cannot take a video
    // type.
    if (type->majortype != m_streamType)
        return NS_E_INVALID_REQUEST;
    std::lock_guard guard(m_lock);
    return m_mediaType.Set(*type);
}

HRESULT CWMStreamConfig::GetPropertyCount(DWORD* count)
{
    if (!count)
        return E_POINTER;
    std::lock_guard guard(m_lock);
    *count = static_cast<DWORD>(m_properties.size());
    return S_OK;
}

HRESULT CWMStreamConfig::GetPropertyByName(const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* size)
{
    if (!name || !type || !size)
        return E_POINTER;
    std::lock_guard guard(m_lock);
    const auto it = m_properties.find(name);
    if (it == m_properties.end())
        return NS_E_UNSUPPORTED_PROPERTY;
    *type = it->second.type;
    return copyBytes(it->second.value.data(), static_cast<DWORD>(it->second.value.size()), value, size);
}

HRESULT CWMStreamConfig::SetProperty(const WCHAR* name, WMT_ATTR_DATATYPE type, const BYTE* value, DWORD size)
{
    // A null value is allowed only with size 0, which stores an empty value; a property of the
    // same name is replaced.
    if (!name || (!value && size))
        return E_POINTER;
    std::lock_guard guard(m_lock);
    m_properties[name] = Property { type, std::vector<BYTE>(value, value + size) };
    return S_OK;
}

// ---------------------------------------------------------------------------
// Profile

CWMProfile::CWMProfile(WMT_VERSION version)
    : CUnknown(L"WM profile", nullptr)
    , m_version(version)
{ }

HRESULT CWMProfile::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (riid == IID_IWMProfile || riid == IID_IWMProfile3)
        return GetInterface(static_cast<IWMProfile3*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT CWMProfile::GetVersion(WMT_VERSION* version)
{
    return getValue(m_lock, m_version, version);
}

HRESULT CWMProfile::GetName(WCHAR* name, DWORD* length)
{
    std::lock_guard guard(m_lock);
    return copyText(m_name, name, length);
}

HRESULT CWMProfile::SetName(const WCHAR* name)
{
    return setText(m_lock, m_name, name);
}

HRESULT CWMProfile::GetDescription(WCHAR* description, DWORD* length)
{
    std::lock_guard guard(m_lock);
    return copyText(m_description, description, length);
}

HRESULT CWMProfile::SetDescription(const WCHAR* description)
{
    return setText(m_lock, m_description, description);
}

HRESULT CWMProfile::GetStreamCount(DWORD* count)
{
    if (!count)
        return E_POINTER;
    std::lock_guard guard(m_lock);
    *count = static_cast<DWORD>(m_streams.size());
    return S_OK;
}

HRESULT CWMProfile::GetStream(DWORD index, IWMStreamConfig** config)
{
    if (!config)
        return E_POINTER;
    *config = nullptr;
    std::lock_guard guard(m_lock);
    // *config was nulled first, so every failure leaves the caller with null. The caller gets a
    // clone, and changes to it reach the profile only through ReconfigStream.
    if (index >= m_streams.size())
        return E_INVALIDARG;
    const ComPtr<CWMStreamConfig> copy = m_streams[index]->Clone();
    if (!copy)
        return E_OUTOFMEMORY;
    *config = copy.Get();
    (*config)->AddRef();
    return S_OK;
}

HRESULT CWMProfile::ReconfigStream(IWMStreamConfig* config)
{
    auto* own = dynamic_cast<CWMStreamConfig*>(config);
    if (!own)
        return E_INVALIDARG;
    WORD number = 0;
    own->GetStreamNumber(&number);
    // The caller's configuration is cloned before the profile lock is taken; the clone replaces
    // the stored stream with the same stream number, keeping its position in the list.
    const ComPtr<CWMStreamConfig> copy = own->Clone();
    if (!copy)
        return E_OUTOFMEMORY;
    std::lock_guard guard(m_lock);
    for (auto& stream : m_streams) {
        WORD existing = 0;
        stream->GetStreamNumber(&existing);
        if (existing == number) {
            stream = copy;
            return S_OK;
        }
    }
    // No stored stream has that number, and the profile is unchanged.
    return NS_E_NO_STREAM;
}

HRESULT CWMProfile::CreateNewStream(REFGUID type, IWMStreamConfig** config)
{
    if (!config)
        return E_POINTER;
    if (type != WMMEDIATYPE_Audio) {
        *config = nullptr;
        return NS_E_INVALID_REQUEST; // the recorder's profiles hold audio only
    }
    // The new configuration is not added to the profile; its stream number is 0, so AddStream
    // refuses it until SetStreamNumber is called.
    const ComPtr<CWMStreamConfig> created = MakeCom<CWMStreamConfig>(type);
    *config = created.Get();
    (*config)->AddRef();
    return S_OK;
}

HRESULT CWMProfile::AddStream(IWMStreamConfig* config)
{
    auto* own = dynamic_cast<CWMStreamConfig*>(config);
    if (!own)
        return E_INVALIDARG;
    WORD number = 0;
    own->GetStreamNumber(&number);
    // Stream number 0 is refused here, and a number already in the profile is refused below, so
    // stored numbers stay unique and non-zero.
    if (number == 0)
        return NS_E_INVALID_STREAM;
    const ComPtr<CWMStreamConfig> copy = own->Clone();
    if (!copy)
        return E_OUTOFMEMORY;
    std::lock_guard guard(m_lock);
    for (const auto& stream : m_streams) {
        WORD existing = 0;
        stream->GetStreamNumber(&existing);
        if (existing == number)
            return NS_E_INVALID_STREAM;
    }
    m_streams.push_back(copy);
    return S_OK;
}

HRESULT CWMProfile::GetStorageFormat(GUID* format)
{
    if (!format)
        return E_POINTER;
    *format = MEDIASUBTYPE_Asf;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Profile manager and codec information

namespace {

// Serves profile creation and codec enumeration over a table that is never modified. Only the
// per-codec modes change, and they are guarded by m_lock.
class CWMProfileManager : public CUnknown, public IWMProfileManager, public IWMCodecInfo3 {
public:
    explicit CWMProfileManager(std::shared_ptr<const WmCodecTable> table)
        : CUnknown(L"WM profile manager", nullptr)
        , m_table(std::move(table))
        , m_modes(m_table->size())
    { }

    DECLARE_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IWMProfileManager)
            return GetInterface(static_cast<IWMProfileManager*>(this), object);
        if (riid == IID_IWMCodecInfo3)
            return GetInterface(static_cast<IWMCodecInfo3*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(riid, object);
    }

    HRESULT CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) override
    {
        if (!profile)
            return E_POINTER;
        const ComPtr<CWMProfile> created = MakeCom<CWMProfile>(version);
        *profile = created.Get();
        (*profile)->AddRef();
        return S_OK;
    }

    HRESULT GetCodecInfoCount(REFGUID type, DWORD* count) override
    {
        if (!count)
            return E_POINTER;
        *count = type == WMMEDIATYPE_Audio ? static_cast<DWORD>(m_table->size()) : 0;
        return S_OK;
    }

    HRESULT GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* count) override
    {
        if (!count)
            return E_POINTER;
        std::lock_guard guard(m_lock);
        const std::vector<WmCodecFormat>* formats = formatsLocked(type, codec);
        if (!formats)
            return E_INVALIDARG;
        *count = static_cast<DWORD>(formats->size());
        return S_OK;
    }

    HRESULT GetCodecFormat(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config) override
    {
        if (!config)
            return E_POINTER;
        *config = nullptr;
        std::lock_guard guard(m_lock);
        const std::vector<WmCodecFormat>* formats = formatsLocked(type, codec);
        if (!formats || format >= formats->size())
            return E_INVALIDARG;
        // Each call builds a new configuration from the table entry: its bit rate, an audio media
        // type whose subtype comes from the wave tag, a sample size equal to the block alignment,
        // and the stored WAVEFORMATEX as format bytes. Its stream number is 0.
        const WmCodecFormat& entry = (*formats)[format];
        const ComPtr<CWMStreamConfig> created = MakeCom<CWMStreamConfig>(WMMEDIATYPE_Audio);
        created->SetBitrate(entry.bitrate);
        CMediaType media;
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(entry.waveFormat.data());
        const GUID subtype = MediaSubtypeFromWaveTag(wave->wFormatTag);
        media.SetType(&WMMEDIATYPE_Audio);
        media.SetSubtype(&subtype);
        media.SetFormatType(&FORMAT_WaveFormatEx);
        media.SetSampleSize(wave->nBlockAlign);
        if (!media.SetFormat(entry.waveFormat.data(), static_cast<ULONG>(entry.waveFormat.size())))
            return E_OUTOFMEMORY;
        // The major type is audio, matching the new configuration, so the type check in
        // SetMediaType passes.
        RETURN_IF_FAILED(created->SetMediaType(&media));
        // The VBREnabled property records the codec's current enumeration mode.
        const BOOL vbr = m_modes[codec].vbr;
        created->SetProperty(g_wszVBREnabled, WMT_TYPE_BOOL, reinterpret_cast<const BYTE*>(&vbr), sizeof vbr);
        *config = created.Get();
        (*config)->AddRef();
        return S_OK;
    }

    HRESULT GetCodecName(REFGUID type, DWORD codec, WCHAR* name, DWORD* length) override
    {
        // No lock is taken because the table is never modified after it is built.
        if (type != WMMEDIATYPE_Audio || codec >= m_table->size())
            return E_INVALIDARG;
        return copyText((*m_table)[codec].name, name, length);
    }

    HRESULT GetCodecFormatDesc(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config,
        WCHAR* description, DWORD* length) override
    {
        std::wstring text;
        {
            std::lock_guard guard(m_lock);
            const std::vector<WmCodecFormat>* formats = formatsLocked(type, codec);
            if (!formats || format >= formats->size())
                return E_INVALIDARG;
            text = (*formats)[format].description;
        }
        // The configuration is optional. If building it fails, no description is copied.
        if (config)
            RETURN_IF_FAILED(GetCodecFormat(type, codec, format, config));
        return copyText(text, description, length);
    }

    HRESULT SetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name,
        WMT_ATTR_DATATYPE valueType, const BYTE* value, DWORD size) override
    {
        if (!name || !value)
            return E_POINTER;
        if (type != WMMEDIATYPE_Audio || codec >= m_table->size())
            return E_INVALIDARG;
        const WmCodec& entry = (*m_table)[codec];
        std::lock_guard guard(m_lock);
        Mode& mode = m_modes[codec];
        // The value must be exactly a 4-byte BOOL. Turning VBR on is refused for a codec without a
        // variable-bitrate mode, while turning it off is always accepted.
        if (std::wstring_view(name) == g_wszVBREnabled) {
            if (valueType != WMT_TYPE_BOOL || size != sizeof(BOOL))
                return E_INVALIDARG;
            BOOL vbr = FALSE;
            std::memcpy(&vbr, value, sizeof vbr);
            if (vbr && !entry.hasVariableBitrate)
                return NS_E_UNSUPPORTED_PROPERTY;
            mode.vbr = vbr != FALSE;
            return S_OK;
        }
        if (std::wstring_view(name) == g_wszNumPasses) {
            if (valueType != WMT_TYPE_DWORD || size != sizeof(DWORD))
                return E_INVALIDARG;
            DWORD passes = 0;
            std::memcpy(&passes, value, sizeof passes);
            // Up to 2 passes are allowed with a variable-bitrate mode, otherwise 1, and 0 is
            // accepted. For example, 2 on a codec without one returns NS_E_UNSUPPORTED_PROPERTY.
            if (passes > (entry.hasVariableBitrate ? 2u : 1u))
                return NS_E_UNSUPPORTED_PROPERTY;
            mode.passes = passes;
            return S_OK;
        }
        return NS_E_UNSUPPORTED_PROPERTY;
    }

    HRESULT GetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name,
        WMT_ATTR_DATATYPE* valueType, BYTE* value, DWORD* size) override
    {
        if (!name || !valueType || !size)
            return E_POINTER;
        if (type != WMMEDIATYPE_Audio || codec >= m_table->size())
            return E_INVALIDARG;
        std::lock_guard guard(m_lock);
        const Mode& mode = m_modes[codec];
        // Mode stores a bool, so it is widened into a 4-byte BOOL; both BOOL and DWORD are 4
        // bytes, which lets one 4-byte copy serve either setting.
        const BOOL vbr = mode.vbr;
        const bool isVbr = std::wstring_view(name) == g_wszVBREnabled;
        if (!isVbr && std::wstring_view(name) != g_wszNumPasses)
            return NS_E_UNSUPPORTED_PROPERTY;
        *valueType = isVbr ? WMT_TYPE_BOOL : WMT_TYPE_DWORD;
        const void* source = isVbr ? static_cast<const void*>(&vbr) : static_cast<const void*>(&mode.passes);
        return copyBytes(source, 4, value, size);
    }

private:
    // One codec's enumeration settings, changed by SetCodecEnumerationSetting and read by
    // formatsLocked and GetCodecFormat.
    struct Mode {
        bool vbr = false;
        DWORD passes = 0;
    };

    // The formats codec lists in its current mode; null for a bad codec. With m_lock.
    const std::vector<WmCodecFormat>* formatsLocked(REFGUID type, DWORD codec) const
    {
        if (type != WMMEDIATYPE_Audio || codec >= m_table->size())
            return nullptr;
        const WmCodec& entry = (*m_table)[codec];
        // In VBR mode the codec lists its variableBitrate formats, otherwise its constantBitrate
        // ones.
        return m_modes[codec].vbr ? &entry.variableBitrate : &entry.constantBitrate;
    }

    const std::shared_ptr<const WmCodecTable> m_table;
    std::mutex m_lock;
    std::vector<Mode> m_modes; // with m_lock: each codec's enumeration settings
};

} // namespace

HRESULT CreateWmProfileManager(std::shared_ptr<const WmCodecTable> table, IWMProfileManager** manager)
{
    if (!manager)
        return E_POINTER;
    // A null table is refused because the manager's constructor dereferences it to size its modes.
    if (!table)
        return E_INVALIDARG;
    const ComPtr<CWMProfileManager> created = MakeCom<CWMProfileManager>(std::move(table));
    *manager = created.Get();
    (*manager)->AddRef();
    return S_OK;
}

} // namespace kestra::codecs

HRESULT WMCreateProfileManager(IWMProfileManager** manager)
{
    // Each call returns a new manager with its own enumeration modes over the shared FFmpeg table,
    // which is probed only on the first call in the process.
    return kestra::codecs::CreateWmProfileManager(kestra::codecs::ffmpegWmCodecTable(), manager);
}
