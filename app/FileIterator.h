// Listing the files of one folder that pass a filter, and the filter that
// finds numbered recordings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dkhelp {

// Lists the names of the entries of one folder that Accept() lets through,
// in the order the folder yields them. Names are bare file names. An
// iterator is used by one thread at a time.
class CFileIterator {
public:
    explicit CFileIterator(std::string folder);
    virtual ~CFileIterator() = default;

    // Lists the folder anew; a folder that cannot be listed leaves the list empty.
    virtual void Scan();
    // The filter; this one accepts every name.
    virtual bool Accept(const std::string& name);

    // Scan(), then Next().
    std::string First();
    // The name under the cursor, advancing it; empty when the list is exhausted.
    std::string Next();

protected:
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    std::vector<std::string> names_;
    std::size_t cursor_ = 0;
};

// Accepts the files that a template's numbering produced: with template
// ".../dravikaudio.wav" and the stored format's extension ".wav", the files
// "dravikaudio.wav", "dravikaudio001.wav" ... "dravikaudio999.wav" (any
// three characters after the base name count), then "dravikaudio1000.wav"
// and on (see isLongOutputNumber). The extension compares without regard to
// letter case, the base name with it. Folders never count, nor does anything
// when the stored format has no extension.
class CSpawnFileIterator : public CFileIterator {
public:
    // The extension is that of the format stored in the settings.
    CSpawnFileIterator(std::string folder, const std::string& templatePath);
    // The extension is given (with its dot).
    CSpawnFileIterator(std::string folder, const std::string& templatePath, std::string extension);

    bool Accept(const std::string& name) override;

    const std::string& baseName() const { return baseName_; }
    const std::string& extension() const { return extension_; }

private:
    std::string baseName_; // the template's file name without its extension
    std::string extension_; // with its dot
};

// Whether `digits` is a recording number beyond the three-digit range: four to
// nine digits without a leading zero (1000 ... 999999999).
bool isLongOutputNumber(std::string_view digits);

} // namespace dkhelp
