// The little a freestanding Windows program needs: kernel32 declared by hand, operator new
// on the process heap (where the platform's C runtime takes it), memory and text helpers,
// and a check counter that prints each failure with its line. No C runtime, no standard
// headers: what the host knows of the module it declares itself.
#pragma once

typedef unsigned char uint8_t;
typedef int int32_t;
typedef unsigned int uint32_t;
typedef unsigned int size_t;
typedef unsigned short wchar16;

extern "C" {
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, unsigned long count,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void* __stdcall GetProcessHeap(void);
__declspec(dllimport) void* __stdcall HeapAlloc(void* heap, unsigned long flags, size_t bytes);
__declspec(dllimport) int __stdcall HeapFree(void* heap, unsigned long flags, void* memory);
__declspec(dllimport) size_t __stdcall HeapSize(void* heap, unsigned long flags, const void* memory);
__declspec(dllimport) int __stdcall HeapValidate(void* heap, unsigned long flags, const void* memory);
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) void* __stdcall FindResourceA(void* module, const char* name, const char* type);
__declspec(dllimport) void* __stdcall LoadResource(void* module, void* resource);
__declspec(dllimport) void* __stdcall LockResource(void* data);
__declspec(dllimport) unsigned long __stdcall SizeofResource(void* module, void* resource);
__declspec(dllimport) unsigned long __stdcall GetTempPathA(unsigned long size, char* buffer);
__declspec(dllimport) unsigned long __stdcall GetCurrentProcessId(void);
__declspec(dllimport) int __stdcall CreateDirectoryA(const char* path, void* security);
__declspec(dllimport) int __stdcall SetEnvironmentVariableA(const char* name, const char* value);

// What the compiler may call for copies and zeroing. Volatile so that these loops are not
// themselves turned back into calls of memcpy and memset.
void* __cdecl memcpy(void* to, const void* from, size_t count) {
  volatile uint8_t* d = static_cast<volatile uint8_t*>(to);
  const volatile uint8_t* s = static_cast<const volatile uint8_t*>(from);
  while (count--) *d++ = *s++;
  return to;
}
void* __cdecl memset(void* to, int value, size_t count) {
  volatile uint8_t* d = static_cast<volatile uint8_t*>(to);
  while (count--) *d++ = static_cast<uint8_t>(value);
  return to;
}
int __cdecl _purecall(void) {
  ExitProcess(97);
  return 0;
}
}

// The platform's C runtime takes operator new memory from the process heap.
void* operator new(size_t bytes) {
  void* memory = HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1);
  if (memory == nullptr) ExitProcess(98);
  return memory;
}
void operator delete(void* memory) noexcept {
  if (memory) HeapFree(GetProcessHeap(), 0, memory);
}
void operator delete(void* memory, size_t) noexcept { operator delete(memory); }

namespace host {

inline size_t length(const char* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

inline bool equalBytes(const void* a, const void* b, size_t count) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < count; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

inline void print(const char* text) {
  unsigned long written = 0;
  WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text, length(text), &written, nullptr);
}

// Fixed-size text building without a runtime: appends to a zero-terminated buffer.
template <size_t N>
struct Buffer {
  char text[N] = {};
  size_t used = 0;
  Buffer& add(const char* more) {
    while (*more && used + 1 < N) text[used++] = *more++;
    text[used] = '\0';
    return *this;
  }
  Buffer& addNumber(uint32_t value) {
    char digits[12];
    int at = 11;
    digits[at] = '\0';
    do {
      digits[--at] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    return add(digits + at);
  }
};

inline void printNumber(uint32_t value) { print(Buffer<12>().addNumber(value).text); }

struct Checks {
  uint32_t run = 0;
  uint32_t failed = 0;
};
inline Checks checks;

inline bool check(bool ok, const char* what, int line) {
  ++checks.run;
  if (!ok) {
    ++checks.failed;
    print("FAILED line ");
    printNumber(static_cast<uint32_t>(line));
    print(": ");
    print(what);
    print("\n");
  }
  return ok;
}

}  // namespace host

#define CHECK(expression) host::check((expression), #expression, __LINE__)
