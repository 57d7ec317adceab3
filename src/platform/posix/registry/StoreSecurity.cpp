// POSIX backend: the predefined keys of the hive, root's alone as on the platform, where
// they exist before any program runs and only administrators change them.
#include <strings.h>
#include <cstring>

#include "platform/posix/registry/StoreInternal.h"

namespace objstore::platform::posix {

namespace {

// Below the hive's root (path ""), which is predefined too.
constexpr const char* kPredefinedKeys[] = {"Software"};

std::string shownPath(const std::string& path) { return path.empty() ? "HKLM" : "HKLM\\" + path; }

}  // namespace

bool isPredefinedKey(std::string_view path) {
  if (path.empty()) return true;
  for (const char* key : kPredefinedKeys)
    if (path.size() == std::strlen(key) && ::strncasecmp(path.data(), key, path.size()) == 0) return true;
  return false;
}

// A store made by an earlier version may have its predefined keys made by the first program
// that wrote below them, open to every user: each goes back to root alone, and one that a
// user deleted is made again. The keys below keep their owners and flags (the module's own
// are everyone's by design). Each change is noted for the service's log.
int32_t RegistryStore::mendPredefined() {
  if (readOnly_) return kErrorSuccess;
  struct Found {
    std::string path;
    int64_t id = 0;
    KeySecurity security;
  };
  std::vector<Found> wrong;
  std::vector<std::string> predefined = {""};
  for (const char* key : kPredefinedKeys) predefined.emplace_back(key);
  for (const std::string& path : predefined) {
    Found f;
    f.path = path;
    const int32_t code = findKey(path, &f.id, &f.security);
    if (code == kErrorFileNotFound)
      f.id = 0;
    else if (code != kErrorSuccess)
      return code;
    if (f.id == 0 || f.security.owner != 0 || f.security.everyone) wrong.push_back(f);
  }
  if (wrong.empty()) return kErrorSuccess;
  Transaction transaction(*this);
  int32_t code = transaction.begin();
  if (code != kErrorSuccess) return code;
  std::vector<std::string> notes;
  for (const Found& f : wrong) {
    if (f.id == 0) {
      const size_t slash = f.path.rfind('\\');
      int64_t parent = kRootId;
      if (slash != std::string::npos && (code = findKey(f.path.substr(0, slash), &parent)) != kErrorSuccess)
        return code;
      Statement insert(insertKey_);
      sqlite3_bind_int64(insert.get(), 1, parent);
      bindText(insert.get(), 2,
               slash == std::string::npos ? std::string_view(f.path) : std::string_view(f.path).substr(slash + 1));
      bindText(insert.get(), 3, f.path);
      sqlite3_bind_int64(insert.get(), 4, 0);
      sqlite3_bind_int(insert.get(), 5, 0);
      const int rc = insert.step();
      if (rc != SQLITE_DONE) return storeCode(rc);
      notes.push_back(shownPath(f.path) + ": was missing; made again, root's alone");
      continue;
    }
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, "UPDATE keys SET owner = 0, everyone = 0 WHERE id = ?1", -1, &s, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_int64(s, 1, f.id);
      rc = sqlite3_step(s);
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return storeCode(rc);
    std::string was = "uid " + std::to_string(f.security.owner) + "'s";
    if (f.security.everyone) was += ", writable by every user";
    notes.push_back(shownPath(f.path) + ": was " + was + "; now root's alone (the keys below are left as they are)");
  }
  code = transaction.commit();
  if (code != kErrorSuccess) return code;
  notes_.insert(notes_.end(), notes.begin(), notes.end());
  return kErrorSuccess;
}

}  // namespace objstore::platform::posix
