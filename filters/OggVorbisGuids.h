// Media type and class identifiers of the recorder's Vorbis and Ogg filters.
#pragma once

#include "platform/com/Guid.h"

// Vorbis packets, one per sample, with a VorbisFormatBlock (major type MEDIATYPE_Audio).
inline constexpr GUID MEDIASUBTYPE_Vorbis = MakeGuid("CDDCA2D5-6D75-4F98-840E-737BEDD5C63B");
inline constexpr GUID FORMAT_VorbisFormat = MakeGuid("6BDDFA7E-9F22-46A9-AB5E-884EFF294D9F");
// An Ogg byte stream (major type MEDIATYPE_Stream).
inline constexpr GUID MEDIASUBTYPE_Ogg = MakeGuid("D2855FA9-61A7-4DB0-B979-71F297C17A04");

inline constexpr GUID CLSID_VorbisEnc = MakeGuid("889EF574-0656-4B52-9091-072E52BB1B80");
inline constexpr GUID CLSID_OggMux = MakeGuid("8CAE96B7-85B1-4605-B23C-17FF5262B296");
