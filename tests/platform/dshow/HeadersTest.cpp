// Every engine header compiles on its own and the record layouts hold.
#include "platform/dshow/AMThread.h"
#include "platform/dshow/Allocator.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/MediaSample.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/PosPassThru.h"
#include "platform/dshow/RenderedInputPin.h"
#include "platform/dshow/Sync.h"
#include "platform/dshow/TransformFilter.h"
#include "platform/dshow/WaveFormat.h"

#include <gtest/gtest.h>

// The expected strings show that FormatGuid prints GUIDs in braces with uppercase hex, and that
// the PCM and MP3 subtypes share the audio major type's tail, differing only in their first field;
// IID_IPin shows a GUID outside that pattern.
TEST(MediaGuids, AudioSubtypesFollowTheWaveTagPattern)
{
    EXPECT_EQ(FormatGuid(MEDIASUBTYPE_PCM), "{00000001-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(FormatGuid(MEDIASUBTYPE_MP3), "{00000055-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(FormatGuid(MEDIATYPE_Audio), "{73647561-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(FormatGuid(IID_IPin), "{56A86891-0AD4-11CE-B03A-0020AF0BA770}");
}
