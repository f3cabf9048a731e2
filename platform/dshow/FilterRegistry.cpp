/*
 * Keeps a process-wide list of filters, unique by clsid, behind one mutex so that registration,
 * removal and lookup may run on any thread. Lookup copies the matching entries out while holding
 * the lock and sorts them after releasing it.
 */
#include "platform/dshow/FilterRegistry.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex registryMutex;
// The vector is created on the first call, and callers must hold registryMutex while they use the
// returned reference.
std::vector<RegisteredFilter>& registeredFilters()  // with registryMutex
{
    static std::vector<RegisteredFilter> filters;
    return filters;
}

bool matches(const GUID& pattern, const GUID& value)
{
    // GUID_NULL on either side is a wildcard: a pin type with a null subType accepts every subtype
    // of its major type, and a query with a null subType matches every subtype.
    return pattern == GUID_NULL || value == GUID_NULL || pattern == value;
}

}  // namespace

void RegisterFilter(RegisteredFilter filter)
{
    std::lock_guard lock(registryMutex);
    auto& filters = registeredFilters();
    auto it = std::find_if(filters.begin(), filters.end(), [&](const RegisteredFilter& f) { return f.clsid == filter.clsid; });
    if (it != filters.end())
        *it = std::move(filter);
    else
        filters.push_back(std::move(filter));
}

void UnregisterFilter(REFCLSID clsid)
{
    std::lock_guard lock(registryMutex);
    auto& filters = registeredFilters();
    std::erase_if(filters, [&](const RegisteredFilter& f) { return f.clsid == clsid; });
}

std::vector<RegisteredFilter> FindFiltersAccepting(REFGUID majorType, REFGUID subType)
{
    std::vector<RegisteredFilter> found;
    {
        std::lock_guard lock(registryMutex);
        for (const RegisteredFilter& f : registeredFilters()) {
            if (f.merit <= MERIT_DO_NOT_USE)
                continue;
            if (std::any_of(f.inputTypes.begin(), f.inputTypes.end(), [&](const RegPinType& t) {
                    return matches(t.majorType, majorType) && matches(t.subType, subType);
                }))
                found.push_back(f);
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const RegisteredFilter& a, const RegisteredFilter& b) { return a.merit > b.merit; });
    return found;
}

HRESULT CreateRegisteredFilter(const RegisteredFilter& filter, IBaseFilter** created)
{
    // A set factory takes precedence over the clsid; without one, CoCreateInstance creates the
    // filter in process.
    if (filter.factory)
        return filter.factory(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(created));
    return CoCreateInstance(filter.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(created));
}
