// The registry service's wire format: every message survives a round trip, and a payload
// that is not exactly one well-formed message is refused whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/registry/RegistryProtocol.h"
#include "support/Trace.h"

namespace objstore {
namespace {

namespace protocol = platform::posix::protocol;
using protocol::BatchKind;
using protocol::Op;

std::vector<protocol::Request> everyRequest() {
  std::vector<protocol::Request> all;
  auto add = [&](Op op) -> protocol::Request& {
    all.emplace_back();
    all.back().op = op;
    return all.back();
  };
  add(Op::Hello).version = 7;
  protocol::Request& open = add(Op::OpenKey);
  open.baseId = -5;
  open.basePath = "Software\\V";
  open.relative = "Kry\\Local";
  open.create = true;
  open.access = 0xF003F;
  open.everyone = true;
  protocol::Request& del = add(Op::DeleteKey);
  del.baseId = 1ll << 40;
  del.relative = "gone";
  for (Op op : {Op::QueryValue, Op::DeleteValue}) {
    protocol::Request& q = add(op);
    q.key = 42;
    q.name = std::string("n\0m", 3);
  }
  protocol::Request& set = add(Op::SetValue);
  set.key = 9;
  set.name = "v";
  set.type = 4;
  set.data = {1, 2, 3, 0, 255};
  for (Op op : {Op::EnumKey, Op::EnumValue}) {
    protocol::Request& q = add(op);
    q.key = 3;
    q.index = 0xFFFFFFFFu;
  }
  protocol::Request& batch = add(Op::Batch);
  batch.batch.resize(4);
  batch.batch[0].kind = BatchKind::CreateKey;
  batch.batch[0].path = "A\\B";
  batch.batch[0].everyone = true;
  batch.batch[1].kind = BatchKind::SetValue;
  batch.batch[1].path = "A\\B";
  batch.batch[1].name = "x";
  batch.batch[1].type = 3;
  batch.batch[1].data = {9, 8};
  batch.batch[2].kind = BatchKind::DeleteValue;
  batch.batch[2].path = "A";
  batch.batch[2].name = "y";
  batch.batch[3].kind = BatchKind::DeleteTree;
  batch.batch[3].path = "C";
  add(Op::Batch);  // an empty batch
  add(Op::CreateLockFile).fileName = "objstore-lock.x";
  add(Op::KeySecurity).key = -3;
  return all;
}

// The fields an operation carries, as text, for comparison.
std::string fieldsOf(const protocol::Request& q) {
  std::string s = std::to_string(static_cast<int>(q.op)) + "|";
  switch (q.op) {
    case Op::Hello: return s + std::to_string(q.version);
    case Op::OpenKey:
      return s + std::to_string(q.baseId) + q.basePath + "|" + q.relative + std::to_string(q.create) +
             std::to_string(q.access) + std::to_string(q.everyone);
    case Op::DeleteKey: return s + std::to_string(q.baseId) + q.basePath + "|" + q.relative;
    case Op::QueryValue:
    case Op::DeleteValue: return s + std::to_string(q.key) + q.name;
    case Op::SetValue:
      return s + std::to_string(q.key) + q.name + std::to_string(q.type) + std::string(q.data.begin(), q.data.end());
    case Op::EnumKey:
    case Op::EnumValue: return s + std::to_string(q.key) + "|" + std::to_string(q.index);
    case Op::Batch:
      for (const auto& b : q.batch)
        s += std::to_string(static_cast<int>(b.kind)) + b.path + "|" + b.name + std::to_string(b.type) +
             std::string(b.data.begin(), b.data.end()) + std::to_string(b.everyone) + ";";
      return s;
    case Op::CreateLockFile: return s + q.fileName;
    case Op::KeySecurity: return s + std::to_string(q.key);
  }
  return s;
}

// Encodes q and returns the payload without its header, which is the part decodeRequest takes. The
// expectations here check the header on the way, so each test that uses this covers the framing
// too.
std::string payloadOf(const protocol::Request& q) {
  std::string frame;
  EXPECT_TRUE(protocol::encodeRequest(q, &frame));
  uint32_t size = 0;
  EXPECT_TRUE(protocol::readHeader(reinterpret_cast<const uint8_t*>(frame.data()), &size));
  // The size in the header counts the payload alone, not the header itself.
  EXPECT_EQ(size + protocol::kHeaderSize, frame.size());
  return frame.substr(protocol::kHeaderSize);
}

bool decodes(const std::string& payload, protocol::Request* q = nullptr) {
  protocol::Request scratch;
  return protocol::decodeRequest(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), q ? q : &scratch);
}

// A payload must be used up exactly. Each proper prefix, from zero bytes to one short of the
// whole, has to fail, and so does the whole with one byte more. A new field that the decoder does
// not require would break the first rule.
TEST(ProtocolTest, EveryRequestSurvivesARoundTripAndEveryCutOrAddedByteIsRefused) {
  for (const protocol::Request& q : everyRequest()) {
    OBJSTORE_TRACE(fieldsOf(q));
    const std::string payload = payloadOf(q);
    protocol::Request back;
    ASSERT_TRUE(decodes(payload, &back));
    EXPECT_EQ(fieldsOf(back), fieldsOf(q));
    for (size_t cut = 0; cut < payload.size(); ++cut) EXPECT_FALSE(decodes(payload.substr(0, cut))) << cut;
    EXPECT_FALSE(decodes(payload + '\0'));
  }
}

TEST(ProtocolTest, EveryResponseSurvivesARoundTrip) {
  for (Op op : {Op::Hello, Op::OpenKey, Op::DeleteKey, Op::QueryValue, Op::SetValue, Op::DeleteValue, Op::EnumKey,
                Op::EnumValue, Op::Batch, Op::CreateLockFile, Op::KeySecurity}) {
    OBJSTORE_TRACE(static_cast<int>(op));
    protocol::Response a;
    a.version = 1;
    a.id = 77;
    a.fullPath = "Software\\X";
    a.created = true;
    a.writable = true;
    a.type = 3;
    a.data = {0, 1};
    a.name = "n";
    a.owner = 65534;
    a.everyone = true;
    std::string frame;
    ASSERT_TRUE(protocol::encodeResponse(op, a, &frame));
    protocol::Response back;
    ASSERT_TRUE(protocol::decodeResponse(op, reinterpret_cast<const uint8_t*>(frame.data()) + 4, frame.size() - 4, &back));
    EXPECT_EQ(back.code, 0);
    if (op == Op::OpenKey) {
      EXPECT_EQ(back.id, 77);
      EXPECT_EQ(back.fullPath, a.fullPath);
      EXPECT_TRUE(back.created && back.writable);
    }
    if (op == Op::KeySecurity) {
      EXPECT_TRUE(back.owner == 65534 && back.everyone);
    }
    if (op == Op::QueryValue) {
      EXPECT_EQ(back.data, a.data);
      EXPECT_EQ(back.type, 3u);
    }
    if (op == Op::EnumKey || op == Op::EnumValue) {
      EXPECT_EQ(back.name, "n");
    }
    // A failure carries the code alone (a batch's also its index).
    protocol::Response failed;
    failed.code = 1816;
    failed.failedIndex = 12;
    frame.clear();
    ASSERT_TRUE(protocol::encodeResponse(op, failed, &frame));
    back = protocol::Response();
    ASSERT_TRUE(protocol::decodeResponse(op, reinterpret_cast<const uint8_t*>(frame.data()) + 4, frame.size() - 4, &back));
    EXPECT_EQ(back.code, 1816);
    EXPECT_EQ(back.failedIndex, op == Op::Batch ? 12u : 0u);
    EXPECT_EQ(frame.size(), op == Op::Batch ? 12u : 8u);
  }
}

// Writes the lowest byte first, independent of the host's byte order: u32(5) is 05 00 00 00.
std::string u32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

TEST(ProtocolTest, MalformedPayloadsAreRefused) {
  const std::string i64(8, '\0');
  const struct {
    const char* what;
    std::string payload;
  } cases[] = {
      {"empty", ""},
      {"an unknown operation", std::string(1, '\x0a') + u32(1)},
      {"an operation far out of range", std::string(1, '\xff')},
      {"a flag of 2", std::string(1, '\x01') + i64 + u32(0) + u32(0) + '\x02' + u32(0) + '\x00'},
      {"a text running past the end", std::string(1, '\x03') + i64 + u32(5) + "abc"},
      {"a text length near 4 GiB", std::string(1, '\x03') + i64 + u32(0xFFFFFFFFu)},
      {"a batch count beyond the bound with nothing behind it", std::string(1, '\x08') + u32(protocol::kMaxBatchOperations + 1)},
      {"a batch count the payload cannot hold", std::string(1, '\x08') + u32(1000) + std::string(20, '\x04')},
      {"a batch operation of kind 0", std::string(1, '\x08') + u32(1) + '\x00' + u32(0)},
      {"a batch operation of kind 5", std::string(1, '\x08') + u32(1) + '\x05' + u32(0) + std::string(8, '\0')},
      {"a batch with bytes after its operations", std::string(1, '\x08') + u32(1) + '\x04' + u32(0) + '\x00'},
  };
  for (const auto& c : cases) EXPECT_FALSE(decodes(c.payload)) << c.what;
  uint8_t header[4] = {0, 0, 0, 0};
  const std::string tooLarge = u32(protocol::kMaxPayload + 1);
  std::memcpy(header, tooLarge.data(), 4);
  uint32_t size = 0;
  EXPECT_FALSE(protocol::readHeader(header, &size));
  std::string frame;
  protocol::Request huge;
  huge.op = Op::SetValue;
  huge.data.resize(protocol::kMaxPayload);
  EXPECT_FALSE(protocol::encodeRequest(huge, &frame));
  EXPECT_TRUE(frame.empty());
}

// A batch past the bound is still a well-formed message: it decodes, its operations are
// checked and not kept, and the service answers it with a code of its own.
TEST(ProtocolTest, ABatchPastTheBoundDecodesWithItsCountAndNoOperations) {
  for (uint32_t count : {protocol::kMaxBatchOperations, protocol::kMaxBatchOperations + 1}) {
    protocol::Request batch;
    batch.op = Op::Batch;
    batch.batch.resize(count);
    for (auto& op : batch.batch) op.path = "Software\\K";
    std::string frame;
    ASSERT_TRUE(protocol::encodeRequest(batch, &frame));
    protocol::Request back;
    ASSERT_TRUE(protocol::decodeRequest(reinterpret_cast<const uint8_t*>(frame.data()) + 4, frame.size() - 4, &back));
    EXPECT_EQ(back.batchCount, count);
    EXPECT_EQ(back.batch.size(), count > protocol::kMaxBatchOperations ? 0u : count);
    // A broken last operation still refuses the whole of it.
    frame.back() = '\x02';
    EXPECT_FALSE(protocol::decodeRequest(reinterpret_cast<const uint8_t*>(frame.data()) + 4, frame.size() - 4, &back));
  }
}

// The service's unsolicited answers are the code alone and read as the answer to any
// operation, a batch's too.
TEST(ProtocolTest, UnsolicitedAnswersDecodeAsEveryOperationsAnswer) {
  for (int32_t code : {protocol::kAnswerBusy, protocol::kAnswerReconnect}) {
    std::string frame;
    protocol::encodeUnsolicited(code, &frame);
    ASSERT_EQ(frame.size(), 8u);
    for (uint8_t op = 0; op <= protocol::kLastOp; ++op) {
      protocol::Response back;
      back.failedIndex = 7;
      ASSERT_TRUE(protocol::decodeResponse(static_cast<Op>(op), reinterpret_cast<const uint8_t*>(frame.data()) + 4,
                                           frame.size() - 4, &back))
          << int(op);
      EXPECT_EQ(back.code, code);
    }
  }
  // Any other code alone is still no batch answer.
  const std::string other = std::string("\x05\0\0\0", 4);
  protocol::Response back;
  EXPECT_FALSE(protocol::decodeResponse(Op::Batch, reinterpret_cast<const uint8_t*>(other.data()), 4, &back));
}

}  // namespace
}  // namespace objstore
