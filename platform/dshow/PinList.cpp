/*
 * Helpers that list a filter's pins through its IEnumPins and ask a single pin for its direction,
 * connected peer and owning filter. Results come back as ComPtrs, and the directional PinsOf
 * filters the full list through DirectionOf.
 */
#include "platform/dshow/PinList.h"

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter)
{
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> pinEnum;
    // A null filter or a failed enumeration gives an empty list rather than an error.
    if (!filter || FAILED(filter->EnumPins(pinEnum.ReleaseAndGetAddressOf())) || !pinEnum)
        return pins;
    IPin* pin = nullptr;
    // Next hands out a counted pin, which is released once the ComPtr in the vector has been made
    // from it.
    while (pinEnum->Next(1, &pin, nullptr) == S_OK) {
        pins.emplace_back(pin);
        pin->Release();
    }
    return pins;
}

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION direction)
{
    std::vector<ComPtr<IPin>> pins;
    for (ComPtr<IPin>& pin : PinsOf(filter))
        if (DirectionOf(pin.Get()) == direction)
            pins.push_back(std::move(pin));
    return pins;
}

PIN_DIRECTION DirectionOf(IPin* pin)
{
    // Stays PINDIR_INPUT if QueryDirection leaves it unwritten.
    PIN_DIRECTION direction = PINDIR_INPUT;
    pin->QueryDirection(&direction);
    return direction;
}

ComPtr<IPin> PeerOf(IPin* pin)
{
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf())))
        peer.Reset();
    return peer;
}

ComPtr<IBaseFilter> OwnerOf(IPin* pin)
{
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter)
        return {};
    ComPtr<IBaseFilter> owner(info.pFilter);
    info.pFilter->Release();
    return owner;
}
