// A capture file's line, as objstore-host replay reads what a customer sent: any bytes. A
// line that reads is written again by the builder and read back, and must give the same
// fields; every text field that is hexadecimal decodes to half its length. Beyond that: no
// crash, no leak, no undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "capture/CaptureLine.h"

using objstore::capture::Field;
using objstore::capture::Fields;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  Fields fields;
  std::string why;
  if (!objstore::capture::readLine(line, fields, why)) {
    if (why.empty()) std::abort();
    return 0;
  }
  objstore::capture::LineBuilder again;
  for (const auto& [name, field] : fields) {
    switch (field.kind) {
      case Field::Kind::Text: again.text(name.c_str(), field.text); break;
      case Field::Kind::Number: again.number(name.c_str(), field.number); break;
      case Field::Kind::Flag: again.flag(name.c_str(), field.flag); break;
      case Field::Kind::Null: again.null(name.c_str()); break;
    }
    std::string bytes;
    if (field.kind == Field::Kind::Text && objstore::capture::fromHex(field.text, bytes) &&
        bytes.size() * 2 != field.text.size())
      std::abort();
  }
  // A name with a NUL in it is cut by the builder's C string: such a line is not compared.
  for (const auto& [name, field] : fields)
    if (name.find('\0') != std::string::npos) return 0;
  Fields back;
  if (!objstore::capture::readLine(again.finish(), back, why) || back.size() != fields.size()) std::abort();
  for (const auto& [name, field] : fields) {
    auto it = back.find(name);
    if (it == back.end() || it->second.kind != field.kind || it->second.text != field.text ||
        it->second.number != field.number || it->second.flag != field.flag)
      std::abort();
  }
  return 0;
}
