// What the device and compressor lists raise when the platform cannot
// enumerate: the system device enumerator or a category enumerator cannot be
// created. A device that cannot be bound raises std::logic_error instead.
#pragma once

#include <stdexcept>

class DeviceEnumerationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kNoSystemEnumerator = "Failed to create system enumerator";
inline constexpr const char* kNoClassEnumerator = "Failed to create class enumerator";
inline constexpr const char* kBindFailed = "Failed to bind moniker to object";
