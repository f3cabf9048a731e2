// What the Ogg splitter reads from its streams' comments besides the media:
// chapters ("CHAPTER01" = "01:02:03.500", "CHAPTER01NAME" = "Intro", ...)
// and the language of a stream ("LANGUAGE" = "English", as a Windows
// primary language identifier, for IAMStreamSelect). Plain functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <vorbis/codec.h>

struct OggChapter {
    static constexpr size_t kMaxName = 31;

    std::string name; // at most kMaxName bytes
    int64_t time = 0; // 100 ns
};

// A chapter time text, [[hours:]minutes:]seconds[.fraction], in 100 ns:
// "01:02:03.500" is 37 235 000 000 and "1:05" 650 000 000. With a fraction,
// the seconds and minutes have two digits each; hours follow two minute
// digits; a fraction has at most seven digits. None for anything else.
std::optional<int64_t> ParseChapterTime(std::string_view text);

// The chapters of one stream's comments, CHAPTER01, CHAPTER02, ... up to the
// first missing one: named by CHAPTERnnNAME or "Chapter n", timed by the
// text (0 when it does not read as a time).
std::vector<OggChapter> ReadChapters(vorbis_comment& comments);

// "hh:mm:ss.mmm name", as the stream selection lists a chapter.
std::wstring ChapterDisplayName(const OggChapter& chapter);

// The Windows primary language identifier of a "LANGUAGE" comment: 0
// without one, 9 (English) for "off", otherwise that of the first language
// name that begins the value (first letter raised: "english" and "English
// (UK)" are 9), 0 when none does.
uint16_t LanguageIdentifier(const char* language);
