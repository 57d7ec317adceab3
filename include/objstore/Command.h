// Command: a Data that carries the bytes to send to the device, plus the operations a host
// calls on it. Commands are made by the module (CommandManager::createCommand) and given
// back to it (CommandManager::releaseCommand); a host only calls them through the virtual
// table, so it needs none of the module's symbols. The slot order continues Data's and is
// fixed by declaration order below.
//
// No operation lets an exception out: where one could fail for want of memory it answers
// as documented and leaves the reason in the thread's last error.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "objstore/Data.h"

namespace objstore {

class Command : public Data {
 public:
  // Built only by the module.
  Command();
  explicit Command(const Data& data);
  Command(const uint8_t* bytes, uint32_t count);
  // The bytes of the "Data" byte-array property of the property text; empty when it has
  // none.
  explicit Command(const std::string& text);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  ~Command() override;

  // Data's growing operations, guarded: when the bytes cannot be added the buffer stays as
  // it was, the last error says why (8 out of memory, 534 beyond Data::kMaxBytes) and
  // appendData answers -1.
  void append(const uint8_t* bytes, uint32_t count) override;
  int32_t appendData(const Data& other) override;

  // Virtual operations that Command adds, in their fixed slot order (13 to 25).

  // True if other's content equals this one's, byte for byte.
  virtual bool matches(const Data& other) const;
  virtual bool differs(const Data& other) const;
  // A new command of this object's own class built from the property text, owned by the
  // caller; null when memory runs out.
  virtual Command* create(const std::string& text) const;
  // Whether the received bytes answer this command.
  virtual bool isResponse(const Data& received) const;
  // Slots kept for the host; the module gives them no meaning.
  virtual int32_t reserved17(int32_t value);
  virtual int32_t reserved18();
  virtual bool reserved19();
  // Whether the content is a well-formed message of this command's kind.
  virtual bool isValid() const;
  virtual bool reserved21();
  virtual bool reserved22(int32_t value);
  virtual bool reserved23();
  virtual bool reserved24(int32_t value);
  virtual void reserved25(int32_t value);

  // Not part of the virtual table.

  // The name a prototype is registered under with the command manager.
  const std::string& name() const { return name_; }

 protected:
  void setName(std::string name) { name_ = std::move(name); }

 private:
  std::string reservedText_;  // kept empty by every command of this module
  std::string name_;
};

}  // namespace objstore
