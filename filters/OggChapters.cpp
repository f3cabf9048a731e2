/*
 * Parses the chapter and language comments of an Ogg stream. ParseChapterTime reads a time text
 * right to left, so it meets the fraction and seconds before it knows whether minutes or hours
 * follow. ReadChapters applies it to each numbered CHAPTERnn comment until one is missing, and
 * ChapterDisplayName turns the result back into clock text. LanguageIdentifier maps a name to an
 * identifier from kLanguages by prefix.
 */
#include "filters/OggChapters.h"

#include "platform/dshow/filters/FileSystem.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr int64_t kSecond = 10'000'000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
// Place values stop here (eight digits of hours), so the sum cannot overflow.
constexpr int64_t kMaxPlace = kHour * 10'000'000;
constexpr size_t kMaxLanguage = 128;

struct Language {
    const char* name;
    uint16_t id;
};

constexpr Language kLanguages[] = {
    { "Afrikaans", 0x36 }, { "Albanian", 0x1C }, { "Arabic", 0x01 }, { "Basque", 0x2D },
    { "Belarusian", 0x23 }, { "Bulgarian", 0x02 }, { "Catalan", 0x03 }, { "Chinese", 0x04 },
    { "Croatian", 0x1A }, { "Czech", 0x05 }, { "Danish", 0x06 }, { "Dutch", 0x13 }, { "English", 0x09 },
    { "Estonian", 0x25 }, { "Faeroese", 0x38 }, { "Farsi", 0x29 }, { "Finnish", 0x0B }, { "French", 0x0C },
    { "German", 0x07 }, { "Greek", 0x08 }, { "Hebrew", 0x0D }, { "Hungarian", 0x0E }, { "Icelandic", 0x0F },
    { "Indonesian", 0x21 }, { "Italian", 0x10 }, { "Japanese", 0x11 }, { "Korean", 0x12 },
    { "Latvian", 0x26 }, { "Lithuanian", 0x27 }, { "Malay", 0x3E }, { "Norwegian", 0x14 },
    { "Polish", 0x15 }, { "Portuguese", 0x16 }, { "Romanian", 0x18 }, { "Russian", 0x19 },
    { "Serbian", 0x1A }, { "Slovak", 0x1B }, { "Slovenian", 0x24 }, { "Spanish", 0x0A },
    { "Swahili", 0x41 }, { "Swedish", 0x1D }, { "Thai", 0x1E }, { "Turkish", 0x1F }, { "Ukrainian", 0x22 },
};
static_assert(std::size(kLanguages) == 44);

} // namespace

std::optional<int64_t> ParseChapterTime(std::string_view text)
{
    enum class Field { Seconds, Minutes, Hours };
    int64_t value = 0;
    // place is the weight of the next digit in the current unit: 1, 10, 100 for plain seconds,
    // then kMinute, kHour and their multiples of ten after a colon.
    int64_t place = 1;
    bool dot = false; // a fraction was read
    bool scaled = false; // value is in 100 ns (not yet whole seconds)
    Field field = Field::Seconds;
    int digits = 0; // in the current field
    // Example "01:02:03.500": the fraction gives 5 000 000, the seconds add 30 000 000, then come
    // 2 × kMinute and 1 × kHour, for 37 235 000 000 in all.
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        const char c = *it;
        if (c >= '0' && c <= '9') {
            if (place > kMaxPlace)
                return std::nullopt;
            value += (c - '0') * place;
            place *= 10;
            ++digits;
        } else if (c == '.') {
            if (dot || field != Field::Seconds || value > kSecond || place > kSecond)
                return std::nullopt;
            // The digits read so far were the fraction and are rescaled to 100 ns. For "500",
            // place is 1000, so 500 becomes 5 000 000 (half a second); seven digits leave the
            // value unchanged.
            value = value * kSecond / place;
            place = kSecond;
            dot = scaled = true;
            digits = 0;
        } else if (c == ':' && field == Field::Seconds) {
            if (digits == 0 || digits > 2 || (dot && digits != 2))
                return std::nullopt;
            // Without a fraction the seconds are still whole numbers, so they are scaled now,
            // letting minutes and hours add in 100 ns.
            if (!scaled)
                value *= kSecond;
            scaled = true;
            field = Field::Minutes;
            place = kMinute;
            digits = 0;
        } else if (c == ':' && field == Field::Minutes) {
            if (digits != 2)
                return std::nullopt;
            field = Field::Hours;
            place = kHour;
            digits = 0;
        } else {
            return std::nullopt;
        }
    }
    if (!text.empty() && digits == 0)
        return std::nullopt; // "1:" or ".5": a field without digits
    if (dot && field != Field::Hours && digits != 2)
        return std::nullopt;
    // A time with no colon and no fraction arrives here unscaled: "90" becomes 900 000 000, and an
    // empty text stays 0.
    if (!scaled) {
        if (value > std::numeric_limits<int64_t>::max() / kSecond)
            return std::nullopt;
        value *= kSecond;
    }
    return value;
}

std::vector<OggChapter> ReadChapters(vorbis_comment& comments)
{
    std::vector<OggChapter> chapters;
    for (int n = 1;; ++n) {
        char tag[32];
        // Numbers have at least two digits, so chapter 7 is CHAPTER07 and chapter 100 is
        // CHAPTER100.
        std::snprintf(tag, sizeof tag, "CHAPTER%02d", n);
        const char* time = vorbis_comment_query(&comments, tag, 0);
        if (time == nullptr)
            break;
        OggChapter chapter;
        chapter.time = ParseChapterTime(time).value_or(0);
        std::snprintf(tag, sizeof tag, "CHAPTER%02dNAME", n);
        if (const char* name = vorbis_comment_query(&comments, tag, 0)) {
            chapter.name = name;
        } else {
            char fallback[32];
            std::snprintf(fallback, sizeof fallback, "Chapter %d", n);
            chapter.name = fallback;
        }
        if (chapter.name.size() > OggChapter::kMaxName)
            chapter.name.resize(OggChapter::kMaxName);
        chapters.push_back(std::move(chapter));
    }
    return chapters;
}

std::wstring ChapterDisplayName(const OggChapter& chapter)
{
    // Converts 100 ns units to milliseconds: 37 235 000 000 becomes 3 723 500 ms, printed as
    // "01:02:03.500 ". Hours of 100 or more take more digits.
    const int64_t ms = chapter.time / 10000;
    wchar_t clock[64];
    std::swprintf(clock, 64, L"%02d:%02d:%02d.%03d ", static_cast<int>(ms / 3600000),
        static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
    return clock + WidePath(chapter.name);
}

uint16_t LanguageIdentifier(const char* language)
{
    if (language == nullptr)
        return 0;
    // At most kMaxLanguage bytes are read, so a longer value is cut there.
    std::string value(language, strnlen(language, kMaxLanguage));
    if (value == "off")
        return 0x09;
    // Only the first letter is raised and the rest must match the table's case, so "ENGLISH"
    // matches nothing.
    if (!value.empty() && value[0] >= 'a' && value[0] <= 'z')
        value[0] = static_cast<char>(value[0] - 'a' + 'A');
    // The first entry in table order whose name begins the value wins, so trailing text such as "
    // (UK)" is ignored.
    for (const Language& entry : kLanguages)
        if (value.starts_with(entry.name))
            return entry.id;
    return 0;
}
