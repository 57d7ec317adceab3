// The system registry: keys opened and created by path under a hive, typed values, deletion
// and enumeration by index. Every call answers the platform's result code (0 success, 2 not
// found, 5 access denied, 234 more data, 259 no more items, 1018 key deleted, ...).
//
// Windows: the advapi32 calls of the same names; KEY_WOW64_64KEY in an access mask selects
// the 64-bit view. POSIX: the machine's registry is held by one service (objstored) that
// every process reaches over a Unix socket (OBJSTORE_REGISTRY_SOCKET names it, else
// /run/objstore/registry.sock); it applies the platform's key rights by the caller's uid
// (keys made with the Everyone descriptor are every user's to write, others their maker's
// and root's) and its limits (1816 past them). Key opens are remembered per process while
// the service's generation says nothing changed: an open seen before costs no round trip,
// a change by any process is seen by the next open. Without a service every call answers
// 1062 at once; a service that does not answer within 10 s, 1460. OBJSTORE_REGISTRY=PATH
// names instead a private SQLite store opened in the process, refused with 5 unless it
// belongs to the process's user alone. In both, key and value names are compared without
// regard to ASCII case and kept as first written, and writes wait for other writers instead
// of failing.
// Both backends keep the platform's limits and answer 87 past them: key names of 255
// characters, 512 levels of keys, value names of 16,383 characters (and, POSIX, a key path
// of 32,767 characters, so the store grows linearly with what is written).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/SecurityAttributes.h"

namespace objstore::platform {

using RegistryHandle = void*;

// The predefined root of the local-machine hive; never closed.
RegistryHandle localMachineKey();

inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;

inline constexpr uint32_t kKeyQueryValue = 0x0001;
inline constexpr uint32_t kKeySetValue = 0x0002;
inline constexpr uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr uint32_t kKeyNotify = 0x0010;
inline constexpr uint32_t kKeyWow64_64Key = 0x0100;
inline constexpr uint32_t kKeyRead = 0x20019;
inline constexpr uint32_t kKeyWrite = 0x20006;
inline constexpr uint32_t kKeyAllAccess = 0xF003F;

// Opens parent\path (an empty path opens parent itself again).
int32_t regOpenKey(RegistryHandle parent, const char* path, uint32_t access, RegistryHandle* key);

// Opens parent\path, creating every missing key on the way, non-volatile, with the given
// security attributes (may be null). created, when given, tells whether the last key is new.
int32_t regCreateKey(RegistryHandle parent, const char* path, uint32_t access, const SecurityAttributes* attributes,
                     RegistryHandle* key, bool* created = nullptr);

int32_t regCloseKey(RegistryHandle key);

// As RegQueryValueExA: type and size may be null. With data null, answers type and size.
// A size too small for the value answers 234 with type and the size needed filled in.
int32_t regQueryValue(RegistryHandle key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size);

int32_t regSetValue(RegistryHandle key, const char* name, uint32_t type, const uint8_t* data, uint32_t size);

int32_t regDeleteValue(RegistryHandle key, const char* name);

// Deletes parent\path, which must have no sub-keys (5 otherwise). view is 0 or
// kKeyWow64_64Key: the registry view in which path is looked up.
int32_t regDeleteKey(RegistryHandle parent, const char* path, uint32_t view);

// The name of sub-key or value number index, in a stable order; nameSize is the buffer's
// size in characters on entry and the name's length (without the zero) on success. A name
// that does not fit answers 234; an index past the end answers 259.
int32_t regEnumKey(RegistryHandle key, uint32_t index, char* name, uint32_t* nameSize);
int32_t regEnumValue(RegistryHandle key, uint32_t index, char* name, uint32_t* nameSize);

// Whether anyone but the administrators may change key (its values, its sub-keys, who may
// change it): 0 with *others set, else the code, and then nothing is known. POSIX: a key
// not made by root (nor by the user a private service or store runs as), or one every user
// may write; a service of an earlier build does not know the question and answers an
// error. Windows: an owner other than the Administrators or the system, or an access list
// (or none) that grants any other account a right to change the key; key must be open with
// READ_CONTROL (kKeyRead holds it).
int32_t regKeyWritableByOthers(RegistryHandle key, bool* others);

// One key's opening asked again and again: answer() is what regOpenKey(parent, path, access)
// answers now (the key closed again at once). The logging gate asks it for the module's
// Local key before every record.
// Windows: the two calls each time (nothing tells a process cheaply that the registry has not
// changed). POSIX, below the local-machine root: the answer is kept while nothing it depends
// on can have changed: the environment's entries that name the registry, and the service's
// tree generation while the service is known to run, or the private store's change counter
// (its first page mapped read-only). Then answer() makes no allocation and no system call
// (a look at the service's connection at most once per clock tick, as a remembered key
// lookup makes); any change, or a kept answer that cannot be validated, opens the key.
class KeyOpenCheck {
 public:
  KeyOpenCheck(RegistryHandle parent, std::string path, uint32_t access);
  KeyOpenCheck(const KeyOpenCheck&) = delete;
  KeyOpenCheck& operator=(const KeyOpenCheck&) = delete;
  ~KeyOpenCheck();

  int32_t answer();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace objstore::platform
