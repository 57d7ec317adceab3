// The registry service's wire format: encoding and strict decoding of its messages.
#include "platform/posix/registry/RegistryProtocol.h"

#include <cstring>

namespace objstore::platform::posix::protocol {

namespace {

// Turns requests and answers into frames, a little-endian payload size followed by the payload,
// and back again. The encoders append fields through a Writer, whose finish() fills in the size
// once it is known. The decoders take the payload without its header, after readHeader() has given
// its size, and walk it with a Reader that must end exactly at the last byte. Fields carry no
// tags, so each decoder has to read them in the order its encoder wrote them. An answer does not
// name its operation either: the caller passes the op of the request it belongs to.
class Writer {
 public:
  // The frame starts at the current end of out, so frames already there stay untouched; the header
  // is zeros until finish().
  explicit Writer(std::string* out) : out_(out), start_(out->size()) { out_->append(kHeaderSize, '\0'); }
  void u8(uint8_t v) { out_->push_back(static_cast<char>(v)); }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  // Shifted as unsigned, so a negative id keeps its bit pattern: -1 goes out as eight FF bytes.
  void i64(int64_t value) {
    const auto v = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) out_->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  // An oversized field writes nothing and is only noted; finish() then fails, so the encoders need
  // not check each write.
  void bytes(const void* data, size_t size) {
    if (size > kMaxPayload) {
      tooLarge_ = true;
      return;
    }
    u32(static_cast<uint32_t>(size));
    out_->append(static_cast<const char*>(data), size);
  }
  void text(const std::string& s) { bytes(s.data(), s.size()); }
  void blob(const std::vector<uint8_t>& b) { bytes(b.data(), b.size()); }
  void flag(bool b) { u8(b ? 1 : 0); }

  // Fills in the header; false (and the frame taken back) when the payload is too large.
  bool finish() {
    // The size counts the payload alone, without the header: 300 bytes give 2C 01 00 00.
    const size_t payload = out_->size() - start_ - kHeaderSize;
    if (tooLarge_ || payload > kMaxPayload) {
      out_->resize(start_);
      return false;
    }
    for (int i = 0; i < 4; ++i) (*out_)[start_ + i] = static_cast<char>((payload >> (8 * i)) & 0xFF);
    return true;
  }

 private:
  std::string* out_;
  size_t start_;
  bool tooLarge_ = false;
};

// A cursor over bytes it does not own, which must outlive it. A failed read may already have
// consumed a length, so decoding has to stop at the first false; the callers chain reads with &&
// for that.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool u8(uint8_t* v) {
    if (end_ - p_ < 1) return false;
    *v = *p_++;
    return true;
  }
  bool u32(uint32_t* v) {
    if (end_ - p_ < 4) return false;
    *v = static_cast<uint32_t>(p_[0]) | static_cast<uint32_t>(p_[1]) << 8 | static_cast<uint32_t>(p_[2]) << 16 |
         static_cast<uint32_t>(p_[3]) << 24;
    p_ += 4;
    return true;
  }
  bool i32(int32_t* v) {
    uint32_t u = 0;
    if (!u32(&u)) return false;
    *v = static_cast<int32_t>(u);
    return true;
  }
  bool i64(int64_t* v) {
    if (end_ - p_ < 8) return false;
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(p_[i]) << (8 * i);
    p_ += 8;
    *v = static_cast<int64_t>(u);
    return true;
  }
  // Bytes other than 0 and 1 are refused rather than taken as true.
  bool flag(bool* b) {
    uint8_t v = 0;
    if (!u8(&v) || v > 1) return false;
    *b = v == 1;
    return true;
  }
  // The length is checked against what is left before anything is allocated.
  bool text(std::string* s) {
    uint32_t n = 0;
    // Compares n with the bytes left instead of computing p_ + n, which could point past the
    // buffer. A length equal to what is left passes, and 0 gives an empty string.
    if (!u32(&n) || static_cast<size_t>(end_ - p_) < n) return false;
    s->assign(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
  }
  bool blob(std::vector<uint8_t>* b) {
    uint32_t n = 0;
    if (!u32(&n) || static_cast<size_t>(end_ - p_) < n) return false;
    b->assign(p_, p_ + n);
    p_ += n;
    return true;
  }
  bool done() const { return p_ == end_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Kind and path come first for every kind, so the shortest operation, a DeleteTree with an empty
// path, takes 1 + 4 = 5 bytes. decodeRequest() bounds its count by that size.
void writeBatchOperation(Writer& w, const BatchOperation& op) {
  w.u8(static_cast<uint8_t>(op.kind));
  w.text(op.path);
  switch (op.kind) {
    case BatchKind::CreateKey: w.flag(op.everyone); break;
    case BatchKind::SetValue:
      w.text(op.name);
      w.u32(op.type);
      w.blob(op.data);
      break;
    case BatchKind::DeleteValue: w.text(op.name); break;
    case BatchKind::DeleteTree: break;
  }
}

bool readBatchOperation(Reader& r, BatchOperation* op) {
  uint8_t kind = 0;
  // The range is checked before the cast, so the switch sees only known kinds; a new kind needs
  // this bound raised too.
  if (!r.u8(&kind) || kind < 1 || kind > 4 || !r.text(&op->path)) return false;
  op->kind = static_cast<BatchKind>(kind);
  switch (op->kind) {
    case BatchKind::CreateKey: return r.flag(&op->everyone);
    case BatchKind::SetValue: return r.text(&op->name) && r.u32(&op->type) && r.blob(&op->data);
    case BatchKind::DeleteValue: return r.text(&op->name);
    case BatchKind::DeleteTree: return true;
  }
  return false;
}

}  // namespace

bool encodeRequest(const Request& q, std::string* out) {
  Writer w(out);
  w.u8(static_cast<uint8_t>(q.op));
  switch (q.op) {
    case Op::Hello: w.u32(q.version); break;
    case Op::OpenKey:
      w.i64(q.baseId);
      w.text(q.basePath);
      w.text(q.relative);
      w.flag(q.create);
      w.u32(q.access);
      // Two flags share one byte and ownerOnly wins: with both set, 2 is sent and the other side
      // reads everyone as false.
      w.u8(q.ownerOnly ? 2 : q.everyone ? 1 : 0);
      break;
    case Op::DeleteKey:
      w.i64(q.baseId);
      w.text(q.basePath);
      w.text(q.relative);
      break;
    case Op::QueryValue:
    case Op::DeleteValue:
      w.i64(q.key);
      w.text(q.name);
      break;
    case Op::SetValue:
      w.i64(q.key);
      w.text(q.name);
      w.u32(q.type);
      w.blob(q.data);
      break;
    case Op::EnumKey:
    case Op::EnumValue:
      w.i64(q.key);
      w.u32(q.index);
      break;
    case Op::Batch:
      w.u32(static_cast<uint32_t>(q.batch.size()));
      for (const BatchOperation& op : q.batch) writeBatchOperation(w, op);
      break;
    case Op::CreateLockFile: w.text(q.fileName); break;
    case Op::KeySecurity: w.i64(q.key); break;
  }
  return w.finish();
}

// On false, q may be partly filled and must not be used. Fields the operation does not carry keep
// what they held before.
bool decodeRequest(const uint8_t* payload, size_t size, Request* q) {
  if (size > kMaxPayload) return false;
  Reader r(payload, size);
  uint8_t op = 0;
  if (!r.u8(&op) || op > kLastOp) return false;
  q->op = static_cast<Op>(op);
  bool ok = false;
  switch (q->op) {
    case Op::Hello: ok = r.u32(&q->version); break;
    case Op::OpenKey: {
      uint8_t rights = 0;
      ok = r.i64(&q->baseId) && r.text(&q->basePath) && r.text(&q->relative) && r.flag(&q->create) &&
           r.u32(&q->access) && r.u8(&rights) && rights <= 2;
      q->everyone = rights == 1;
      q->ownerOnly = rights == 2;
      break;
    }
    case Op::DeleteKey: ok = r.i64(&q->baseId) && r.text(&q->basePath) && r.text(&q->relative); break;
    case Op::QueryValue:
    case Op::DeleteValue: ok = r.i64(&q->key) && r.text(&q->name); break;
    case Op::SetValue: ok = r.i64(&q->key) && r.text(&q->name) && r.u32(&q->type) && r.blob(&q->data); break;
    case Op::EnumKey:
    case Op::EnumValue: ok = r.i64(&q->key) && r.u32(&q->index); break;
    case Op::Batch: {
      uint32_t count = 0;
      // Each operation takes at least 5 bytes: a count beyond what the payload can hold is a lie.
      if (!r.u32(&count) || count > size / 5) return false;
      // Keeps the announced count even when batch stays empty below, so the caller can tell a
      // batch over the limit from an empty one.
      q->batchCount = count;
      q->batch.clear();
      ok = true;
      // Too many operations still decode as a valid request, but each is read into the same
      // scratch object, so memory does not grow with the count and malformed ones still fail.
      if (count > kMaxBatchOperations) {
        BatchOperation scratch;
        for (uint32_t i = 0; ok && i < count; ++i) ok = readBatchOperation(r, &scratch);
        break;
      }
      q->batch.resize(count);
      for (uint32_t i = 0; ok && i < count; ++i) ok = readBatchOperation(r, &q->batch[i]);
      break;
    }
    case Op::CreateLockFile: ok = r.text(&q->fileName); break;
    case Op::KeySecurity: ok = r.i64(&q->key); break;
  }
  return ok && r.done();
}

bool encodeResponse(Op op, const Response& a, std::string* out) {
  Writer w(out);
  w.u32(static_cast<uint32_t>(a.code));
  // A failure carries no result fields: code 5 for OpenKey is just 05 00 00 00. Only a batch adds
  // the index of the operation that failed.
  if (a.code != 0) {
    if (op == Op::Batch) w.u32(a.failedIndex);
    return w.finish();
  }
  switch (op) {
    case Op::Hello: w.u32(a.version); break;
    case Op::OpenKey:
      w.i64(a.id);
      w.text(a.fullPath);
      w.flag(a.created);
      w.flag(a.writable);
      break;
    case Op::QueryValue:
      w.u32(a.type);
      w.blob(a.data);
      break;
    case Op::EnumKey:
    case Op::EnumValue: w.text(a.name); break;
    case Op::KeySecurity:
      w.u32(a.owner);
      w.flag(a.everyone);
      break;
    // Success of these is told by the code alone.
    case Op::DeleteKey:
    case Op::SetValue:
    case Op::DeleteValue:
    case Op::Batch:
    case Op::CreateLockFile: break;
  }
  return w.finish();
}

bool decodeResponse(Op op, const uint8_t* payload, size_t size, Response* a) {
  if (size > kMaxPayload) return false;
  Reader r(payload, size);
  if (!r.i32(&a->code)) return false;
  bool ok = true;
  // These codes may come from encodeUnsolicited(), which knows no operation, so a bare code is
  // accepted even where a batch failure would need its index. With more bytes following, the
  // normal rules below apply.
  if ((a->code == kAnswerBusy || a->code == kAnswerReconnect) && r.done()) return true;
  if (a->code != 0) {
    if (op == Op::Batch) ok = r.u32(&a->failedIndex);
    return ok && r.done();
  }
  switch (op) {
    case Op::Hello: ok = r.u32(&a->version); break;
    case Op::OpenKey: ok = r.i64(&a->id) && r.text(&a->fullPath) && r.flag(&a->created) && r.flag(&a->writable); break;
    case Op::QueryValue: ok = r.u32(&a->type) && r.blob(&a->data); break;
    case Op::EnumKey:
    case Op::EnumValue: ok = r.text(&a->name); break;
    case Op::KeySecurity: ok = r.u32(&a->owner) && r.flag(&a->everyone); break;
    case Op::DeleteKey:
    case Op::SetValue:
    case Op::DeleteValue:
    case Op::Batch:
    case Op::CreateLockFile: break;
  }
  // Leftover bytes make the answer invalid, even when every field was read.
  return ok && r.done();
}

// Layout of a failed answer without an index, so decodeResponse() can read it whatever request is
// waiting.
void encodeUnsolicited(int32_t code, std::string* out) {
  Writer w(out);
  w.u32(static_cast<uint32_t>(code));
  w.finish();
}

// Refuses an oversized payload from the header alone, before any of it is read; payloadSize is set
// only on success.
bool readHeader(const uint8_t header[kHeaderSize], uint32_t* payloadSize) {
  const uint32_t n = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                     static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
  if (n > kMaxPayload) return false;
  *payloadSize = n;
  return true;
}

}  // namespace objstore::platform::posix::protocol
