/*
 * Joins components with one '/': "a" with "/b" gives "a/b", "a/" with "b" gives "a/b", and "" with
 * "b" gives "b".
 */
#include "platform/win/PathFunctions.h"

#include <climits>

bool PathAppendA(std::string& path, std::string_view more)
{
    while (!more.empty() && more.front() == '/')
        more.remove_prefix(1);
    std::string result = path;
    if (!result.empty() && !more.empty() && result.back() != '/')
        result += '/';
    result += more;
    if (result.size() >= PATH_MAX)
        return false;
    path = std::move(result);
    return true;
}
