/*
 * Keeps one process-wide map from class id to factory, guarded by a mutex and filled with the
 * standard classes when it is first used. RegisterClassFactory and UnregisterClassFactory edit the
 * map. CoCreateInstance copies the factory it finds and calls it after the lock is released.
 */
#include "platform/dshow/ClassRegistry.h"

#include "platform/dshow/StandardClasses.h"

#include <map>
#include <mutex>

namespace {

class ClassRegistry {
public:
    static ClassRegistry& instance()
    {
        // Built on the first call to instance(), and the language runs that initialization only
        // once even when several threads make the first call together; so the standard classes are
        // in the map before any lookup.
        static ClassRegistry registry;
        return registry;
    }

    void add(REFCLSID clsid, ClassFactory factory)
    {
        std::lock_guard lock(mutex_);
        // A second add for the same class id replaces the earlier factory.
        factories_[clsid] = std::move(factory);
    }

    void remove(REFCLSID clsid)
    {
        std::lock_guard lock(mutex_);
        factories_.erase(clsid);
    }

    ClassFactory find(REFCLSID clsid)
    {
        std::lock_guard lock(mutex_);
        auto it = factories_.find(clsid);
        // Returns a copy of the factory, or an empty function for an unknown id, so the caller can
        // invoke it after the lock is gone.
        return it == factories_.end() ? ClassFactory() : it->second;
    }

private:
    ClassRegistry()
    {
        // Writes the map without mutex_ because no other thread can reach the registry until its
        // construction has finished.
        RegisterStandardClasses([this](REFCLSID clsid, ClassFactory factory) { factories_[clsid] = std::move(factory); });
    }

    std::mutex mutex_;
    std::map<GUID, ClassFactory> factories_;  // with mutex_
};

}  // namespace

void RegisterClassFactory(REFCLSID clsid, ClassFactory factory)
{
    ClassRegistry::instance().add(clsid, std::move(factory));
}

void UnregisterClassFactory(REFCLSID clsid)
{
    ClassRegistry::instance().remove(clsid);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Called outside the registry lock: a factory may create further objects.
    ClassFactory factory = ClassRegistry::instance().find(clsid);
    if (!factory)
        return REGDB_E_CLASSNOTREG;
    return factory(outer, riid, object);
}
