// NullCommand: the command that does nothing.
#include "commands/NullCommand.h"

#include "commands/NoThrow.h"

namespace objstore {

Command* NullCommand::create(const Text& text) const {
  return answerWithoutThrowing<Command*>(nullptr, [] { return new NullCommand(); });
}

}  // namespace objstore
