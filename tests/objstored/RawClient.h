// The tests' own client of the registry service: one connection speaking the wire format
// directly, so that a test can also send what no real client would.
#pragma once

#include <cstdint>
#include <string>

#include "platform/posix/registry/RegistryProtocol.h"

namespace objstore::test {

namespace protocol = platform::posix::protocol;

class RawClient {
 public:
  explicit RawClient(const std::string& socketPath);
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient();

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Hello; the generation page's descriptor in *pageFd (the caller closes it). False when
  // the answer does not come, does not decode, or is not success.
  bool hello(int* pageFd = nullptr);
  // One request and its answer; false when either cannot be exchanged within timeoutMs.
  bool call(const protocol::Request& request, protocol::Response* response, int timeoutMs = 10000);
  bool sendBytes(const std::string& bytes);
  // True when the service closes the connection within timeoutMs (whatever it sent first,
  // read and dropped here).
  bool closedWithin(int timeoutMs);
  // The same without reading anything: what the service sent stays unread.
  bool hungUpWithin(int timeoutMs);
  // The code of an unsolicited answer the service sends within timeoutMs (nothing asked
  // for), or -1 when none comes or the frame is not one.
  int32_t unsolicited(int timeoutMs);

  // Shorthands that answer the response's code (or -1 when the exchange failed).
  int32_t openKey(int64_t base, const std::string& relative, bool create, uint32_t access, bool everyone = false,
                  int64_t* id = nullptr, bool* writable = nullptr);
  int32_t setValue(int64_t key, const std::string& name, const std::string& data, uint32_t type = 1);
  int32_t queryValue(int64_t key, const std::string& name, std::string* data = nullptr);

 private:
  bool readExactly(void* buffer, size_t size, int timeoutMs, int* passedFd);

  int fd_ = -1;
};

// A request of op with nothing set but what the caller sets afterwards.
inline protocol::Request request(protocol::Op op) {
  protocol::Request q;
  q.op = op;
  return q;
}

// A batch that makes the key path and writes count - 1 binary values v1, v2, ... of
// dataSize bytes each (every byte of value i is i's low byte).
inline protocol::Request valuesBatch(const std::string& path, size_t count, size_t dataSize) {
  protocol::Request q = request(protocol::Op::Batch);
  q.batch.resize(count);
  for (size_t i = 0; i < count; ++i) {
    auto& op = q.batch[i];
    op.kind = i == 0 ? protocol::BatchKind::CreateKey : protocol::BatchKind::SetValue;
    op.path = path;
    op.name = "v" + std::to_string(i);
    op.type = 3;
    op.data.assign(i == 0 ? 0 : dataSize, static_cast<uint8_t>(i));
  }
  return q;
}

}  // namespace objstore::test
