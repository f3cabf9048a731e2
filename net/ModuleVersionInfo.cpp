/*
 * Answers both version names with the build's version; any other name is answered empty.
 */
#include "net/ModuleVersionInfo.h"

std::string ModuleVersionInfo::queryValue(const std::string& name) const
{
    if (name == "ProductVersion" || name == "FileVersion")
        return KESTRA_PRODUCT_VERSION;
    return {};
}
