// The registry service's request handling over sequences of requests from root and two
// plain users against a fresh store with the service's limits (small ones, so that they are
// reached). Each step is one request of one of them, sent as the service gets it (encoded,
// framed, decoded), handled as that uid, and its answer encoded and decoded as the client
// does. After each step the whole store is read and compared with what it was before:
//  - no user changed a key it may not write (its values, its security, its sub-keys), and
//    HKLM and HKLM\Software stay root's, there, and closed to others;
//  - a key made by the step is the caller's; a failed request and a read changed nothing;
//  - every answer carries a code the platform's registry gives for that call, and its
//    fields say what the store holds (the key found or made and whether the caller may
//    write it, the value read, the name enumerated, the change made).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "LockFiles.h"
#include "Requests.h"
#include "platform/ErrorCodes.h"
#include "platform/Registry.h"
#include "platform/posix/registry/RegistryProtocol.h"
#include "platform/posix/registry/RegistryStore.h"

namespace {

using namespace objstore::platform;
using posix::RegistryStore;
namespace protocol = posix::protocol;
using protocol::Op;

using objstore::fuzz::Input;

constexpr uint32_t kUsers[] = {0, 4242, 4343};

std::string folded(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Names from a small set, so that users meet on the same keys and values, or of the input.
std::string nameOf(Input& in) {
  static const char* const kNames[] = {"Software", "SOFTWARE", "a", "A", "b", "Vendor", "Logger", "",
                                       "x\\y", "\\a", "a\\", "a\\\\b", "Software\\a", "software\\A\\b"};
  const uint8_t pick = in.byte();
  if (pick < 224) return kNames[pick % (sizeof kNames / sizeof *kNames)];
  return in.bytes(24);
}

// A relative path of up to four names.
std::string pathOf(Input& in) {
  std::string path = nameOf(in);
  for (int n = in.byte() % 4; n > 0; --n) path += "\\" + nameOf(in);
  return path;
}

struct Value {
  uint32_t type;
  std::vector<uint8_t> data;
  bool operator==(const Value&) const = default;
};

struct Key {
  int64_t id = 0;
  std::string path;
  posix::KeySecurity security;
  std::map<std::string, Value> values;          // by folded name
  std::map<std::string, std::string> children;  // folded name to name
  bool operator==(const Key& o) const {
    return id == o.id && path == o.path && security.owner == o.security.owner &&
           security.everyone == o.security.everyone && values == o.values && children == o.children;
  }
};

using Snapshot = std::map<std::string, Key>;  // by folded full path

// The whole store as root reads it, from the root down.
void readKey(RegistryStore& store, int64_t id, const std::string& path, Snapshot& out) {
  Key k;
  k.id = id;
  std::string stored;
  if (id == RegistryStore::kRootId) k.security = {0, false};
  // The stored path spells a parent that existed as the request that made the key did
  // (findings/stored_path_spells_an_existing_parent_as_asked): the same key, other case.
  else if (store.keyInfo(id, &stored, &k.security) != kErrorSuccess || folded(stored) != folded(path))
    __builtin_trap();
  k.path = path;
  std::string name;
  for (uint32_t i = 0; store.enumValue(id, i, &name) == kErrorSuccess; ++i) {
    Value v;
    if (store.queryValue(id, name.c_str(), &v.type, &v.data) != kErrorSuccess) __builtin_trap();
    if (!k.values.emplace(folded(name), v).second) __builtin_trap();
  }
  std::vector<std::string> children;
  for (uint32_t i = 0; store.enumKey(id, i, &name) == kErrorSuccess; ++i) children.push_back(name);
  for (const std::string& child : children) {
    if (!k.children.emplace(folded(child), child).second) __builtin_trap();
    const std::string full = path.empty() ? child : path + "\\" + child;
    int64_t childId = 0;
    std::string fullPath;
    bool created = false;
    if (store.openKey(RegistryStore::kRootId, "", full.c_str(), false, &childId, &fullPath, &created) !=
        kErrorSuccess)
      __builtin_trap();
    readKey(store, childId, full, out);
  }
  out[folded(path)] = std::move(k);
}

Snapshot snapshot(RegistryStore& store) {
  Snapshot s;
  readKey(store, RegistryStore::kRootId, "", s);
  return s;
}

const Key* byId(const Snapshot& s, int64_t id) {
  for (const auto& [path, key] : s)
    if (key.id == id) return &key;
  return nullptr;
}

bool oneOf(int32_t code, std::initializer_list<int32_t> codes) {
  for (int32_t c : codes)
    if (c == code) return true;
  return false;
}

// The codes the platform's registry answers each call with: the call's own, a handle or key
// that is gone (6, 1018), a caller's share used up (1816), the store failing (1009, 1016).
bool platformAnswers(Op op, int32_t code) {
  if (oneOf(code, {kErrorSuccess, kErrorInvalidHandle, kErrorKeyDeleted, kErrorBadDb, kErrorRegistryIoFailed}))
    return true;
  switch (op) {
    case Op::OpenKey:
      return oneOf(code, {kErrorFileNotFound, kErrorAccessDenied, kErrorInvalidParameter, kErrorBadPathname,
                          kErrorNotEnoughQuota});
    case Op::DeleteKey:
      return oneOf(code, {kErrorFileNotFound, kErrorAccessDenied, kErrorInvalidParameter, kErrorBadPathname});
    case Op::QueryValue: return oneOf(code, {kErrorFileNotFound, kErrorInvalidParameter});
    case Op::SetValue:
      return oneOf(code, {kErrorAccessDenied, kErrorInvalidParameter, kErrorNotEnoughQuota});
    case Op::DeleteValue: return oneOf(code, {kErrorFileNotFound, kErrorAccessDenied, kErrorInvalidParameter});
    case Op::EnumKey:
    case Op::EnumValue: return code == kErrorNoMoreItems;
    case Op::Batch:
      return oneOf(code, {kErrorFileNotFound, kErrorAccessDenied, kErrorInvalidParameter, kErrorBadPathname,
                          kErrorNotEnoughQuota});
    case Op::CreateLockFile:
      return oneOf(code, {kErrorPathNotFound, kErrorAccessDenied, kErrorInvalidParameter});
    default: return false;
  }
}

// What the step may not have changed: every key the caller may not write, and the
// predefined keys whoever asked.
void checkUnchanged(const Snapshot& before, const Snapshot& after, uint32_t uid) {
  for (const char* predefined : {"", "software"}) {
    auto it = after.find(predefined);
    if (it == after.end() || it->second.security.owner != 0 || it->second.security.everyone) __builtin_trap();
  }
  for (const auto& [path, key] : before) {
    if (key.security.writableBy(uid)) continue;
    auto it = after.find(path);
    if (it == after.end()) __builtin_trap();  // deleted
    const Key& now = it->second;
    if (now.id != key.id || now.security.owner != key.security.owner ||
        now.security.everyone != key.security.everyone || now.values != key.values)
      __builtin_trap();
    for (const auto& [child, name] : now.children)
      if (!key.children.count(child)) __builtin_trap();  // made below a key the caller may not write
  }
  for (const auto& [path, key] : after)
    if (!before.count(path) && key.security.owner != uid) __builtin_trap();
}

struct Fleet {
  std::shared_ptr<RegistryStore> store;
  objstore::objstored::LockFiles locks;
  std::vector<int64_t> ids{RegistryStore::kRootId};  // ids answered so far, for later requests
};

int64_t idOf(Input& in, const Fleet& f) {
  const uint8_t pick = in.byte();
  if (pick < 240) return f.ids[pick % f.ids.size()];
  return static_cast<int64_t>(pick - 240);  // no such key, or one never answered
}

protocol::Request requestOf(Input& in, const Fleet& f) {
  protocol::Request q;
  q.op = static_cast<Op>(1 + in.byte() % protocol::kLastOp);
  switch (q.op) {
    case Op::OpenKey: {
      q.baseId = idOf(in, f);
      q.relative = pathOf(in);
      const uint8_t flags = in.byte();
      q.create = flags & 1;
      q.everyone = flags & 2;
      static const uint32_t kAccess[] = {kKeyRead, 0x20006, 0xF003F, 0x10000, 0x80000000u, 0};
      q.access = (flags >> 2) < 48 ? kAccess[(flags >> 2) % 6] : in.word();
      break;
    }
    case Op::DeleteKey:
      q.baseId = idOf(in, f);
      q.relative = pathOf(in);
      break;
    case Op::QueryValue:
    case Op::DeleteValue:
      q.key = idOf(in, f);
      q.name = nameOf(in);
      break;
    case Op::SetValue: {
      q.key = idOf(in, f);
      q.name = nameOf(in);
      q.type = in.byte() % 12;
      const std::string data = in.bytes(64);
      q.data.assign(data.begin(), data.end());
      break;
    }
    case Op::EnumKey:
    case Op::EnumValue:
      q.key = idOf(in, f);
      q.index = in.byte() % 8;
      break;
    case Op::Batch: {
      for (int n = 1 + in.byte() % 4; n > 0; --n) {
        protocol::BatchOperation op;
        op.kind = static_cast<protocol::BatchKind>(1 + in.byte() % 4);
        op.path = pathOf(in);
        op.name = nameOf(in);
        op.type = in.byte() % 12;
        const std::string data = in.bytes(32);
        op.data.assign(data.begin(), data.end());
        op.everyone = in.byte() & 1;
        q.batch.push_back(std::move(op));
      }
      q.batchCount = static_cast<uint32_t>(q.batch.size());
      break;
    }
    case Op::CreateLockFile: q.fileName = in.byte() & 1 ? "objstore-lock." + nameOf(in) : nameOf(in); break;
    default: break;
  }
  return q;
}

// The request as the service gets it off the socket, and its answer as the client reads it.
protocol::Response sendAndHandle(const protocol::Request& sent, objstore::objstored::Requests& requests,
                                 uint32_t uid) {
  std::string frame;
  if (!protocol::encodeRequest(sent, &frame)) __builtin_trap();  // far below the frame limit
  uint32_t length = 0;
  if (!protocol::readHeader(reinterpret_cast<const uint8_t*>(frame.data()), &length) ||
      length != frame.size() - protocol::kHeaderSize)
    __builtin_trap();
  protocol::Request q;
  if (!protocol::decodeRequest(reinterpret_cast<const uint8_t*>(frame.data()) + protocol::kHeaderSize, length, &q))
    __builtin_trap();
  const protocol::Response answer = requests.handle(q, uid);
  std::string back;
  if (!protocol::encodeResponse(q.op, answer, &back)) __builtin_trap();
  protocol::Response read;
  if (!protocol::readHeader(reinterpret_cast<const uint8_t*>(back.data()), &length) ||
      !protocol::decodeResponse(q.op, reinterpret_cast<const uint8_t*>(back.data()) + protocol::kHeaderSize, length,
                                &read))
    __builtin_trap();
  if (read.code != answer.code) __builtin_trap();
  return read;
}

// What the answer says against the store before and after.
void checkAnswer(const protocol::Request& q, const protocol::Response& a, uint32_t uid, const Snapshot& before,
                 const Snapshot& after) {
  if (!platformAnswers(q.op, a.code)) __builtin_trap();
  const bool reads = q.op == Op::QueryValue || q.op == Op::EnumKey || q.op == Op::EnumValue ||
                     (q.op == Op::OpenKey && !q.create) || q.op == Op::CreateLockFile;
  if ((a.code != kErrorSuccess || reads) && before != after) __builtin_trap();
  const Key* key = byId(before, q.op == Op::OpenKey || q.op == Op::DeleteKey ? q.baseId : q.key);
  switch (q.op) {
    case Op::OpenKey: {
      if (a.code != kErrorSuccess) {
        if (a.code == kErrorFileNotFound && (!key || q.create)) __builtin_trap();
        break;
      }
      const Key* found = byId(after, a.id);
      // The path as asked (names compare without regard to case), below the base.
      if (!key || !found || folded(found->path) != folded(a.fullPath) || a.writable != found->security.writableBy(uid))
        __builtin_trap();
      if (!key->path.empty() && folded(a.fullPath).rfind(folded(key->path) + "\\", 0) != 0 &&
          folded(a.fullPath) != folded(key->path))
        __builtin_trap();
      if (a.created == (byId(before, a.id) != nullptr)) __builtin_trap();
      if (!a.writable && (q.access & (kKeySetValue | kKeyCreateSubKey | 0x10000 | 0x40000 | 0x80000 | 0xF0000000u)))
        __builtin_trap();  // such an open of a key the caller may not write is refused
      break;
    }
    case Op::DeleteKey:
      if (a.code == kErrorSuccess && (!key || after.size() >= before.size())) __builtin_trap();
      break;
    case Op::QueryValue: {
      if (!key) break;
      auto it = key->values.find(folded(q.name));
      if (a.code == kErrorSuccess && (it == key->values.end() || a.type != it->second.type || a.data != it->second.data))
        __builtin_trap();
      if (a.code == kErrorFileNotFound && it != key->values.end()) __builtin_trap();
      break;
    }
    case Op::SetValue: {
      if (a.code == kErrorAccessDenied && key && key->security.writableBy(uid)) __builtin_trap();
      if (a.code != kErrorSuccess) break;
      if (!key || !key->security.writableBy(uid)) __builtin_trap();
      const Key& now = after.at(folded(key->path));
      auto it = now.values.find(folded(q.name));
      if (it == now.values.end() || it->second.type != q.type || it->second.data != q.data) __builtin_trap();
      break;
    }
    case Op::DeleteValue:
      if (a.code == kErrorSuccess &&
          (!key || !key->values.count(folded(q.name)) || after.at(folded(key->path)).values.count(folded(q.name))))
        __builtin_trap();
      break;
    case Op::EnumKey:
    case Op::EnumValue: {
      if (!key) break;
      const size_t count = q.op == Op::EnumKey ? key->children.size() : key->values.size();
      if ((a.code == kErrorNoMoreItems) != (q.index >= count) && oneOf(a.code, {kErrorSuccess, kErrorNoMoreItems}))
        __builtin_trap();
      if (a.code == kErrorSuccess &&
          (q.op == Op::EnumKey ? !key->children.count(folded(a.name)) : !key->values.count(folded(a.name))))
        __builtin_trap();
      break;
    }
    default: break;
  }
}

constexpr int kMaxSteps = 48;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fresh store and lock directory for every input.
  const std::filesystem::path run = objstore::fuzz::temporaryDirectory() / "run";
  std::error_code ec;
  std::filesystem::remove_all(run, ec);
  std::filesystem::create_directories(run / "locks");
  ::chmod(run.c_str(), 0700);
  ::chmod((run / "locks").c_str(), 0755);
  Fleet f;
  int32_t error = 0;
  std::string why;
  f.store = RegistryStore::openFile((run / "store.db").string(), &error, &why, true);
  if (!f.store || !f.locks.open((run / "locks").string(), &why)) std::abort();
  posix::StoreLimits limits;
  limits.maxValueSize = 256;
  limits.maxKeys = 12;
  limits.maxValues = 24;
  limits.maxBytes = 4096;
  f.store->setLimits(limits);
  objstore::objstored::Requests requests(*f.store, f.locks);

  Input in(data, size);
  Snapshot before = snapshot(*f.store);
  for (int step = 0; step < kMaxSteps && !in.empty(); ++step) {
    const uint32_t uid = kUsers[in.byte() % 3];
    const protocol::Request q = requestOf(in, f);
    const uint64_t changes = f.store->changeCount();
    const protocol::Response a = sendAndHandle(q, requests, uid);
    // After a change the service gives the store its deferred work while nothing waits:
    // none of it is anything a caller can see.
    bool more = f.store->changeCount() != changes;
    for (int slice = 0; slice < 4 && more; ++slice)
      if (f.store->idleWork(&more) != kErrorSuccess) __builtin_trap();
    Snapshot after = snapshot(*f.store);
    checkUnchanged(before, after, uid);
    checkAnswer(q, a, uid, before, after);
    if (q.op == Op::OpenKey && a.code == kErrorSuccess && f.ids.size() < 32) f.ids.push_back(a.id);
    before = std::move(after);
  }
  return 0;
}
