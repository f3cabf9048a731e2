// CaptureFormats: the capture formats a capture device offers, as the
// recorder asks for them ("Device Settings %d"): its sampling rates, channel
// counts and sample widths, each ascending without repeats, read from the
// stream capabilities (IAMStreamConfig) of its first output pin. Used on the
// user-interface thread.
#pragma once

#include <cstdint>
#include <vector>

struct CaptureFormats {
    std::vector<int32_t> rates;
    std::vector<int16_t> channels;
    std::vector<int16_t> bits;
};

enum class CaptureFormatsResult {
    Listed,
    NoDevice, // no capture device has that index
    NoFormats, // the device offers no pin, no capability list or no PCM format
};

// The formats of the capture device at `device` in the capture device list.
CaptureFormatsResult ListCaptureFormats(int device, CaptureFormats& formats);
