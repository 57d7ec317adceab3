// The environment as the windows build's Expat reads it (ExpatEnvironment.h): its debugging
// switches read once per process, any other name as the C runtime has it now.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// A switch's value as the process started with it (or as it was when first asked for).
struct Switch {
  explicit Switch(const char* name) {
    if (const char* value = std::getenv(name)) text = value;
  }
  char* get() { return text ? text->data() : nullptr; }
  std::optional<std::string> text;
};

}  // namespace

extern "C" char* objstore_expat_getenv(const char* name) {
  // The names Expat 2.5 asks for: two at every parser reset, one when it draws a hash salt.
  if (std::strcmp(name, "EXPAT_ACCOUNTING_DEBUG") == 0) {
    static Switch accounting("EXPAT_ACCOUNTING_DEBUG");
    return accounting.get();
  }
  if (std::strcmp(name, "EXPAT_ENTITY_DEBUG") == 0) {
    static Switch entity("EXPAT_ENTITY_DEBUG");
    return entity.get();
  }
  if (std::strcmp(name, "EXPAT_ENTROPY_DEBUG") == 0) {
    static Switch entropy("EXPAT_ENTROPY_DEBUG");
    return entropy.get();
  }
  return std::getenv(name);
}
