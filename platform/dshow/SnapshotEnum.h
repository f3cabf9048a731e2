// An enumerator over a fixed list of objects taken when it was made (the
// filters of a graph, the devices of a category, the running objects).
// Used from one thread at a time, like every enumerator.
#pragma once

#include "platform/com/ComPtr.h"

#include <algorithm>
#include <vector>

template <class IEnum, class Item, const IID& EnumIid> class CSnapshotEnum : public CUnknown, public IEnum {
public:
    CSnapshotEnum(std::vector<ComPtr<Item>> items, size_t position)
        : CUnknown(L"Snapshot enumerator", nullptr)
        , items_(std::move(items))
        , position_(position)
    { }

    DECLARE_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override
    {
        if (riid == EnumIid)
            return GetInterface(static_cast<IEnum*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(riid, object);
    }

    HRESULT Next(ULONG count, Item** items, ULONG* fetched) override
    {
        if (!items || (count > 1 && !fetched))
            return E_POINTER;
        ULONG n = 0;
        for (; n < count && position_ < items_.size(); ++n)
            items_[position_++].CopyTo(&items[n]);
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }

    HRESULT Skip(ULONG count) override
    {
        position_ = std::min(items_.size(), position_ + count);
        return position_ < items_.size() ? S_OK : S_FALSE;
    }

    HRESULT Reset() override
    {
        position_ = 0;
        return S_OK;
    }

    HRESULT Clone(IEnum** copy) override
    {
        if (!copy)
            return E_POINTER;
        return ComPtr<IEnum>(MakeCom<CSnapshotEnum>(items_, position_)).CopyTo(copy);
    }

    // Hands out an enumerator over `items`, positioned at the first.
    static HRESULT Create(std::vector<ComPtr<Item>> items, IEnum** enumerator)
    {
        if (!enumerator)
            return E_POINTER;
        return ComPtr<IEnum>(MakeCom<CSnapshotEnum>(std::move(items), 0)).CopyTo(enumerator);
    }

private:
    const std::vector<ComPtr<Item>> items_;
    size_t position_;
};
