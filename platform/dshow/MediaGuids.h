// Media type identifiers (major types, subtypes, format types), pin
// categories, device categories and the class ids of the platform's own
// objects, with the platform's values. Audio subtypes built from a wave format
// tag follow the pattern {tag-0000-0010-8000-00AA00389B71}.
#pragma once

#include "platform/com/Guid.h"

// The subtype GUID for a wave format tag (WAVE_FORMAT_PCM -> MEDIASUBTYPE_PCM).
constexpr GUID MediaSubtypeFromWaveTag(std::uint16_t formatTag)
{
    // The tag fills the first 32-bit field and the other fields are fixed. For example,
    // MediaSubtypeFromWaveTag(0x0055) gives {00000055-0000-0010-8000-00AA00389B71}. Being
    // constexpr, the subtype constants built from it below are formed at compile time.
    return MakeGuid(formatTag, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
}

// Major types
inline constexpr GUID MEDIATYPE_Video = MakeGuid("73646976-0000-0010-8000-00AA00389B71");
// Audio, Text, Midi and Interleaved share the suffix -0000-0010-8000-00AA00389B71 with Video, so
// they differ only in their first field.
inline constexpr GUID MEDIATYPE_Audio = MakeGuid("73647561-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIATYPE_Text = MakeGuid("73747874-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIATYPE_Midi = MakeGuid("7364696D-0000-0010-8000-00AA00389B71");
// Stream belongs to the e436eb8x-524f-11ce-9f53-0020af0ba770 family instead, like
// MEDIASUBTYPE_None and most of the subtypes below.
inline constexpr GUID MEDIATYPE_Stream = MakeGuid("e436eb83-524f-11ce-9f53-0020af0ba770");
inline constexpr GUID MEDIATYPE_Interleaved = MakeGuid("73766169-0000-0010-8000-00AA00389B71");

// Subtypes
inline constexpr GUID MEDIASUBTYPE_None = MakeGuid("e436eb8e-524f-11ce-9f53-0020af0ba770");
// The next five come from the wave tag helper, so each equals the GUID whose first field is its
// tag; IEEE_FLOAT's, for example, is 0x00000003.
inline constexpr GUID MEDIASUBTYPE_PCM = MediaSubtypeFromWaveTag(0x0001);
inline constexpr GUID MEDIASUBTYPE_IEEE_FLOAT = MediaSubtypeFromWaveTag(0x0003);
inline constexpr GUID MEDIASUBTYPE_MPEG1AudioPayload = MediaSubtypeFromWaveTag(0x0050);
inline constexpr GUID MEDIASUBTYPE_MP3 = MediaSubtypeFromWaveTag(0x0055);
inline constexpr GUID MEDIASUBTYPE_WMAudioV8 = MediaSubtypeFromWaveTag(0x0161);
// Packet through AIFF differ from each other and from MEDIASUBTYPE_None only in the last hex digit
// of the first field, so a one-digit slip silently names a different subtype. Asf is outside this
// family.
inline constexpr GUID MEDIASUBTYPE_MPEG1Packet = MakeGuid("e436eb80-524f-11ce-9f53-0020af0ba770");
inline constexpr GUID MEDIASUBTYPE_MPEG1Payload = MakeGuid("e436eb81-524f-11ce-9f53-0020af0ba770");
inline constexpr GUID MEDIASUBTYPE_MPEG1System = MakeGuid("e436eb84-524f-11ce-9f53-0020af0ba770");
inline constexpr GUID MEDIASUBTYPE_MPEG1Audio = MakeGuid("e436eb87-524f-11ce-9f53-0020af0ba770");
inline constexpr GUID MEDIASUBTYPE_Avi = MakeGuid("e436eb88-524f-11ce-9f53-0020af0ba770");
inline constexpr GUID MEDIASUBTYPE_WAVE = MakeGuid("e436eb8b-524f-11ce-9f53-0020af0ba770");
inline constexpr GUID MEDIASUBTYPE_AU = MakeGuid("e436eb8c-524f-11ce-9f53-0020af0ba770");
inline constexpr GUID MEDIASUBTYPE_AIFF = MakeGuid("e436eb8d-524f-11ce-9f53-0020af0ba770");
inline constexpr GUID MEDIASUBTYPE_Asf = MakeGuid("3db80f90-9412-11d1-aded-0000f8754b99");

// Format types
inline constexpr GUID FORMAT_None = MakeGuid("0F6417D6-C318-11D0-A43F-00A0C9223196");
inline constexpr GUID FORMAT_VideoInfo = MakeGuid("05589f80-c356-11ce-bf01-00aa0055595a");
inline constexpr GUID FORMAT_VideoInfo2 = MakeGuid("F72A76A0-EB0A-11d0-ACE4-0000C0CC16BA");
inline constexpr GUID FORMAT_WaveFormatEx = MakeGuid("05589f81-c356-11ce-bf01-00aa0055595a");
inline constexpr GUID FORMAT_MPEGVideo = MakeGuid("05589f82-c356-11ce-bf01-00aa0055595a");

// Extensible wave format subtypes (WAVEFORMATEXTENSIBLE::SubFormat).
inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = MEDIASUBTYPE_PCM;
inline constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = MEDIASUBTYPE_IEEE_FLOAT;

// Pin categories
inline constexpr GUID PIN_CATEGORY_CAPTURE = MakeGuid("fb6c4281-0353-11d1-905f-0000c0cc16ba");
inline constexpr GUID PIN_CATEGORY_PREVIEW = MakeGuid("fb6c4282-0353-11d1-905f-0000c0cc16ba");

// Device categories of the system device enumerator
inline constexpr GUID CLSID_AudioInputDeviceCategory = MakeGuid("33D9A762-90C8-11d0-BD43-00A0C911CE86");
inline constexpr GUID CLSID_AudioCompressorCategory = MakeGuid("33D9A761-90C8-11d0-BD43-00A0C911CE86");
inline constexpr GUID CLSID_AudioRendererCategory = MakeGuid("E0F158E1-CB04-11d0-BD4E-00A0C911CE86");
inline constexpr GUID CLSID_LegacyAmFilterCategory = MakeGuid("083863F1-70DE-11d0-BD40-00A0C911CE86");

// Platform objects
inline constexpr GUID CLSID_FilterGraph = MakeGuid("e436ebb3-524f-11ce-9f53-0020af0ba770");
inline constexpr GUID CLSID_SystemDeviceEnum = MakeGuid("62BE5D10-60EB-11d0-BD3B-00A0C911CE86");
inline constexpr GUID CLSID_SystemClock = MakeGuid("e436ebb1-524f-11ce-9f53-0020af0ba770");
inline constexpr GUID CLSID_InfTee = MakeGuid("F8388A40-D5BB-11d0-BE5A-0080C706568E");
inline constexpr GUID CLSID_FileWriter = MakeGuid("8596E5F0-0DA5-11d0-BD21-00A0C911CE86");
inline constexpr GUID CLSID_AsyncReader = MakeGuid("e436ebb5-524f-11ce-9f53-0020af0ba770");
inline constexpr GUID CLSID_DSoundRender = MakeGuid("79376820-07D0-11CF-A24D-0020AFD79767");
inline constexpr GUID CLSID_AudioRender = MakeGuid("e30629d1-27e5-11ce-875d-00608cb78066");
inline constexpr GUID CLSID_WMAsfWriter = MakeGuid("7c23220e-55bb-11d3-8b16-00c04fb6bd3d");
inline constexpr GUID CLSID_ACMWrapper = MakeGuid("6a08cf80-0e18-11cf-a24d-0020afd79767");
