// Log components and level bits. A record names the component that wrote it and one level
// bit; the registry switches of that component (a value of the component's name) and of
// "All" decide whether it is written.
#pragma once

#include <cstdint>
#include <string>

namespace objstore {

namespace LogLevel {
inline constexpr uint32_t None = 0;
inline constexpr uint32_t L1 = 1;  // passes whenever the logger is healthy
inline constexpr uint32_t L2 = 2;
inline constexpr uint32_t L4 = 4;
inline constexpr uint32_t L8 = 8;
inline constexpr uint32_t L16 = 16;
inline constexpr uint32_t All = 0xFFFFFFFFu;
}  // namespace LogLevel

class LoggerComponent {
 public:
  LoggerComponent(const char* name, uint32_t level) : name_(name), level_(level) {}
  LoggerComponent(const LoggerComponent&) = delete;
  LoggerComponent& operator=(const LoggerComponent&) = delete;

  virtual std::string name() const { return name_; }
  virtual void setLevel(uint32_t mask) { level_ = mask; }
  virtual uint32_t level() const { return level_; }
  virtual ~LoggerComponent() = default;

  // The name without a copy, for the record writer's hot path.
  const std::string& nameRef() const { return name_; }

 private:
  std::string name_;
  uint32_t level_;
};

// The components of the product family; this module writes under ObjInterpreter and
// Interpreters. All names the mask that applies to every component.
namespace components {
extern LoggerComponent Bidi, ComClientBidi, ComClient, COMServer, CfgUtil, Hbn1Transport, Hbn3Transport,
    Ip1Transport, Ip1Discovery, LegacyClient, PortMonitorUI, PPClient, PPServer, PrintMonitor, Server, All, Special,
    Transport, Usb1Transport, Usb1Discovery, Usb1Hid, Par1Transport, Shared, Utility, InstallHelper, Hcp,
    NpaInterpreter, EscInterpreter, ObjInterpreter, Interpreters, ComponentInstall;
}  // namespace components

}  // namespace objstore
