// HRESULT: the result of every object-model call. Negative values are failures;
// S_OK and the other non-negative values are successes (S_FALSE is a success that
// means "no" or "nothing done"). The codes keep the platform's numeric values,
// because callers compare against them and report them.
#pragma once

#include "platform/com/Types.h"

using HRESULT = std::int32_t;

// Only the sign decides, so S_FALSE (1) and every VFW_S_ code below count as success; a caller
// that must tell them apart from S_OK compares against S_OK itself.
constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}
// True exactly when the top bit of the 32-bit pattern is set, the bit that every MakeHResult
// constant below starts with.
constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}

// A 32-bit pattern as a (possibly negative) HRESULT.
constexpr HRESULT MakeHResult(std::uint32_t bits)
{
    // The conversion keeps the bit pattern (modular since C++20), so 0x80004005 becomes
    // -2147467259 and tests below zero; wrapping literals in this call lets them stay in their
    // readable hexadecimal form while the stored value is the negative int32.
    return static_cast<HRESULT>(bits);
}

// A system error number (Win32-style, for example ERROR_DISK_FULL = 112) as an HRESULT.
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t error)
{
    // Zero, and any pattern that is already negative as an HRESULT, passes through unchanged;
    // otherwise only the low 16 bits of the error are kept, facility 7 goes into bits 16 and up,
    // and the top bit marks failure. Example: ERROR_DISK_FULL = 112 = 0x70 gives 0x80070070.
    return static_cast<HRESULT>(error) <= 0 ? static_cast<HRESULT>(error)
                                            : MakeHResult((error & 0xFFFF) | (7u << 16) | 0x80000000u);
}

inline constexpr HRESULT S_OK = 0;
// Same value as S_OK, so either name compares equal to a plain success.
inline constexpr HRESULT NOERROR = 0;
// Passes SUCCEEDED, so RETURN_IF_FAILED lets it through and execution goes on to the next
// statement.
inline constexpr HRESULT S_FALSE = 1;

inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHResult(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
// These four have exactly the patterns HRESULT_FROM_WIN32 gives for 5, 6, 14 and 87 (for example 5
// | 7 << 16 | 0x80000000 = 0x80070005), so a converted system error compares equal to them.
inline constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005);
inline constexpr HRESULT E_HANDLE = MakeHResult(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
inline constexpr HRESULT MK_E_UNAVAILABLE = MakeHResult(0x800401E3);
inline constexpr HRESULT MK_E_NOOBJECT = MakeHResult(0x800401E5);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHResult(0x80030001);
// Shares the low bits 0x70 with ERROR_DISK_FULL but not the facility, so it differs from
// HRESULT_FROM_WIN32(112) = 0x80070070 and a check for one of them does not catch the other.
inline constexpr HRESULT STG_E_MEDIUMFULL = MakeHResult(0x80030070);

// Filter graph engine codes.
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;
// The success codes are plain positive literals that need no MakeHResult; this one has the same
// low 31 bits as VFW_E_DUPLICATE_NAME, so only the sign tells the success from the failure.
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;
inline constexpr HRESULT VFW_S_PARTIAL_RENDER = 0x00040242;
inline constexpr HRESULT VFW_S_SOME_DATA_IGNORED = 0x00040245;
inline constexpr HRESULT VFW_S_CONNECTIONS_DEFERRED = 0x00040246;
inline constexpr HRESULT VFW_S_RESOURCE_NOT_NEEDED = 0x00040250;
inline constexpr HRESULT VFW_S_MEDIA_TYPE_IGNORED = 0x00040254;
inline constexpr HRESULT VFW_S_AUDIO_NOT_RENDERED = 0x00040258;
inline constexpr HRESULT VFW_S_ESTIMATED = 0x00040260;
inline constexpr HRESULT VFW_S_CANT_CUE = 0x00040268;
// Engine failures share the upper half 0x8004 with the CLASS_E_, REGDB_E_ and MK_E_ codes above,
// so a test on that upper half alone does not single out engine errors.
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = MakeHResult(0x80040200);
inline constexpr HRESULT VFW_E_INVALIDSUBTYPE = MakeHResult(0x80040201);
inline constexpr HRESULT VFW_E_NEED_OWNER = MakeHResult(0x80040202);
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = MakeHResult(0x80040203);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeHResult(0x80040204);
inline constexpr HRESULT VFW_E_FILTER_ACTIVE = MakeHResult(0x80040205);
inline constexpr HRESULT VFW_E_NO_TYPES = MakeHResult(0x80040206);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = MakeHResult(0x80040207);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = MakeHResult(0x80040208);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = MakeHResult(0x80040209);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = MakeHResult(0x8004020A);
inline constexpr HRESULT VFW_E_RUNTIME_ERROR = MakeHResult(0x8004020B);
inline constexpr HRESULT VFW_E_BUFFER_NOTSET = MakeHResult(0x8004020C);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = MakeHResult(0x8004020D);
inline constexpr HRESULT VFW_E_BADALIGN = MakeHResult(0x8004020E);
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = MakeHResult(0x8004020F);
inline constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = MakeHResult(0x80040210);
inline constexpr HRESULT VFW_E_NOT_COMMITTED = MakeHResult(0x80040211);
inline constexpr HRESULT VFW_E_SIZENOTSET = MakeHResult(0x80040212);
inline constexpr HRESULT VFW_E_NO_CLOCK = MakeHResult(0x80040213);
inline constexpr HRESULT VFW_E_NO_SINK = MakeHResult(0x80040214);
inline constexpr HRESULT VFW_E_NO_INTERFACE = MakeHResult(0x80040215);
inline constexpr HRESULT VFW_E_NOT_FOUND = MakeHResult(0x80040216);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = MakeHResult(0x80040217);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = MakeHResult(0x80040218);
inline constexpr HRESULT VFW_E_CHANGING_FORMAT = MakeHResult(0x80040219);
// The values are not contiguous (0x80040219 jumps to 0x80040223), so code must not step through
// them as a range.
inline constexpr HRESULT VFW_E_STATE_CHANGED = MakeHResult(0x80040223);
inline constexpr HRESULT VFW_E_NOT_STOPPED = MakeHResult(0x80040224);
inline constexpr HRESULT VFW_E_NOT_PAUSED = MakeHResult(0x80040225);
inline constexpr HRESULT VFW_E_NOT_RUNNING = MakeHResult(0x80040226);
inline constexpr HRESULT VFW_E_WRONG_STATE = MakeHResult(0x80040227);
inline constexpr HRESULT VFW_E_START_TIME_AFTER_END = MakeHResult(0x80040228);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = MakeHResult(0x8004022A);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED = MakeHResult(0x8004022B);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = MakeHResult(0x8004022C);
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = MakeHResult(0x8004022D);
inline constexpr HRESULT VFW_E_TIMEOUT = MakeHResult(0x8004022E);
inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = MakeHResult(0x8004022F);
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_RANGE = MakeHResult(0x80040230);
inline constexpr HRESULT VFW_E_CIRCULAR_GRAPH = MakeHResult(0x80040231);
inline constexpr HRESULT VFW_E_TIME_ALREADY_PASSED = MakeHResult(0x80040233);
inline constexpr HRESULT VFW_E_ALREADY_CANCELLED = MakeHResult(0x80040234);
inline constexpr HRESULT VFW_E_ADVISE_ALREADY_SET = MakeHResult(0x80040236);
inline constexpr HRESULT VFW_E_NO_ADVISE_SET = MakeHResult(0x80040239);
inline constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = MakeHResult(0x80040240);
inline constexpr HRESULT VFW_E_CANNOT_LOAD_SOURCE_FILTER = MakeHResult(0x80040241);
inline constexpr HRESULT VFW_E_FILE_TOO_SHORT = MakeHResult(0x80040243);
inline constexpr HRESULT VFW_E_INVALID_FILE_VERSION = MakeHResult(0x80040244);
inline constexpr HRESULT VFW_E_INVALID_CLSID = MakeHResult(0x80040247);
inline constexpr HRESULT VFW_E_INVALID_MEDIA_TYPE = MakeHResult(0x80040248);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = MakeHResult(0x80040249);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = MakeHResult(0x80040251);
inline constexpr HRESULT VFW_E_NO_TIME_FORMAT_SET = MakeHResult(0x80040252);
inline constexpr HRESULT VFW_E_MONO_AUDIO_HW = MakeHResult(0x80040253);
inline constexpr HRESULT VFW_E_NO_DECOMPRESSOR = MakeHResult(0x80040255);
inline constexpr HRESULT VFW_E_NO_AUDIO_HARDWARE = MakeHResult(0x80040256);
inline constexpr HRESULT VFW_E_UNSUPPORTED_AUDIO = MakeHResult(0x8004025C);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeHResult(0x8004025F);
inline constexpr HRESULT VFW_E_NO_TIME_FORMAT = MakeHResult(0x80040261);
inline constexpr HRESULT VFW_E_READ_ONLY = MakeHResult(0x80040262);
inline constexpr HRESULT VFW_E_BUFFER_UNDERFLOW = MakeHResult(0x80040264);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = MakeHResult(0x80040265);
inline constexpr HRESULT VFW_E_NO_CAPTURE_HARDWARE = MakeHResult(0x80040275);
// Lies outside the 0x800402xx run that every other engine failure here uses, so a range check on
// that run misses it.
inline constexpr HRESULT VFW_E_BAD_KEY = MakeHResult(0x800403F2);

// Returns the failure from the enclosing function: RETURN_IF_FAILED(pin->Connect(peer, nullptr));
#define RETURN_IF_FAILED(expr)                                                                               \
    do {                                                                                                     \
        const HRESULT hrCheck_ = (expr);                                                                     \
        if (FAILED(hrCheck_))                                                                                \
            return hrCheck_;                                                                                 \
    } while (0)
