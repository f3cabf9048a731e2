/*
 * Tests ProfileEnumerator, ProfileCreator and applyWmaSettings against codec tables built here and
 * against the platform's own table. codec and format fabricate entries whose bitrates encode their
 * position, so a built stream's bitrate shows which format was picked. over wraps a table in a
 * ProfileManagerSource that these components use to obtain their profile manager. onlyStream reads
 * back the single stream of a built profile, and ProfileKeeper records the profile
 * applyWmaSettings hands to a writer.
 */
#include "wm/ProfileCreator.h"
#include "wm/ProfileEnumerator.h"
#include "wm/WmaWriterSettings.h"

#include "platform/codecs/EncoderServices.h"
#include "platform/codecs/WmProfile.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kestra {
namespace {

using codecs::WmCodec;
using codecs::WmCodecFormat;
using codecs::WmCodecTable;

// A format of an injected codec: 1000 bps per step so each is told apart.
WmCodecFormat format(const std::wstring& description, DWORD bitrate)
{
    WmCodecFormat f;
    f.description = description;
    f.bitrate = bitrate;
    WAVEFORMATEX wave {};
    wave.wFormatTag = 0x0161;
    wave.nChannels = 2;
    wave.nSamplesPerSec = 44100;
    // For example, 25000 bps gives 3125 bytes per second, which ProfileHoldsOneNamedAudioStream
    // reads back from the media type.
    wave.nAvgBytesPerSec = bitrate / 8;
    wave.nBlockAlign = 4096;
    wave.wBitsPerSample = 16;
    // The format is kept as the raw bytes of the WAVEFORMATEX.
    f.waveFormat.resize(sizeof wave);
    std::memcpy(f.waveFormat.data(), &wave, sizeof wave);
    return f;
}

// CBR format i is described as "<name> CBR i" and runs at 1000 × (i + 1) bps; VBR format i runs at
// 500 × (i + 1). The default vbrFormats of -1 marks a codec without variable bitrate, while 0
// would mean VBR with no formats.
WmCodec codec(const std::wstring& name, int cbrFormats, int vbrFormats = -1)
{
    WmCodec c;
    c.name = name;
    for (int i = 0; i < cbrFormats; ++i)
        c.constantBitrate.push_back(format(name + L" CBR " + std::to_wstring(i), 1000 * (i + 1)));
    c.hasVariableBitrate = vbrFormats >= 0;
    for (int i = 0; i < vbrFormats; ++i)
        c.variableBitrate.push_back(format(name + L" VBR " + std::to_wstring(i), 500 * (i + 1)));
    return c;
}

ProfileManagerSource over(WmCodecTable table)
{
    // The table is moved into one shared_ptr that the lambda copies, so every manager the source
    // creates reads the same table.
    auto shared = std::make_shared<const WmCodecTable>(std::move(table));
    return [shared](IWMProfileManager** manager) { return codecs::CreateWmProfileManager(shared, manager); };
}

struct BuiltStream {
    DWORD bitrate = 0;
    DWORD bufferWindow = 0;
    WORD number = 0;
    std::wstring name;
    std::wstring language;
    // vbr starts at -1, so a property that is never read shows as neither TRUE nor FALSE.
    BOOL vbr = -1;
};

// Reads the profile's only stream and flags any other count. If GetStream yields nothing, the
// defaults are returned.
BuiltStream onlyStream(IWMProfile* profile)
{
    BuiltStream s;
    DWORD count = 0;
    EXPECT_EQ(profile->GetStreamCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ComPtr<IWMStreamConfig> config;
    EXPECT_EQ(profile->GetStream(0, config.GetAddressOf()), S_OK);
    if (!config)
        return s;
    config->GetBitrate(&s.bitrate);
    config->GetBufferWindow(&s.bufferWindow);
    config->GetStreamNumber(&s.number);
    WCHAR text[64] = {};
    // The length is in and out, so it is reset to the buffer's 64 characters before each call.
    WORD length = 64;
    config->GetStreamName(text, &length);
    s.name = text;
    ComPtr<IWMStreamConfig3> config3;
    config.As(&config3);
    length = 64;
    config3->GetLanguage(text, &length);
    s.language = text;
    ComPtr<IWMPropertyVault> vault;
    config.As(&vault);
    WMT_ATTR_DATATYPE type {};
    // The size passed is that of the BOOL the VBR property is read into.
    DWORD size = sizeof s.vbr;
    vault->GetPropertyByName(g_wszVBREnabled, &type, reinterpret_cast<BYTE*>(&s.vbr), &size);
    return s;
}

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override { codecs::RegisterEncoderServices(); }
};

TEST_F(ProfileTest, TableKeepsCodecOrderInTheListAndNameOrderInTheMultimap)
{
    // "Zeta" is codec 0 but sorts after "Alpha"; "Mid" refuses variable bitrate.
    ProfileEnumerator enumerator(over({ codec(L"Zeta", 2, 1), codec(L"Alpha", 1, 2), codec(L"Mid", 1) }));
    std::vector<std::string> names;
    ASSERT_EQ(enumerator.getCodecNames(names), S_OK);
    EXPECT_EQ(names, (std::vector<std::string> { "Zeta", "Alpha", "Mid" }));

    CodecFormatTable table;
    ASSERT_EQ(enumerator.getFormats(table), S_OK);
    // The multimap iterates by codec name, and within a name in insertion order: CBR formats
    // before VBR, each by index. formatIndex restarts at 0 for the VBR list, and Mid, built with
    // no VBR, has no VBR entries.
    std::vector<std::tuple<std::string, std::string, int, bool>> got;
    for (const auto& [key, entry] : table) {
        EXPECT_EQ(key, entry.codecName);
        got.emplace_back(entry.codecName, entry.description, entry.formatIndex, entry.vbr);
    }
    const std::vector<std::tuple<std::string, std::string, int, bool>> expected = {
        { "Alpha", "Alpha CBR 0", 0, false },
        { "Alpha", "Alpha VBR 0", 0, true },
        { "Alpha", "Alpha VBR 1", 1, true },
        { "Mid", "Mid CBR 0", 0, false },
        { "Zeta", "Zeta CBR 0", 0, false },
        { "Zeta", "Zeta CBR 1", 1, false },
        { "Zeta", "Zeta VBR 0", 0, true },
    };
    EXPECT_EQ(got, expected);

    // Asking again gives the same, without listing the codecs twice.
    ASSERT_EQ(enumerator.getCodecNames(names), S_OK);
    EXPECT_EQ(names.size(), 3u);
}

TEST_F(ProfileTest, FormatsMeantForAudioWithVideoAndEmptyDescriptionsAreSkipped)
{
    WmCodec c = codec(L"Codec", 0);
    // The second description marks an audio-with-video format and the third is empty; the table
    // drops both.
    c.constantBitrate = { format(L"128 kbps, 44 kHz, stereo CBR", 128000),
        format(L"64 kbps, 44 kHz, stereo (A/V) 1-pass CBR", 64000), format(L"", 48000),
        format(L"32 kbps, 22 kHz, mono CBR", 32000) };
    ProfileEnumerator enumerator(over({ c }));
    CodecFormatTable table;
    ASSERT_EQ(enumerator.getFormats(table), S_OK);
    ASSERT_EQ(table.size(), 2u);
    auto it = table.begin();
    EXPECT_EQ(it->second.description, "128 kbps, 44 kHz, stereo CBR");
    EXPECT_EQ((++it)->second.description, "32 kbps, 22 kHz, mono CBR");
    EXPECT_EQ(it->second.formatIndex, 3); // its place among all the codec's formats
}

TEST_F(ProfileTest, StoredFormatIndexPicksTheFormatOrTheMiddleOne)
{
    struct Case {
        const char* name;
        int cbrFormats;
        int32_t formatIndex;
        bool vbr;
        int32_t used; // the format the stream is built from
    };
    // An index inside the chosen list is used as is, and any other index falls back to count / 2.
    // For example, 45 of 40 gives 20, 24 of 24 gives 12, 24 of 7 gives 3 and -1 gives 20. For VBR
    // the count is the codec's five VBR formats, so 9 gives 2.
    const Case cases[] = {
        { "index 45 of 40 formats", 40, 45, false, 20 },
        { "default index 24 of 40 formats", 40, 24, false, 24 },
        { "default index 24 of 24 formats", 24, 24, false, 12 },
        { "default index 24 of 7 formats", 7, 24, false, 3 },
        { "last format", 40, 39, false, 39 },
        { "no stored index", 40, -1, false, 20 },
        { "variable bitrate counts its own formats", 40, 3, true, 3 },
        { "variable bitrate beyond its formats", 40, 9, true, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "Other" in front makes "Wanted" codec index 1, which the stream must report.
        ProfileCreator creator(over({ codec(L"Other", 3), codec(L"Wanted", c.cbrFormats, 5) }));
        creator.codecName = "Wanted";
        creator.formatIndex = c.formatIndex;
        creator.vbr = c.vbr;
        ComPtr<IWMProfile> profile;
        ASSERT_TRUE(creator.createProfile(profile.GetAddressOf()));
        ASSERT_EQ(creator.objects().size(), 1u);
        const auto* stream = dynamic_cast<const CStream*>(creator.objects().front().get());
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->codecIndex(), 1u);
        EXPECT_EQ(stream->formatIndex(), c.used);
        // packedFormat adds 5000 for variable bitrate, so VBR format 3 packs to 5003.
        EXPECT_EQ(stream->packedFormat(), c.used + (c.vbr ? 5000 : 0));
        EXPECT_EQ(stream->vbr(), c.vbr);
        const BuiltStream built = onlyStream(profile.Get());
        // For example, CBR format 20 runs at 21000 bps and VBR format 3 at 2000 bps.
        EXPECT_EQ(built.bitrate, c.vbr ? 500u * (c.used + 1) : 1000u * (c.used + 1));
        EXPECT_EQ(built.vbr, c.vbr ? TRUE : FALSE);
    }
}

TEST_F(ProfileTest, ProfileHoldsOneNamedAudioStream)
{
    ProfileCreator creator(over({ codec(L"Codec", 30) }));
    creator.codecName = "Codec";
    // Format 24 of 30 is in range, so the stream runs at 1000 × 25 = 25000 bps.
    creator.formatIndex = 24;
    ComPtr<IWMProfile> profile;
    ASSERT_TRUE(creator.createProfile(profile.GetAddressOf()));
    WCHAR text[128] = {};
    DWORD length = 128;
    ASSERT_EQ(profile->GetName(text, &length), S_OK);
    EXPECT_STREQ(text, L"Dravik Kestra Custom Profile");
    length = 128;
    ASSERT_EQ(profile->GetDescription(text, &length), S_OK);
    EXPECT_STREQ(text, L"Custom screen video profile created by Dravik Kestra!");
    WMT_VERSION version {};
    profile->GetVersion(&version);
    EXPECT_EQ(version, WMT_VER_9_0);

    const BuiltStream stream = onlyStream(profile.Get());
    EXPECT_EQ(stream.number, 1);
    EXPECT_EQ(stream.name, L"Audio1");
    EXPECT_EQ(stream.bufferWindow, 3000u);
    EXPECT_EQ(stream.bitrate, 25000u);
    EXPECT_FALSE(stream.language.empty());

    // The stream carries the codec format's media type.
    ComPtr<IWMStreamConfig> config;
    profile->GetStream(0, config.GetAddressOf());
    ComPtr<IWMMediaProps> props;
    ASSERT_EQ(config.As(&props), S_OK);
    DWORD bytes = 0;
    // A null buffer asks only for the size. The call with one byte less must then fail with
    // ASF_E_BUFFERTOOSMALL before the full-size call succeeds.
    ASSERT_EQ(props->GetMediaType(nullptr, &bytes), S_OK);
    std::vector<BYTE> block(bytes);
    DWORD small = bytes - 1;
    EXPECT_EQ(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(block.data()), &small), ASF_E_BUFFERTOOSMALL);
    ASSERT_EQ(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(block.data()), &bytes), S_OK);
    const auto* type = reinterpret_cast<const WM_MEDIA_TYPE*>(block.data());
    EXPECT_EQ(type->majortype, WMMEDIATYPE_Audio);
    ASSERT_EQ(type->cbFormat, sizeof(WAVEFORMATEX));
    // 25000 / 8 = 3125, the rate format() stored for this bitrate.
    EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat)->nAvgBytesPerSec, 25000u / 8);
}

TEST_F(ProfileTest, LanguageFollowsTheEnvironmentsLocale)
{
    struct Case {
        const char* lang;
        const wchar_t* expected;
    };
    // The language comes from LC_ALL, lowercased with the underscore turned into a hyphen and any
    // codeset or modifier dropped. "C" gives en-us.
    const Case cases[] = { { "de_DE.UTF-8", L"de-de" }, { "C", L"en-us" }, { "pt_BR", L"pt-br" },
        { "eo_XX.UTF-8@x", L"eo-xx" } };
    const char* saved = std::getenv("LC_ALL");
    // The value is copied because setenv may invalidate the pointer getenv returned.
    const std::string restore = saved ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        setenv("LC_ALL", c.lang, 1);
        ProfileCreator creator(over({ codec(L"Codec", 2) }));
        creator.codecName = "Codec";
        ComPtr<IWMProfile> profile;
        ASSERT_TRUE(creator.createProfile(profile.GetAddressOf()));
        EXPECT_EQ(onlyStream(profile.Get()).language, c.expected);
    }
    // LC_ALL is restored, or unset if it was absent, so later tests see the original locale.
    if (saved)
        setenv("LC_ALL", restore.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

TEST_F(ProfileTest, AMissingCodecOrOneWithoutFormatsBuildsNothing)
{
    struct Case {
        const char* name;
        std::string codecName;
        bool vbr;
    };
    // Codec names match case-sensitively. Asking for VBR from a codec built without variable
    // bitrate fails as well.
    const Case cases[] = {
        { "not installed", "Absent", false },
        { "same name in other letter case", "codec", false },
        { "variable bitrate refused", "Codec", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileCreator creator(over({ codec(L"Codec", 4) }));
        creator.codecName = c.codecName;
        creator.vbr = c.vbr;
        ComPtr<IWMProfile> profile;
        EXPECT_FALSE(creator.createProfile(profile.GetAddressOf()));
        // On failure the out pointer is left null.
        EXPECT_FALSE(profile);
    }
}

// Stands in for the ASF writer: keeps the profile it is given.
class ProfileKeeper : public CUnknown, public IConfigAsfWriter {
public:
    ProfileKeeper()
        : CUnknown(L"Profile keeper", nullptr)
    { }
    // DECLARE_IUNKNOWN, from the DirectShow base classes, implements IUnknown through CUnknown.
    DECLARE_IUNKNOWN
    HRESULT ConfigureFilterUsingProfile(IWMProfile* profile) override
    {
        kept = profile;
        return S_OK;
    }
    HRESULT GetCurrentProfile(IWMProfile** profile) override
    {
        *profile = kept.Get();
        return S_OK;
    }
    // Holds a reference to the last profile configured; it is null until
    // ConfigureFilterUsingProfile runs.
    ComPtr<IWMProfile> kept;
};

TEST_F(ProfileTest, StoredSettingsReachTheWriterAsAProfile)
{
    struct Case {
        const char* name;
        WmaSettings settings;
        HRESULT result;
        DWORD bitrate; // of the profile's stream
    };
    // The table is First with 30 CBR formats and Second with 3 CBR and 4 VBR formats. The defaults
    // pick First's format 24 at 25000 bps, and VBR format 2 of Second gives 1500. Format 99 of
    // Second's three CBR formats falls back to format 1, giving 2000. Codec indexes 2 and -1 lie
    // outside the table and are rejected.
    const Case cases[] = {
        { "defaults", WmaSettings {}, S_OK, 25000 },
        { "second codec, variable bitrate", WmaSettings { 1, 2, 1 }, S_OK, 1500 },
        { "format beyond the list", WmaSettings { 1, 99, 0 }, S_OK, 2000 },
        { "codec removed since it was chosen", WmaSettings { 2, 0, 0 }, E_INVALIDARG, 0 },
        { "negative codec index", WmaSettings { -1, 0, 0 }, E_INVALIDARG, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ComPtr<ProfileKeeper> writer = MakeCom<ProfileKeeper>();
        EXPECT_EQ(applyWmaSettings(writer.Get(), c.settings, over({ codec(L"First", 30), codec(L"Second", 3, 4) })),
            c.result);
        // A profile must reach the writer exactly when the call succeeds.
        EXPECT_EQ(writer->kept != nullptr, SUCCEEDED(c.result));
        if (writer->kept) {
            EXPECT_EQ(onlyStream(writer->kept.Get()).bitrate, c.bitrate);
        }
    }
}

// The platform's own table: FFmpeg's Windows Media Audio encoders.
TEST_F(ProfileTest, PlatformListsTheWindowsMediaAudioEncodersOfFfmpeg)
{
    ProfileEnumerator enumerator;
    std::vector<std::string> names;
    ASSERT_EQ(enumerator.getCodecNames(names), S_OK);
    EXPECT_EQ(names, (std::vector<std::string> { "Windows Media Audio 9", "Windows Media Audio V1" }));
    CodecFormatTable table;
    ASSERT_EQ(enumerator.getFormats(table), S_OK);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto [first, last] = table.equal_range(name);
        // More than 24 formats are needed for index 24 to exist.
        ASSERT_GT(std::distance(first, last), 24);
        std::vector<std::string> descriptions;
        for (auto it = first; it != last; ++it) {
            EXPECT_FALSE(it->second.vbr) << "FFmpeg has no variable-bitrate Windows Media Audio";
            descriptions.push_back(it->second.description);
        }
        // The default settings' format 24 records at 128 kbps, 44 kHz, stereo.
        EXPECT_EQ(descriptions[24], "128 kbps, 44 kHz, stereo CBR");
        for (const std::string& d : descriptions)
            EXPECT_TRUE(d.ends_with(" CBR") && d.find(" kbps, ") != std::string::npos && d.find(" kHz, ") != std::string::npos) << d;
    }

    // The default settings (codec 0, format 24, constant bitrate) build a profile.
    ProfileCreator creator;
    creator.codecName = names.front();
    creator.formatIndex = 24;
    ComPtr<IWMProfile> profile;
    ASSERT_TRUE(creator.createProfile(profile.GetAddressOf()));
    // 128000 bps matches the "128 kbps" description checked above.
    EXPECT_EQ(onlyStream(profile.Get()).bitrate, 128000u);

    // Variable-bitrate enumeration is refused.
    ComPtr<IWMProfileManager> manager;
    ASSERT_EQ(WMCreateProfileManager(manager.GetAddressOf()), S_OK);
    ComPtr<IWMCodecInfo3> info;
    ASSERT_EQ(manager.As(&info), S_OK);
    const BOOL on = TRUE;
    // The trailing 4 is the size of the BOOL value.
    EXPECT_EQ(info->SetCodecEnumerationSetting(
                  WMMEDIATYPE_Audio, 0, g_wszVBREnabled, WMT_TYPE_BOOL, reinterpret_cast<const BYTE*>(&on), 4),
        NS_E_UNSUPPORTED_PROPERTY);
}

} // namespace
} // namespace kestra
