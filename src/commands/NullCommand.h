// NullCommand: the command handed out when the property text names nothing better. It
// carries no bytes and keeps every default of Command.
#pragma once

#include <string>

#include "objstore/Command.h"

namespace objstore {

class NullCommand : public Command {
 public:
  NullCommand() = default;

  // A new, empty NullCommand whatever the text; null when memory runs out.
  Command* create(const Text& text) const override;
};

}  // namespace objstore
