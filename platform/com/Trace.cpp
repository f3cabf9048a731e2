/*
 * KESTRA_DEBUG is parsed once, on the first TraceEnabled call, into a category list that
 * TraceEnabled matches exactly; TraceWrite writes one tagged line to standard error.
 */
#include "platform/com/Trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {
struct TraceSettings {
    bool all = false;
    std::vector<std::string> categories;

    TraceSettings()
    {
        const char* env = std::getenv("KESTRA_DEBUG");
        if (!env)
            return;
        std::string_view list(env);
        while (!list.empty()) {
            const auto comma = list.find(',');
            const std::string_view item = list.substr(0, comma);
            // Empty items from doubled or trailing commas are skipped; all or * turns on every
            // category whatever else is listed.
            if (item == "all" || item == "*")
                all = true;
            else if (!item.empty())
                categories.emplace_back(item);
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        }
    }
};

const TraceSettings& settings()
{
    // A function-local static is initialised once even under concurrent first calls, so later
    // changes to the environment are not seen.
    static const TraceSettings instance;
    return instance;
}
} // namespace

bool TraceEnabled(std::string_view category)
{
    const TraceSettings& s = settings();
    if (s.all)
        return true;
    for (const std::string& c : s.categories)
        if (c == category)
            return true;
    return false;
}

void TraceWrite(std::string_view category, const char* format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut at 1023 characters; vsnprintf always terminates the buffer.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // Only 16 bits of the hashed id are kept, so two threads may share a tag.
    const auto thread = std::hash<std::thread::id>()(std::this_thread::get_id()) & 0xFFFF;
    // One write per line keeps lines of different threads apart.
    std::fprintf(stderr, "[kestra:%.*s %04zx] %s\n", static_cast<int>(category.size()), category.data(),
        thread, message);
}
