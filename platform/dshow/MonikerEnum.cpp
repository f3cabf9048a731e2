/*
 * Wraps a fixed vector of monikers in an IEnumMoniker that walks it with one cursor.
 * CreateMonikerEnum builds one at position zero. Clone builds another over the same list at the
 * current position, and from then on the two advance on their own.
 */
#include "platform/dshow/MonikerEnum.h"

#include <algorithm>

namespace {

class CEnumMoniker : public CUnknown, public IEnumMoniker {
public:
    CEnumMoniker(std::vector<ComPtr<IMoniker>> monikers, size_t position)
        : CUnknown(L"Moniker enumerator", nullptr)
        , monikers_(std::move(monikers))
        , position_(position)
    {
    }

    DECLARE_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IEnumMoniker)
            return GetInterface(static_cast<IEnumMoniker*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(riid, object);
    }

    HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) override
    {
        // A null fetched count is allowed only when one moniker is asked for, since the caller
        // could not otherwise learn how many came back.
        if (!monikers || (count > 1 && !fetched))
            return E_POINTER;
        ULONG n = 0;
        for (; n < count && position_ < monikers_.size(); ++n)
            monikers_[position_++].CopyTo(&monikers[n]);
        if (fetched)
            *fetched = n;
        // Asking for 3 with one left copies that one, sets *fetched to 1 and returns S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }

    HRESULT Skip(ULONG count) override
    {
        // The cursor stops at the end: with 5 monikers at position 3, Skip(4) leaves it at 5 and
        // returns S_FALSE.
        position_ = std::min(monikers_.size(), position_ + count);
        return position_ < monikers_.size() ? S_OK : S_FALSE;
    }

    HRESULT Reset() override
    {
        position_ = 0;
        return S_OK;
    }

    HRESULT Clone(IEnumMoniker** copy) override
    {
        if (!copy)
            return E_POINTER;
        return ComPtr<IEnumMoniker>(MakeCom<CEnumMoniker>(monikers_, position_)).CopyTo(copy);
    }

private:
    const std::vector<ComPtr<IMoniker>> monikers_;
    size_t position_;  // an enumerator is used from one thread at a time
};

}  // namespace

HRESULT CreateMonikerEnum(std::vector<ComPtr<IMoniker>> monikers, IEnumMoniker** enumerator)
{
    if (!enumerator)
        return E_POINTER;
    return ComPtr<IEnumMoniker>(MakeCom<CEnumMoniker>(std::move(monikers), 0)).CopyTo(enumerator);
}
