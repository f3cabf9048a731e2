/*
 * Supplies RFC 1766 language names from the process environment instead of a system locale
 * database. environmentLocale takes the first non-empty of LC_ALL, LC_MESSAGES and LANG, and
 * rfc1766Name turns it into a lower-case tag. CMultiLanguage answers fixed locale ids from the
 * kLocales table and the two default ids from the environment. GetUserDefaultLCID runs the same
 * lookup in reverse and maps the environment's tag back to a table id.
 */
#include "platform/codecs/LanguageService.h"

#include "platform/dshow/ClassRegistry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kestra::codecs {

namespace {

struct KnownLocale {
    LCID lcid;
    const char* name;
};

// The locales the service knows by number.
const KnownLocale kLocales[] = {
    { 0x0405, "cs-cz" }, { 0x0406, "da-dk" }, { 0x0407, "de-de" }, { 0x0408, "el-gr" }, { 0x0409, "en-us" },
    { 0x040B, "fi-fi" }, { 0x040C, "fr-fr" }, { 0x040E, "hu-hu" }, { 0x0410, "it-it" }, { 0x0411, "ja-jp" },
    { 0x0412, "ko-kr" }, { 0x0413, "nl-nl" }, { 0x0414, "nb-no" }, { 0x0415, "pl-pl" }, { 0x0416, "pt-br" },
    { 0x0419, "ru-ru" }, { 0x041D, "sv-se" }, { 0x041F, "tr-tr" }, { 0x0804, "zh-cn" }, { 0x0404, "zh-tw" },
    { 0x0807, "de-ch" }, { 0x0809, "en-gb" }, { 0x080C, "fr-be" }, { 0x0816, "pt-pt" }, { 0x0C07, "de-at" },
    { 0x0C09, "en-au" }, { 0x0C0A, "es-es" }, { 0x0C0C, "fr-ca" }, { 0x1009, "en-ca" },
};

constexpr const char* kDefaultLanguage = "en-us";

std::string environmentLocale()
{
    // The first variable that is set and non-empty wins, even if its value later turns out
    // unusable.
    for (const char* variable : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return value;
    }
    return {};
}

// "de_DE.UTF-8@euro" -> "de-de"; empty for a locale without a language.
std::string rfc1766Name(const std::string& locale)
{
    // Codeset and modifier are cut off at the first '.' or '@'.
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX")
        return {};
    std::replace(name.begin(), name.end(), '_', '-');
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // Anything but letters and hyphens rejects the whole name. Example: "es_419" becomes "es-419",
    // which has digits, so the result is empty.
    const bool valid = std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalpha(c) || c == '-'; });
    return valid ? name : std::string();
}

std::wstring widen(const std::string& text)
{
    // Widens byte by byte, which is enough for the letters and hyphens that validation lets
    // through.
    return std::wstring(text.begin(), text.end());
}

class CMultiLanguage : public CUnknown, public IMultiLanguage {
public:
    CMultiLanguage(IUnknown* outer, HRESULT*)
        : CUnknown(L"Language names", outer)
    { }

    DECLARE_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IMultiLanguage)
            return GetInterface(static_cast<IMultiLanguage*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(riid, object);
    }

    HRESULT GetRfc1766FromLcid(LCID locale, BSTR* name) override
    {
        if (!name)
            return E_POINTER;
        *name = nullptr;
        std::wstring text;
        // The default ids are answered from the environment, which falls back to "en-us".
        if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT)
            text = environmentLanguage();
        for (const KnownLocale& known : kLocales)
            if (known.lcid == locale)
                text = widen(known.name);
        // A locale id that is neither a default nor in the table gives no name.
        if (text.empty())
            return E_INVALIDARG;
        *name = SysAllocString(text.c_str());
        return *name ? S_OK : E_OUTOFMEMORY;
    }
};

} // namespace

std::wstring environmentLanguage()
{
    const std::string name = rfc1766Name(environmentLocale());
    return widen(name.empty() ? kDefaultLanguage : name);
}

HRESULT CreateMultiLanguage(IUnknown* outer, REFIID riid, void** object)
{
    return CreateComObject<CMultiLanguage>(outer, riid, object);
}

} // namespace kestra::codecs

LCID GetUserDefaultLCID()
{
    const std::string name = kestra::codecs::rfc1766Name(kestra::codecs::environmentLocale());
    for (const auto& known : kestra::codecs::kLocales)
        if (name == known.name)
            return known.lcid;
    return LOCALE_USER_DEFAULT;
}
