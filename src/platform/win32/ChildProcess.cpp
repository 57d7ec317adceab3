// Win32 backend: child processes with CreateProcessA.
#include "platform/ChildProcess.h"

#include "platform/win32/WindowsSupport.h"

namespace objstore::platform {

std::string currentExecutablePath() {
  char buffer[MAX_PATH * 2];
  DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  return (n > 0 && n < sizeof buffer) ? std::string(buffer, n) : std::string();
}

namespace {

// Quotes one argument as the C runtime's command-line parser reads it back.
void appendQuoted(std::string& line, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
    line += arg;
    return;
  }
  line += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') line.append(backslashes * 2 + 1, '\\');
    else line.append(backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments) {
  std::string line;
  appendQuoted(line, program);
  for (const auto& a : arguments) {
    line += ' ';
    appendQuoted(line, a);
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No handle is inherited: a child (or a service it starts, under Wine) that kept the
  // parent's output pipes open would keep whoever reads them waiting after both ended.
  if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  handle_ = reinterpret_cast<intptr_t>(pi.hProcess);
  return true;
}

int ChildProcess::wait() {
  if (!handle_) return -1;
  HANDLE process = reinterpret_cast<HANDLE>(handle_);
  handle_ = 0;
  DWORD code = 0;
  bool ok = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return ok ? static_cast<int>(code) : -1;
}

void ChildProcess::kill() {
  if (handle_) TerminateProcess(reinterpret_cast<HANDLE>(handle_), 137);
}

}  // namespace objstore::platform
