// The per-user registry: the HKEY_CURRENT_USER hive kept in one text file in
// the .reg format, $XDG_CONFIG_HOME/kestra/user.reg (~/.config when unset).
//
// The functions keep the semantics of their Windows namesakes (ANSI variants):
// handles, access masks, typed values and result codes. Every call reads the
// file afresh, so a value written by another process is seen at once. A write
// takes an exclusive lock on "user.reg.lock", re-reads the file inside the lock,
// changes that one value and replaces the file atomically (temporary file,
// fsync, rename); two processes writing at the same time never lose each
// other's values. Lines of the file that cannot be parsed are kept as they are
// and their values read as missing, so a damaged or foreign file never stops
// the program.
//
// All functions may be called from any thread; handles may be shared between
// threads.
#pragma once

#include "platform/win/WinDef.h"

#include <string>

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;

// The one predefined root key there is.
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));

// Result codes.
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_WRITE_FAULT = 29;
constexpr LONG ERROR_READ_FAULT = 30;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// RegCreateKeyExA options and dispositions.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens an existing key; ERROR_FILE_NOT_FOUND when it does not exist.
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM access, HKEY* result);

// Opens a key, creating it (and the file) when missing. `keyClass` and
// `security` are accepted for compatibility and ignored; `disposition` may be null.
LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, const char* keyClass, DWORD options,
    REGSAM access, const void* security, HKEY* result, DWORD* disposition);

LONG RegCloseKey(HKEY key);

// Reads a value (null or "" names the key's default value). `type`, `data` and
// `size` may each be null. With `data` null only the size is reported; when the
// buffer is too small the call fails with ERROR_MORE_DATA and `*size` holds the
// size needed, and the buffer's contents are unspecified.
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);

// Stores a value of any type, replacing a value of the same name (names compare
// without regard to ASCII letter case).
LONG RegSetValueExA(
    HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);

// Enumerates the key's values in file order: index 0, 1, ... until
// ERROR_NO_MORE_ITEMS. `nameSize` is the name buffer's size in characters on
// entry and the name's length without its NUL on return. `type`, `data` and
// `dataSize` may be null.
LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, DWORD* type,
    BYTE* data, DWORD* dataSize);

// The registry file of the current user, from the environment at the time of the call.
std::string RegistryFilePath();
