/*
 * Tests that copying, assigning and moving a CMediaType give each object its own format block. It
 * also checks that CreateMediaType and CopyMediaType add a reference to pUnk, which
 * DeleteMediaType and FreeMediaType give back, and that MatchesPartial compares only the fields a
 * partial type sets. The last test checks the packed little-endian layout of the wave and video
 * format records. Counted exposes the raw reference count, so the pUnk balance can be seen, and
 * WaveType builds a full PCM type that varies only in channel count.
 */
#include "platform/dshow/MediaType.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/WaveFormat.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Counts references, to check that media types count their pUnk.
class Counted : public CUnknown {
public:
    Counted()
        : CUnknown(L"Counted", nullptr)
    { }
    // m_cRef is read directly, so looking at the count does not itself add or release a reference.
    LONG Count() const { return m_cRef; }
};

CMediaType WaveType(WORD channels)
{
    CMediaType type(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX* format = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    format->wFormatTag = WAVE_FORMAT_PCM;
    // Channel count is the one field the tests vary, so WaveType(1) and WaveType(2) must compare
    // unequal.
    format->nChannels = channels;
    return type;
}

TEST(MediaType, CopiesOwnTheirFormatBlock)
{
    CMediaType original = WaveType(2);
    CMediaType copy(original);
    // Distinct pointers prove a deep copy; writing 1 channel into the copy must then break
    // equality and leave the original at 2.
    ASSERT_NE(copy.Format(), original.Format());
    EXPECT_TRUE(copy == original);
    reinterpret_cast<WAVEFORMATEX*>(copy.Format())->nChannels = 1;
    EXPECT_FALSE(copy == original);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(original.Format())->nChannels, 2);

    CMediaType assigned;
    assigned = original;
    EXPECT_TRUE(assigned == original);
    assigned = assigned; // self-assignment keeps the block
    EXPECT_TRUE(assigned == original);

    CMediaType moved(std::move(copy));
    // A null Format in the moved-from type shows that the block was handed over rather than
    // copied.
    EXPECT_EQ(copy.Format(), nullptr);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(moved.Format())->nChannels, 1);

    // Growing by 4 bytes keeps the existing bytes, so nChannels still reads 1 and the length is
    // the old size plus 4.
    ASSERT_NE(moved.ReallocFormatBuffer(sizeof(WAVEFORMATEX) + 4), nullptr);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(moved.Format())->nChannels, 1);
    EXPECT_EQ(moved.FormatLength(), sizeof(WAVEFORMATEX) + 4);
    moved.ResetFormatBuffer();
    EXPECT_EQ(moved.FormatLength(), 0u);
}

TEST(MediaType, PlainRecordsAreCopiedAndFreedWithTheirUnknown)
{
    auto* counted = new Counted;
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(
        counted->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(unknown.GetAddressOf())),
        S_OK);
    CMediaType type = WaveType(2);
    type.pUnk = unknown.Get();
    // The type holds its own reference, and the baseline `before` includes it; each later check
    // compares against that baseline.
    type.pUnk->AddRef();
    const LONG before = counted->Count();

    AM_MEDIA_TYPE* heap = CreateMediaType(&type);
    ASSERT_NE(heap, nullptr);
    // CreateMediaType allocates a separate format block with equal bytes and adds exactly one
    // reference to pUnk.
    EXPECT_EQ(counted->Count(), before + 1);
    EXPECT_NE(heap->pbFormat, type.pbFormat);
    EXPECT_EQ(std::memcmp(heap->pbFormat, type.pbFormat, type.cbFormat), 0);
    DeleteMediaType(heap);
    EXPECT_EQ(counted->Count(), before);

    AM_MEDIA_TYPE plain {};
    ASSERT_EQ(CopyMediaType(&plain, &type), S_OK);
    // FreeMediaType frees the block, releases pUnk and nulls both fields, so the count returns to
    // the baseline.
    FreeMediaType(plain);
    EXPECT_EQ(plain.pbFormat, nullptr);
    EXPECT_EQ(plain.pUnk, nullptr);
    EXPECT_EQ(counted->Count(), before);
}

TEST(MediaType, PartialTypesMatchOnTheFieldsTheySet)
{
    const CMediaType full = WaveType(2);
    CMediaType audioOnly(&MEDIATYPE_Audio);
    CMediaType anything;
    CMediaType video(&MEDIATYPE_Video);
    CMediaType wrongSubtype(&MEDIATYPE_Audio);
    wrongSubtype.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT);
    CMediaType otherFormat = WaveType(1);

    // audioOnly and anything leave fields unset and so match. video differs in major type,
    // wrongSubtype in subtype, and otherFormat only in its format block (1 channel against 2).
    struct Case {
        const CMediaType* partial;
        bool matches;
    } cases[] = {
        { &audioOnly, true },
        { &anything, true },
        { &full, true },
        { &video, false },
        { &wrongSubtype, false },
        { &otherFormat, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(full.MatchesPartial(c.partial), c.matches) << FormatGuid(*c.partial->Type());
    EXPECT_TRUE(audioOnly.IsPartiallySpecified());
    EXPECT_FALSE(full.IsPartiallySpecified());
}

TEST(WaveFormat, RecordsArePackedLittleEndian)
{
    WAVEFORMATEX format {};
    format.wFormatTag = 0x0055;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.cbSize = 22;
    const auto* bytes = reinterpret_cast<const BYTE*>(&format);
    // nSamplesPerSec sits at offset 4, and 44100 is 0xAC44, so its low byte comes first. cbSize
    // lands at 16, after 2+2+4+4+2+2 bytes with no padding.
    EXPECT_EQ(bytes[0], 0x55);
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(bytes[4], 0x44);
    EXPECT_EQ(bytes[5], 0xAC);
    EXPECT_EQ(bytes[16], 22);
    // Extended records continue right after the 18-byte WAVEFORMATEX. SubFormat comes at 24, after
    // a 2-byte union and a 4-byte mask, and bmiHeader at 48, after two 16-byte RECTs, two DWORDs
    // and one REFERENCE_TIME.
    EXPECT_EQ(offsetof(MPEG1WAVEFORMAT, fwHeadLayer), 18u);
    EXPECT_EQ(offsetof(WAVEFORMATEXTENSIBLE, SubFormat), 24u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER, bmiHeader), 48u);
}

} // namespace
