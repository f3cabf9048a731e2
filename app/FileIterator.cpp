/*
 * Lists a folder's entry names once per Scan and hands them out one at a time. First rescans and
 * restarts the cursor, while Next walks the stored list, so the list reflects the folder only as
 * of the last Scan. Scan asks the virtual Accept about each name. The numbered-recording subclass
 * overrides Accept to keep only non-folder entries named as the base name, then nothing, three
 * characters or a long number, then the stored extension.
 */
#include "app/FileIterator.h"

#include "settings/SettingsStore.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace dkhelp {

CFileIterator::CFileIterator(std::string folder)
    : folder_(std::move(folder))
{
    names_.reserve(50);
}

void CFileIterator::Scan()
{
    names_.clear();
    cursor_ = 0;
    std::error_code ec;
    // Iteration stops at the first error, whether from opening the folder or from advancing, and
    // keeps the names gathered until then; the error itself is not reported.
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (Accept(name))
            names_.push_back(std::move(name));
    }
}

bool CFileIterator::Accept(const std::string&)
{
    return true;
}

std::string CFileIterator::First()
{
    Scan();
    return Next();
}

std::string CFileIterator::Next()
{
    // Returns a copy and leaves the stored name in place; once cursor_ reaches the end, every
    // further call returns an empty string until First rescans.
    return cursor_ < names_.size() ? names_[cursor_++] : std::string();
}

// A SettingsStore is constructed here only to read the stored format's extension.
CSpawnFileIterator::CSpawnFileIterator(std::string folder, const std::string& templatePath)
    : CSpawnFileIterator(std::move(folder), templatePath, SettingsStore().formatExtension())
{
}

CSpawnFileIterator::CSpawnFileIterator(std::string folder, const std::string& templatePath, std::string extension)
    : CFileIterator(std::move(folder))
{
    // Only '/' separates folders here. The base name is what follows the last slash, with the last
    // dot and everything after it removed, so "/rec/take.one.wav" gives "take.one"; a name without
    // a dot stays whole.
    const std::size_t slash = templatePath.rfind('/');
    std::string name = slash == std::string::npos ? templatePath : templatePath.substr(slash + 1);
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos)
        name.erase(dot);
    baseName_ = std::move(name);
    extension_ = std::move(extension);
}

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

bool isLongOutputNumber(std::string_view digits)
{
    // "1000" and "999999999" pass; "0999" (leading zero), "123" (three digits) and "1000000000"
    // (ten digits) fail.
    return digits.size() >= 4 && digits.size() <= 9 && digits.front() != '0'
        && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

bool CSpawnFileIterator::Accept(const std::string& name)
{
    std::error_code ec;
    // Folders are refused even when their names match; if the check itself fails, it returns false
    // and the entry is judged by its name alone.
    if (std::filesystem::is_directory(std::filesystem::path(folder()) / name, ec))
        return false;
    const std::size_t extensionLength = extension_.size();
    // An empty stored extension refuses every name, and a name shorter than the extension cannot
    // match.
    if (extension_.empty() || name.size() < extensionLength
        || !equalIgnoringCase(std::string_view(name).substr(name.size() - extensionLength), extension_)) {
        return false;
    }
    const std::string_view stem = std::string_view(name).substr(0, name.size() - extensionLength);
    if (!stem.starts_with(baseName_))
        return false;
    // starts_with guarantees stem is at least as long as baseName_. With base "rec" and ".wav":
    // "rec.WAV" leaves 0 (accepted), "recab1.wav" leaves 3 (accepted), "rec12.wav" leaves 2
    // (refused), and "rec1000.wav" is checked as "1000".
    const std::size_t numberLength = stem.size() - baseName_.size();
    return numberLength == 0 || numberLength == 3 || isLongOutputNumber(stem.substr(baseName_.size()));
}

} // namespace dkhelp
