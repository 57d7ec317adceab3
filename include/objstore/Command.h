// Command: a Data that carries the bytes to send to the device, plus the operations a host
// calls on it. Commands are made by the module (CommandManager::createCommand) and given
// back to it (CommandManager::releaseCommand); a host only calls them through the virtual
// table, so it needs none of the module's symbols. The slot order continues Data's and is
// fixed by declaration order below.
//
// No operation lets an exception out: where one could fail for want of memory it answers
// as documented and leaves the reason in the thread's last error.
//
// A host built by the platform's compiler on Windows may also destroy a command with its own
// delete: that calls slot 1, which frees the command inside the module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "objstore/Data.h"
#include "objstore/HostTypes.h"

namespace objstore {

class Command : public Data {
 public:
  // Built only by the module.
  Command();
  explicit Command(const Data& data);
  Command(const uint8_t* bytes, uint32_t count);
  // The bytes of the "Data" byte-array property of the property text; empty when it has
  // none.
  explicit Command(std::string_view text);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

#if OBJSTORE_SPELLED_OUT_ABI
  // Slot 1: through the destructor entries at the end of the table, which reach the most
  // derived class.
  void* destroy(unsigned int flags) override {
    if (flags & 1) {
      delete this;
    } else {
      this->~Command();
    }
    return this;
  }
#endif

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
  // caller; null when memory runs out. (Text: the platform library's std::string layout on
  // Windows, see HostTypes.h.)
  virtual Command* create(const Text& text) const;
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

  // Natively the destructor's entries are Data's slot 1; on Windows slot 1 is destroy() and
  // these entries come after slot 25, where no host looks.
  virtual ~Command();

  // Not part of the virtual table.

  // The name a prototype is registered under with the command manager.
  const std::string& name() const { return name_; }

 protected:
  // An empty command of a named class: the name is made with it, not assigned after.
  struct Named {
    std::string_view name;
  };
  explicit Command(Named named) : name_(named.name) {}

  void setName(std::string name) { name_ = std::move(name); }

 private:
  std::string reservedText_;  // kept empty by every command of this module
  std::string name_;
};

// Destroys a command through its slot 1, as a host of either Windows compiler would: the
// same for the module's commands and for any object with Command's table.
inline void destroyCommand(Command* command) {
#if OBJSTORE_SPELLED_OUT_ABI
  command->destroy(1);
#else
  delete command;
#endif
}

}  // namespace objstore
