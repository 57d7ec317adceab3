// objstore-reg.
#include "RegTool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ExportFormat.h"
#include "RegArguments.h"
#include "RegText.h"
#include "config/LocalId.h"
#include "system/Exception.h"
#include "platform/ErrorCodes.h"
#include "platform/Registry.h"
#include "platform/SystemPaths.h"
#include "platform/posix/registry/RegistryBatch.h"
#include "platform/posix/registry/RegistryService.h"
#include "platform/posix/registry/RegistryStore.h"

namespace objstore::tools {

namespace {

using platform::RegistryHandle;

// Carries out one registry verb against a private store or the machine's service, whichever is in
// use. runRegTool picks the verb, has checkStore rule out an unusable private store, and hands the
// parsed switches to the verb's function. Reads go through key handles one key at a time, while
// writes are queued in a Changes and leave together in its apply. A refusal anywhere ends in fail,
// whose Failure runRegTool catches, prints and turns into status 1, so the verb functions return
// on success alone.
const char kUsage[] =
    "Usage: objstore-reg query  KEY [/v NAME | /ve | /s]\n"
    "  or:  objstore-reg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "  or:  objstore-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  or:  objstore-reg export KEY FILE [/y]\n"
    "  or:  objstore-reg import FILE\n"
    "  or:  objstore-reg --version\n";
const char kDescription[] =
    "Query and change the registry store that the object-store module reads its settings\n"
    "from, with the verbs and switches of the platform's reg command. KEY is\n"
    "HKLM\\Software\\... (or HKEY_LOCAL_MACHINE\\...). Every change is checked whole before\n"
    "anything is written and is made in one transaction: a bad type, bad data or a missing\n"
    "key changes nothing. export writes KEY and the keys below it to FILE, import adds what\n"
    "such a file holds.\n"
    "\n"
    "Switches:\n"
    "  /v NAME   the value NAME\n"
    "  /ve       the key's default (unnamed) value\n"
    "  /va       every value of the key (delete)\n"
    "  /s        the key and every key below it (query)\n"
    "  /t TYPE   REG_SZ (the default), REG_EXPAND_SZ, REG_DWORD or REG_BINARY (add)\n"
    "  /d DATA   the value's data: text; for REG_DWORD a number, decimal or 0x hexadecimal;\n"
    "            for REG_BINARY pairs of hexadecimal digits (add)\n"
    "  /f        change or delete without asking\n"
    "  /y        overwrite FILE without asking (export)\n"
    "\n"
    "Exit status 0 on success, 1 with a message on the error stream otherwise.\n"
    "\n";
// Shared by codeText and by the verbs that find a key or value missing themselves, so both ways
// give the same message.
const char kNotFound[] = "The system was unable to find the specified registry key or value.";
// 16384 bytes: the longest value name, 16383, and its terminating zero. Key names, at most 255
// long, fit the same buffer.
constexpr uint32_t kNameBuffer = kMaxValueNameLength + 1;

using platform::posix::protocol::BatchKind;
using platform::posix::protocol::BatchOperation;

// The private store's path for messages. An empty OBJSTORE_REGISTRY counts as unset.
std::string storePath() {
  const char* named = std::getenv("OBJSTORE_REGISTRY");
  return named && *named ? std::string(named) : platform::posix::RegistryStore::defaultPath();
}

// Uses the effective uid, the one file permissions are judged by. A uid without a passwd entry
// still gives a usable text, such as "user ? (uid 1234)".
std::string whoIsRunning() {
  const uid_t uid = ::geteuid();
  const passwd* user = ::getpwuid(uid);
  return "user " + std::string(user ? user->pw_name : "?") + " (uid " + std::to_string(uid) + ")";
}

// Makes the message for a failed call. The order matters: a missing key reads the same with either
// store, then come the service's own troubles with their advice, and what is left gets the
// system's text plus the store or socket concerned.
std::string codeText(int32_t code) {
  if (code == platform::kErrorFileNotFound) return kNotFound;
  const bool direct = platform::posix::usesDirectStore();
  const std::string socket = platform::posix::registrySocketPath();
  if (code == platform::kErrorServiceNotActive && !direct)
    return "The registry service is not running: nothing listens at " + socket +
           ". Start it with 'systemctl start objstored.socket' (without systemd: objstored(8) says how), or "
           "name a private store of your own with OBJSTORE_REGISTRY=PATH (objstore-log setup DIR makes one).";
  if (code == platform::kErrorBusy && !direct)
    return "The registry service at " + socket +
           " is busy: it did not take a new connection within 2 s. Try again shortly.";
  std::string text = systemMessage(code);
  // A code the system has no text for is shown by number instead, as in "system error 1234".
  if (text.rfind("Error getting message:", 0) == 0) text = "system error " + std::to_string(code);
  if (direct) {
    // What the store itself refuses names its file: "Access is denied" alone does not say which.
    if (code == platform::kErrorAccessDenied || code == platform::kErrorPathNotFound ||
        code == platform::kErrorBadDb || code == platform::kErrorRegistryIoFailed)
      text += " (registry store " + storePath() + ")";
  } else if (code == platform::kErrorAccessDenied) {
    text += " (the registry service at " + socket + " lets root, a key's maker and, for the module's keys, every user change a key; this is " + whoIsRunning() + ")";
  } else {
    text += " (registry service at " + socket + ")";
  }
  return text;
}

// Ends the command on any code but success. Callers that can go on after a particular code, such
// as "not found" or "no more items", must test for it before they call this.
void check(int32_t code) {
  if (code != platform::kErrorSuccess) fail(codeText(code));
}

// A private store the tool may not use is named with what is wrong with it and who asks,
// before any command reads it.
void checkStore() {
  // With the service there is no file to look at here; its troubles come up in the first call that
  // reaches it.
  if (!platform::posix::usesDirectStore()) return;
  int32_t error = platform::kErrorRegistryIoFailed;
  std::string reason;
  if (platform::posix::RegistryStore::current(&error, &reason)) return;
  const std::string path = storePath();
  struct stat st;
  // ENOENT also comes back when a directory on the way to the file is missing, which is why the
  // directory gets its own stat below. Any other trouble falls through to the general message at
  // the end.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    // Nothing is wrong with a store that is not there yet: say how it comes to be.
    const size_t slash = path.find_last_of('/');
    // The directory part: "registry.db" gives ".", "/registry.db" gives "/", and "/a/b.db" gives
    // "/a". The root needs its own case because cutting at position 0 would leave an empty name.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string text = "The private store " + path + " (OBJSTORE_REGISTRY) does not exist. It is made on the first write "
                       "(objstore-reg add, objstore-log on), in an existing directory of your own that no other user may write: ";
    struct stat dirStat;
    if (::stat(dir.c_str(), &dirStat) != 0) {
      text += "make it first with 'mkdir -m 0700 -p " + dir + "'.";
    } else {
      text += dir + " is not one" + (reason.empty() ? std::string() : " (" + reason + ")") +
              "; for example 'mkdir -m 0700 -p ~/.objstore' and OBJSTORE_REGISTRY=~/.objstore/registry.db.";
    }
    fail(text + " Without OBJSTORE_REGISTRY the tool uses the machine's registry service.");
  }
  std::string text = codeText(error);
  if (!reason.empty()) text += ": " + reason + ".";
  if (error == platform::kErrorAccessDenied) text += " Running as " + whoIsRunning() + ".";
  fail(text);
}

// ---- keys and the store ----

class Key {
 public:
  // Owns one open handle and closes it when the scope ends, also when check or fail leaves by
  // throwing. Copies are forbidden because both would close the same handle.
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (h_) platform::regCloseKey(h_);
  }
  // Where regOpenKey puts the handle. Open a Key once: a second open would overwrite the first
  // handle without closing it.
  RegistryHandle* out() { return &h_; }
  RegistryHandle get() const { return h_; }

 private:
  RegistryHandle h_ = nullptr;
};

std::string displayKey(const std::string& path);

// Everything the command changes, gathered first and then made in one batch: all of it or
// nothing.
class Changes {
 public:
  // This and the three functions below only append to ops_; nothing reaches the store before
  // apply. The order of the calls is the order in the batch, so queue a key before its values.
  void createKey(const std::string& path) {
    BatchOperation op;
    op.kind = BatchKind::CreateKey;
    op.path = path;
    ops_.push_back(std::move(op));
  }
  void setValue(const std::string& path, const Value& v) {
    BatchOperation op;
    op.kind = BatchKind::SetValue;
    op.path = path;
    op.name = v.name;
    op.type = v.type;
    op.data = v.data;
    ops_.push_back(std::move(op));
  }
  void deleteValue(const std::string& path, const std::string& name) {
    BatchOperation op;
    op.kind = BatchKind::DeleteValue;
    op.path = path;
    op.name = name;
    ops_.push_back(std::move(op));
  }
  void deleteTree(const std::string& path) {
    BatchOperation op;
    op.kind = BatchKind::DeleteTree;
    op.path = path;
    ops_.push_back(std::move(op));
  }
  // Sends everything queued as one batch. When the store refuses it, failed may hold the index of
  // the operation at fault; the index is used only if it lies inside ops_, so the starting value
  // kNoFailedOperation names no key.
  void apply() {
    checkServiceTakesIt();
    uint32_t failed = platform::posix::kNoFailedOperation;
    const int32_t code = platform::posix::applyRegistryBatch(ops_, &failed);
    if (code == platform::kErrorSuccess) return;
    std::string text = codeText(code);
    if (failed < ops_.size()) text += " at " + displayKey(ops_[failed].path) + "; nothing was changed.";
    fail(text);
  }

 private:
  // The service makes at most one bounded batch in one turn, so that no user's change holds up
  // another's: a larger command is refused whole here, with the way out, rather than answered
  // as a quota by the service or made in parts.
  void checkServiceTakesIt() const {
    // The limits below belong to the service's protocol, so a private store skips them.
    if (platform::posix::usesDirectStore()) return;
    namespace protocol = platform::posix::protocol;
    protocol::Request request;
    request.op = protocol::Op::Batch;
    request.batch = ops_;
    std::string frame;
    // The request is encoded here as a trial and the frame thrown away: success shows that the
    // batch fits the payload limit as well. The count is tested first, so a batch with too many
    // operations is not encoded at all.
    if (ops_.size() <= protocol::kMaxBatchOperations && protocol::encodeRequest(request, &frame)) return;
    fail("The command makes " + std::to_string(ops_.size()) + " changes; the registry service makes at most " +
         std::to_string(protocol::kMaxBatchOperations) +
         " changes of at most " + std::to_string(protocol::kMaxPayload >> 20) +
         " MiB in all at once, all or nothing. Split the file into smaller imports; nothing was changed.");
  }

  std::vector<BatchOperation> ops_;
};

// An empty path is the hive's root and gets no trailing backslash; "Software\Vendor" becomes
// "HKEY_LOCAL_MACHINE\Software\Vendor".
std::string displayKey(const std::string& path) { return path.empty() ? "HKEY_LOCAL_MACHINE" : "HKEY_LOCAL_MACHINE\\" + path; }

// Returns the code instead of failing, so that keyExists and add can treat a key that does not
// open as an answer. Other callers wrap it in check.
int32_t openKey(const std::string& path, uint32_t access, Key& key) {
  return platform::regOpenKey(platform::localMachineKey(), path.c_str(), access, key.out());
}

// False means "not found" and nothing else; a denied or broken store ends the command rather than
// passing for a missing key.
bool keyExists(const std::string& path) {
  Key key;
  int32_t rc = openKey(path, platform::kKeyRead, key);
  if (rc == platform::kErrorFileNotFound) return false;
  check(rc);
  return true;
}

std::vector<std::string> subKeys(RegistryHandle key) {
  std::vector<std::string> names;
  for (uint32_t i = 0;; ++i) {
    char name[kNameBuffer];
    // Goes in as the buffer's size and comes back as the name's length, so it has to be set anew
    // for each call.
    uint32_t size = sizeof name;
    int32_t rc = platform::regEnumKey(key, i, name, &size);
    // There is no count to loop to: the enumeration ends with this code, which must be tested
    // before check would take it for a failure.
    if (rc == platform::kErrorNoMoreItems) break;
    check(rc);
    names.emplace_back(name, size);
  }
  return names;
}

// Asks twice: first without a buffer to learn the type and size, then for the bytes. A missing
// value gives false and leaves the message to the caller. value.name becomes the name asked for,
// which may differ in case from the stored one.
bool readValue(RegistryHandle key, const std::string& name, Value& value) {
  uint32_t size = 0;
  int32_t rc = platform::regQueryValue(key, name.c_str(), &value.type, nullptr, &size);
  if (rc == platform::kErrorFileNotFound) return false;
  check(rc);
  value.name = name;
  value.data.assign(size, 0);
  check(platform::regQueryValue(key, name.c_str(), &value.type, size ? value.data.data() : nullptr, &size));
  // The second call reports the size again; if the value became shorter in between, the spare zero
  // bytes are cut off.
  value.data.resize(size);
  return true;
}

std::vector<Value> values(RegistryHandle key) {
  std::vector<Value> all;
  for (uint32_t i = 0;; ++i) {
    char name[kNameBuffer];
    uint32_t size = sizeof name;
    int32_t rc = platform::regEnumValue(key, i, name, &size);
    if (rc == platform::kErrorNoMoreItems) break;
    check(rc);
    Value v;
    // A value deleted between the enumeration and this read is left out instead of ending the
    // command.
    if (readValue(key, std::string(name, size), v)) all.push_back(std::move(v));
  }
  return all;
}

// The key and everything below it, each key before its sub-keys.
void readTree(const std::string& path, std::vector<KeyRecord>& tree) {
  // The handle stays open while the sub-keys are visited, so a branch holds one handle per level.
  // The large name buffers live in values and subKeys, which have returned before the recursion
  // goes deeper, so they do not pile up on the stack.
  Key key;
  check(openKey(path, platform::kKeyRead, key));
  tree.push_back({path, values(key.get())});
  // Builds the child's path from the hive's root down: below "" the child "Software" stays
  // "Software", and below that "Vendor" becomes "Software\Vendor".
  for (const std::string& child : subKeys(key.get())) readTree(path.empty() ? child : path + "\\" + child, tree);
}

// ---- values as text ----

const char* typeName(uint32_t type) {
  // Covers more types than parseType accepts for add, because a store or an imported file can hold
  // others. The null for an unknown number makes displayValue print the number.
  switch (type) {
    case platform::kRegNone: return "REG_NONE";
    case platform::kRegSz: return "REG_SZ";
    case platform::kRegExpandSz: return "REG_EXPAND_SZ";
    case platform::kRegBinary: return "REG_BINARY";
    case platform::kRegDword: return "REG_DWORD";
    case 5: return "REG_DWORD_BIG_ENDIAN";
    case 6: return "REG_LINK";
    case 7: return "REG_MULTI_SZ";
    case 11: return "REG_QWORD";
    default: return nullptr;
  }
}


std::string displayValue(const Value& v) {
  const char* name = typeName(v.type);
  std::string line = "    " + (v.name.empty() ? std::string("(Default)") : v.name) + "    ";
  line += name ? name : "REG_0x" + std::to_string(v.type);
  line += "    ";
  // A dword whose data is not exactly 4 bytes long falls through to plain hexadecimal, so that no
  // byte past its end is read.
  if (v.type == platform::kRegDword && v.data.size() == 4) {
    // The lowest byte is stored first: 05 00 00 00 gives 0x5, and 00 00 00 80 gives 0x80000000.
    // The top byte is widened to unsigned before the shift because 0x80 << 24 does not fit a
    // signed int.
    uint32_t n = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", n);
    line += buffer;
  } else if (v.type == platform::kRegSz || v.type == platform::kRegExpandSz) {
    line += textOf(v.data);
  } else {
    line += hex(v.data);
  }
  return line;
}



// Writes a temporary file in the target's own directory, since rename cannot cross file systems,
// and then moves it over the target. mkostemp replaces the X's inside the string, so temporary
// afterwards holds the name that really exists.
void writeFileInPlace(const std::string& file, const std::string& content) {
  std::string temporary = file + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) fail("Cannot write " + file + ": " + std::strerror(errno) + ".");
  // mkostemp makes the file for its owner only; the export gets the mode a new file would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // umask can be read only by setting it, hence the two calls above. With a mask of 022 the file
  // gets 0666 & ~022 = 0644.
  bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
  for (size_t done = 0; ok && done < content.size();) {
    // write may take fewer bytes than offered, so the loop goes on from done. A result of 0 counts
    // as failure, or the loop could spin for ever.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // close stands first so that the descriptor is closed even after a failed write; an error that
  // shows up only on closing also keeps the file from being renamed into place.
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    fail("Cannot write " + file + ".");
  }
}

// The files of export and import are opened without blocking (a FIFO or a device there is
// refused, never waited on) and must be regular files.
constexpr int kFileOpen = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
// More than any batch the registry takes: such a file cannot be an export of it.
constexpr off_t kMaxImportFile = 64 << 20;

// Tells exportTree whether to ask before overwriting. Only ENOENT means absent: a file that exists
// but may not be read, for example, still counts as there, so the user is asked.
bool regularFileExists(const std::string& file) {
  const int fd = ::open(file.c_str(), kFileOpen);
  if (fd < 0) return errno != ENOENT;
  struct stat st {};
  // fstat looks at the file that was opened, not at the name again, which could by now stand for
  // another file.
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) fail("Cannot write " + file + ": it is not a regular file.");
  return true;
}

std::string readImportFile(const std::string& file) {
  const int fd = ::open(file.c_str(), kFileOpen);
  if (fd < 0) fail("Cannot read " + file + ": " + std::strerror(errno) + ".");
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    fail("Cannot read " + file + ": it is not a regular file.");
  }
  // Refuses a large file before reading any of it. The count inside the loop is still needed,
  // because the file can grow while it is read.
  if (st.st_size > kMaxImportFile) {
    ::close(fd);
    fail("Cannot read " + file + ": it is larger than an export of the registry can be.");
  }
  std::string content;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which may change errno.
      const int err = errno;
      ::close(fd);
      fail("Cannot read " + file + ": " + std::strerror(err) + ".");
    }
    if (n == 0) break;
    content.append(chunk, static_cast<size_t>(n));
    if (content.size() > static_cast<size_t>(kMaxImportFile)) {
      ::close(fd);
      fail("Cannot read " + file + ": it is larger than an export of the registry can be.");
    }
  }
  ::close(fd);
  return content;
}

// Anything but Y or YES, in any case, is a no, and so is the end of the input: a script without an
// answer changes nothing unless it gives /f or /y. The flush makes the question appear before the
// wait, as it ends without a newline.
bool confirm(const std::string& question, std::istream& in, std::ostream& out) {
  out << question << " (Yes/No)? " << std::flush;
  std::string answer;
  if (!std::getline(in, answer)) return false;
  answer = upper(answer);
  return answer == "Y" || answer == "YES";
}

const char kDone[] = "The operation completed successfully.";

int query(const Switches& s, std::ostream& out) {
  if (s.positional.size() != 1) fail("Invalid syntax: query KEY [/v NAME | /ve | /s].");
  // /ve sets hasName too, so this refuses /ve with /s as well.
  if (s.hasName && s.recursive) fail("Invalid syntax: /v and /s do not go together.");
  const std::string path = parseKey(s.positional[0]);
  if (!keyExists(path)) fail(kNotFound);
  if (s.hasName) {
    Key key;
    check(openKey(path, platform::kKeyRead, key));
    Value v;
    if (!readValue(key.get(), s.name, v)) fail(kNotFound);
    // readValue left the name as it was typed, so the key's values are searched for the stored
    // spelling.
    for (const Value& stored : values(key.get()))
      if (upper(stored.name) == upper(v.name)) v.name = stored.name;  // shown as it is stored
    out << "\n" << displayKey(path) << "\n" << displayValue(v) << "\n\n";
    return 0;
  }
  if (s.recursive) {
    std::vector<KeyRecord> tree;
    // The whole tree is read before the first line is printed, so a sub-key that cannot be read
    // yields an error and no partial listing.
    readTree(path, tree);
    for (const KeyRecord& k : tree) {
      out << "\n" << displayKey(k.path) << "\n";
      for (const Value& v : k.values) out << displayValue(v) << "\n";
    }
    return 0;
  }
  Key key;
  check(openKey(path, platform::kKeyRead, key));
  out << "\n" << displayKey(path) << "\n";
  for (const Value& v : values(key.get())) out << displayValue(v) << "\n";
  const std::vector<std::string> children = subKeys(key.get());
  if (!children.empty()) out << "\n";
  for (const std::string& child : children) out << displayKey(path.empty() ? child : path + "\\" + child) << "\n";
  return 0;
}

int add(const Switches& s, std::istream& in, std::ostream& out) {
  if (s.positional.size() != 1) fail("Invalid syntax: add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f].");
  const std::string path = parseKey(s.positional[0]);
  if (path.empty()) fail("The hive's root cannot be changed.");
  const bool withValue = s.hasName || s.hasType || s.hasData;  // /t or /d alone: the default value
  std::vector<uint8_t> bytes;
  const uint32_t type = s.hasType ? parseType(s.type) : platform::kRegSz;
  // Done before the question and before anything is queued, so bad data ends the command without
  // asking the user. Without any of /v, /ve, /t and /d the command just makes the key.
  if (withValue) bytes = encode(type, s.data);

  if (withValue && !s.force) {
    Key key;
    Value existing;
    // The question comes only when the key opens and the value is there. A key that fails to open
    // counts as nothing to overwrite; if something is really wrong, apply reports it.
    if (openKey(path, platform::kKeyRead, key) == 0 && readValue(key.get(), s.name, existing) &&
        !confirm("Value " + (s.name.empty() ? std::string("(Default)") : s.name) + " exists, overwrite", in, out)) {
      fail("The operation was cancelled; nothing was changed.");
    }
  }
  Changes changes;
  // Queued whether or not the key exists, and ahead of the value that goes into it.
  changes.createKey(path);
  if (withValue) changes.setValue(path, Value{s.name, type, bytes});
  changes.apply();
  out << kDone << "\n";
  return 0;
}

int deleteCommand(const Switches& s, std::istream& in, std::ostream& out) {
  if (s.positional.size() != 1) fail("Invalid syntax: delete KEY [/v NAME | /ve | /va] [/f].");
  if (s.hasName && s.allValues) fail("Invalid syntax: /v and /va do not go together.");
  const std::string path = parseKey(s.positional[0]);
  if (!keyExists(path)) fail(kNotFound);
  if (s.hasName) {
    Key key;
    Value existing;
    check(openKey(path, platform::kKeyRead, key));
    // A missing value is reported here, before the user is asked to confirm its deletion.
    if (!readValue(key.get(), s.name, existing)) fail(kNotFound);
  } else if (!s.allValues && path.empty()) {
    // The root is refused only as a whole key; /v, /ve and /va act on its values and pass.
    fail("The hive's root cannot be deleted.");
  }
  const std::string what = s.hasName ? "Delete the registry value " + (s.name.empty() ? std::string("(Default)") : s.name)
                           : s.allValues ? "Delete all values under the registry key " + displayKey(path)
                                         : "Permanently delete the registry key " + displayKey(path);
  if (!s.force && !confirm(what, in, out)) fail("The operation was cancelled; nothing was changed.");

  Changes changes;
  if (s.hasName) {
    changes.deleteValue(path, s.name);
  } else if (s.allValues) {
    Key key;
    check(openKey(path, platform::kKeyRead, key));
    // The values are listed after the confirmation, so the batch holds those present at that
    // moment. Each becomes one operation and counts towards the service's limit, whereas deleting
    // a key with all below it is a single one.
    for (const Value& v : values(key.get())) changes.deleteValue(path, v.name);
  } else {
    changes.deleteTree(path);
  }
  changes.apply();
  out << kDone << "\n";
  return 0;
}

int exportTree(const Switches& s, std::istream& in, std::ostream& out) {
  if (s.positional.size() != 2) fail("Invalid syntax: export KEY FILE [/y].");
  const std::string path = parseKey(s.positional[0]);
  const std::string& file = s.positional[1];
  if (!keyExists(path)) fail(kNotFound);
  std::vector<KeyRecord> tree;
  readTree(path, tree);
  // Called even with /y, because it also refuses a target that is not a regular file; /y skips the
  // question, not that test. The tree has been read by now, so an unreadable key ends the command
  // before the user is asked.
  const bool exists = regularFileExists(file);
  if (!s.overwrite && exists && !confirm("File " + file + " already exists. Overwrite", in, out))
    fail("The operation was cancelled; nothing was written.");

  // Written to a new file of our own beside the target (O_EXCL: never a name someone else
  // made, never through a link) and renamed into place: the file is whole or untouched,
  // and a link at the target's name is replaced, not written through.
  std::ostringstream text;
  // The text is built whole in memory, so the target's directory is not touched until there is a
  // complete export to write.
  writeExport(text, tree);
  writeFileInPlace(file, text.str());
  out << kDone << "\n";
  return 0;
}

int importTree(const Switches& s, std::ostream& out) {
  if (s.positional.size() != 1) fail("Invalid syntax: import FILE.");
  const std::string& file = s.positional[0];
  std::istringstream f(readImportFile(file));
  // The file is parsed to its end before anything is queued, so a mistake in its last line still
  // changes nothing.
  const std::vector<KeyRecord> tree = parseExport(f, file);

  Changes changes;
  for (const KeyRecord& k : tree) {
    // Keys are created and values set, with no question asked. Values and keys that the file does
    // not mention are not queued for deletion, so an import adds to a key rather than replacing
    // it.
    changes.createKey(k.path);
    for (const Value& v : k.values) changes.setValue(k.path, v);
  }
  changes.apply();
  out << kDone << "\n";
  return 0;
}

}  // namespace

// Returns the exit status. Questions are read from in and results go to out, while errors go to
// err, so a caller can redirect each of them.
int runRegTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kUsage;
    return 1;
  }
  const std::string verb = upper(args[0]);
  // Help and version are answered before checkStore, so they work even when the private store is
  // unusable.
  if (verb == "/?" || verb == "-H" || verb == "--HELP" || verb == "HELP") {
    out << kUsage << "\n" << kDescription << platform::sharedStateHelp(defaultModuleLocalId() + ".log");
    return 0;
  }
  // Counts only when it stands alone; "--version x" falls through to the unknown operation below.
  if (verb == "--VERSION" && args.size() == 1) {
    out << "objstore-reg " << OBJSTORE_VERSION << "\n";
    return 0;
  }
  try {
    // Limited to the real verbs, so a mistyped one is reported as such and not as trouble with the
    // store. It runs before parseSwitches, so an unusable store is reported ahead of a wrong
    // switch.
    if (verb == "QUERY" || verb == "ADD" || verb == "DELETE" || verb == "EXPORT" || verb == "IMPORT") checkStore();
    // The blanks around each name are part of the list's format, the first and the last included;
    // a new switch must be added with them.
    if (verb == "QUERY") return query(parseSwitches(args, " v ve s "), out);
    if (verb == "ADD") return add(parseSwitches(args, " v ve t d f "), in, out);
    if (verb == "DELETE") return deleteCommand(parseSwitches(args, " v ve va f "), in, out);
    if (verb == "EXPORT") return exportTree(parseSwitches(args, " y "), in, out);
    if (verb == "IMPORT") return importTree(parseSwitches(args, " "), out);
    err << "ERROR: Unknown operation " << args[0] << ".\n" << kUsage;
    return 1;
  } catch (const Failure& f) {
    // Failures thrown by the verbs, parseSwitches and checkStore all end here. Exceptions of other
    // types are not caught and go on to the caller.
    err << "ERROR: " << f.message << "\n";
    return 1;
  }
}

}  // namespace objstore::tools
