// The registry service's request decoder over arbitrary payloads (what a peer sends after
// a frame header). A payload that decodes must be exactly the encoding of what it decoded
// to: the decoder accepts one spelling of each message and nothing beside it. Beyond that:
// no crash, no leak, no undefined behaviour, no allocation beyond what the payload holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/registry/RegistryProtocol.h"

namespace protocol = objstore::platform::posix::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  protocol::Request request;
  if (!protocol::decodeRequest(data, size, &request)) return 0;
  std::string frame;
  if (!protocol::encodeRequest(request, &frame)) std::abort();
  uint32_t announced = 0;
  if (frame.size() != size + protocol::kHeaderSize ||
      !protocol::readHeader(reinterpret_cast<const uint8_t*>(frame.data()), &announced) || announced != size ||
      std::memcmp(frame.data() + protocol::kHeaderSize, data, size) != 0)
    std::abort();
  return 0;
}
