// The 31 components with their default masks.
#include "logging/LoggerComponent.h"

namespace objstore::components {

// Defines the global components; #name turns each identifier into the object's name, so the first
// entry becomes LoggerComponent Bidi("Bidi", LogLevel::All), and renaming one also renames its
// registry value. The mask is the starting level, kept until setLevel replaces it. The
// constructors run during static initialisation, so static objects in other source files cannot
// count on them being ready.
#define OBJSTORE_COMPONENT(name, mask) LoggerComponent name(#name, mask)
OBJSTORE_COMPONENT(Bidi, LogLevel::All);
OBJSTORE_COMPONENT(ComClientBidi, LogLevel::All);
OBJSTORE_COMPONENT(ComClient, 0);
OBJSTORE_COMPONENT(COMServer, 0);
OBJSTORE_COMPONENT(CfgUtil, 0);
OBJSTORE_COMPONENT(Hbn1Transport, 0);
OBJSTORE_COMPONENT(Hbn3Transport, 0);
OBJSTORE_COMPONENT(Ip1Transport, 0);
OBJSTORE_COMPONENT(Ip1Discovery, 0);
OBJSTORE_COMPONENT(LegacyClient, LogLevel::All);
OBJSTORE_COMPONENT(PortMonitorUI, LogLevel::All);
OBJSTORE_COMPONENT(PPClient, 0);
OBJSTORE_COMPONENT(PPServer, 0);
OBJSTORE_COMPONENT(PrintMonitor, LogLevel::All);
OBJSTORE_COMPONENT(Server, 0);
// From here on an unqualified All in this namespace is this component, not the mask LogLevel::All.
OBJSTORE_COMPONENT(All, LogLevel::All);
OBJSTORE_COMPONENT(Special, 0);
OBJSTORE_COMPONENT(Transport, 0);
OBJSTORE_COMPONENT(Usb1Transport, 0);
OBJSTORE_COMPONENT(Usb1Discovery, 0);
OBJSTORE_COMPONENT(Usb1Hid, 0);
OBJSTORE_COMPONENT(Par1Transport, 0);
OBJSTORE_COMPONENT(Shared, 0);
OBJSTORE_COMPONENT(Utility, 0);
OBJSTORE_COMPONENT(InstallHelper, 0);
OBJSTORE_COMPONENT(Hcp, 0);
OBJSTORE_COMPONENT(NpaInterpreter, 0);
OBJSTORE_COMPONENT(EscInterpreter, 0);
OBJSTORE_COMPONENT(ObjInterpreter, 0);
OBJSTORE_COMPONENT(Interpreters, 0);
OBJSTORE_COMPONENT(ComponentInstall, 0);
#undef OBJSTORE_COMPONENT

}  // namespace objstore::components
