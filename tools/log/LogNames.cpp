// The module's components as the tool looks them up.
#include "LogNames.h"

#include <cstdio>

#include "config/AsciiCase.h"

namespace objstore::logtool {

// The table holds addresses of the module's own component objects, so an entry can be compared by
// pointer, as status does to leave out All. Its order is the order in which componentList and
// status print the names.
const std::vector<const LoggerComponent*>& moduleComponents() {
  using namespace components;
  static const std::vector<const LoggerComponent*> all = {
      &Bidi,          &ComClientBidi, &ComClient,     &COMServer,     &CfgUtil,        &Hbn1Transport,
      &Hbn3Transport, &Ip1Transport,  &Ip1Discovery,  &LegacyClient,  &PortMonitorUI,  &PPClient,
      &PPServer,      &PrintMonitor,  &Server,        &All,           &Special,        &Transport,
      &Usb1Transport, &Usb1Discovery, &Usb1Hid,       &Par1Transport, &Shared,         &Utility,
      &InstallHelper, &Hcp,           &NpaInterpreter, &EscInterpreter, &ObjInterpreter, &Interpreters,
      &ComponentInstall};
  return all;
}

// Scans the table from the front. The pointer handed back refers to a component with static
// storage, so the caller has nothing to free.
const LoggerComponent* findComponent(const std::string& name) {
  for (const LoggerComponent* c : moduleComponents())
    if (equalsIgnoringAsciiCase(c->nameRef(), name)) return c;
  return nullptr;
}

std::string componentList() {
  std::string list;
  for (const LoggerComponent* c : moduleComponents()) list += (list.empty() ? "" : ", ") + c->nameRef();
  return list;
}

std::string describeMask(uint32_t mask) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08x", mask);
  std::string text = hex;
  // The two special masks are answered before the bit loop, which would list 32 numbers for one
  // and leave empty brackets for the other.
  if (mask == LogLevel::All) return text + " (every level)";
  if (mask == 0) return text + " (none)";
  std::string bits;
  // Walks from the lowest bit up: 0x0000000a has bits 1 and 3 set and becomes "0x0000000a (2, 8)".
  for (int bit = 0; bit < 32; ++bit)
    if (mask & (1u << bit)) bits += (bits.empty() ? "" : ", ") + std::to_string(1u << bit);
  return text + " (" + bits + ")";
}

}  // namespace objstore::logtool
