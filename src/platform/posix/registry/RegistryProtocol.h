// The wire format between the registry service (objstored) and its clients, the POSIX
// registry calls of every process and the store's tool. Only the service opens the
// machine-wide store; a client asks for exactly the registry operations the platform layer
// needs, and the service answers with the platform's result codes.
//
// A frame is a 32-bit little-endian payload length followed by the payload. A request's
// payload is the operation (one byte) and its fields; a response's payload is the result
// code (signed 32-bit) and, on success, the operation's answer fields. Integers are little
// endian; a text or byte field is a 32-bit length and the bytes. Nothing is optional: a
// payload that does not hold exactly its operation's fields is refused whole, and a peer
// that sends one is disconnected.
//
// Hello is the first exchange of a connection. Its answer carries, as SCM_RIGHTS ancillary
// data, a read-only descriptor of the service's generation page: a sealed memory file of
// little-endian 64-bit words that the service alone writes, so that a client can keep what
// it read for as long as the page says nothing it depends on changed, with no round trip.
//  - word 0, the generation: advanced after every committed change.
//  - word 1, the tree generation: advanced after every committed change to the key tree (a
//    key made or deleted, or who may write it), before the answer to the change goes out;
//    value writes leave it. Key lookups (found or missing, and whether the caller may
//    write) hold while it reads the same; values while word 0 does.
//  - word 2, kTreeMarker when word 1 is kept. A page without it (a service of an earlier
//    build) has only word 0, and everything remembered holds only while that reads the same.
// On a change to the tree the service writes word 0 first, then word 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace objstore::platform::posix::protocol {

inline constexpr uint32_t kVersion = 1;
// The largest payload either side sends or accepts: a value of 1 MiB with room to spare, or
// a batch. Every request is bounded work for the service, a batch included: one of more
// operations than kMaxBatchOperations is answered ERROR_NOT_ENOUGH_QUOTA (failedIndex: the
// first operation past the bound) and changes nothing.
inline constexpr uint32_t kMaxPayload = 2u << 20;
inline constexpr uint32_t kMaxBatchOperations = 1000;
inline constexpr size_t kHeaderSize = 4;

// The generation word of a service that has stopped: it writes this before it exits, so that
// a client reading it knows its connection and everything it remembers are stale.
inline constexpr uint64_t kPageDead = ~uint64_t{0};
// The page's words (indexes of 64-bit words), and the mark of a page that keeps word 1.
inline constexpr size_t kGenerationWord = 0;
inline constexpr size_t kTreeWord = 1;
inline constexpr size_t kTreeMarkerWord = 2;
inline constexpr uint64_t kTreeMarker = 0x6565727420677362u;

// Unsolicited answers: a response frame the service sends without a request, carrying only a
// code, after which it reads nothing more from the connection and closes it. Neither means
// the request the client may have sent meanwhile was applied.
//  - kAnswerBusy (ERROR_BUSY): a new connection refused for now (a limit); try again shortly.
//  - kAnswerReconnect (ERROR_CONNECTION_ABORTED): an idle connection closed to make room;
//    send the request again on a new connection.
// On the wire its payload is the code alone, whatever the client asked; decodeResponse takes
// it as the answer to any operation. No request is answered with either code otherwise.
inline constexpr int32_t kAnswerBusy = 170;
inline constexpr int32_t kAnswerReconnect = 1236;

enum class Op : uint8_t {
  Hello = 0,           // version                            -> version (+ generation fd)
  OpenKey = 1,         // baseId basePath relative create access rights -> id fullPath created writable
  DeleteKey = 2,       // baseId basePath relative           -> nothing
  QueryValue = 3,      // key name                           -> type data
  SetValue = 4,        // key name type data                 -> nothing
  DeleteValue = 5,     // key name                           -> nothing
  EnumKey = 6,         // key index                          -> name
  EnumValue = 7,       // key index                          -> name
  Batch = 8,           // operations                         -> nothing (failedIndex on failure)
  CreateLockFile = 9,  // fileName                           -> nothing
  // Who may change a key. A service of an earlier build takes it for a malformed request and
  // closes the connection: the caller gets an error, never an answer it could trust.
  KeySecurity = 10,    // key                                -> owner everyone
};
inline constexpr uint8_t kLastOp = 10;

// One change of a batch; every path is a full path below the hive's root.
enum class BatchKind : uint8_t {
  CreateKey = 1,    // path everyone
  SetValue = 2,     // path name type data
  DeleteValue = 3,  // path name
  DeleteTree = 4,   // path: the key and every key below it
};

struct BatchOperation {
  BatchKind kind = BatchKind::CreateKey;
  std::string path;
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  bool everyone = false;
};

// Every field of every request; each operation encodes and reads only its own.
struct Request {
  Op op = Op::Hello;
  uint32_t version = kVersion;
  int64_t baseId = 0;
  std::string basePath;
  std::string relative;
  bool create = false;
  uint32_t access = 0;
  bool everyone = false;  // a key made by this open grants every user write access
  // A key made by this open is its maker's and root's alone, whatever its parent grants (a
  // descriptor that does not grant Everyone). On the wire one byte with everyone: 0, 1, 2.
  bool ownerOnly = false;
  int64_t key = 0;
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  uint32_t index = 0;
  std::vector<BatchOperation> batch;
  // Batch: the operations the request holds. Past kMaxBatchOperations they are checked and
  // not kept (batch stays empty).
  uint32_t batchCount = 0;
  std::string fileName;
};

struct Response {
  int32_t code = 0;
  uint32_t version = 0;
  int64_t id = 0;
  std::string fullPath;
  bool created = false;
  bool writable = false;  // the caller may change the key (its values and sub-keys)
  uint32_t type = 0;
  std::vector<uint8_t> data;
  std::string name;
  uint32_t failedIndex = 0;  // Batch: the first operation that failed
  uint32_t owner = 0;        // KeySecurity: the uid that made the key (0: root or the service's user)
  bool everyone = false;     // KeySecurity: every user may change the key
};

// The whole frame (header and payload), appended to out. False when the payload would
// exceed kMaxPayload (out is left as it was).
bool encodeRequest(const Request& request, std::string* out);
bool encodeResponse(Op op, const Response& response, std::string* out);

// The payload length a frame header announces; false when it exceeds kMaxPayload.
bool readHeader(const uint8_t header[kHeaderSize], uint32_t* payloadSize);

// Reads one payload (without its header). False when it is not exactly one well-formed
// message of its kind: an unknown operation, a field running past the end, bytes left over,
// a flag other than 0 or 1, a batch operation of an unknown kind.
bool decodeRequest(const uint8_t* payload, size_t size, Request* request);
// A failure code carries no answer fields (a failed Batch: only failedIndex); success
// carries exactly the operation's. An unsolicited answer decodes as any operation's.
bool decodeResponse(Op op, const uint8_t* payload, size_t size, Response* response);

// The whole frame of an unsolicited answer (kAnswerBusy, kAnswerReconnect), appended to out.
void encodeUnsolicited(int32_t code, std::string* out);

}  // namespace objstore::platform::posix::protocol
