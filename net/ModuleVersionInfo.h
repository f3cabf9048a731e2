// The running program's version information. The values come from the build
// (the project's version in CMake), so every binary of one build answers the
// same and no file has to be read.
#pragma once

#include <string>

class ModuleVersionInfo {
public:
    // "ProductVersion" and "FileVersion" answer the project's version, for
    // example "0.1.0"; any other name answers the empty string.
    std::string queryValue(const std::string& name) const;
};
