// The service's store on disk: commits through a write-ahead log whose index is the
// service's own memory, every answered write kept across a kill of the service, the log
// written into the store file in quiet time, and a store of the other mode taken over in
// either direction (the earlier build's journal by the service, the service's log by a
// private store) with nothing lost and nothing mapped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "ServiceFixture.h"
#include "platform/posix/registry/RegistryStore.h"
#include "support/Trace.h"

namespace objstore {
namespace {

namespace fs = std::filesystem;
using namespace test;
using platform::posix::RegistryStore;

// The header's file format versions (bytes 18 and 19): 2 in write-ahead-log mode.
bool inLogMode(const std::string& store) {
  unsigned char versions[2] = {0, 0};
  const int fd = ::open(store.c_str(), O_RDONLY | O_CLOEXEC);
  const bool read = fd >= 0 && ::pread(fd, versions, 2, 18) == 2;
  if (fd >= 0) ::close(fd);
  return read && versions[0] == 2 && versions[1] == 2;
}

// Whether a process maps any file below dir.
bool mapsBelow(pid_t pid, const fs::path& dir) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(dir.string() + "/") != std::string::npos) return true;
  return false;
}

// The value's data as the store file alone holds it (a copy without the log beside it).
std::string inStoreFileAlone(const std::string& store, const fs::path& scratch, const std::string& path,
                             const std::string& name) {
  const fs::path copy = scratch / "alone.db";
  fs::remove(copy);
  fs::copy_file(store, copy);
  sqlite3* db = nullptr;
  std::string found;
  if (sqlite3_open_v2(("file:" + copy.string() + "?immutable=1").c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                      nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT v.data FROM vals v JOIN keys k ON v.key = k.id WHERE k.path = ?1 AND v.name = ?2",
                           -1, &s, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(s, 1, path.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(s) == SQLITE_ROW)
        found.assign(static_cast<const char*>(sqlite3_column_blob(s, 0)), sqlite3_column_bytes(s, 0));
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return found;
}

// The names made in a directory while a watch on it lives.
class Made {
 public:
  explicit Made(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE);
  }
  ~Made() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool watching() const { return fd_ >= 0; }
  std::vector<std::string> names() {
    std::vector<std::string> all;
    alignas(inotify_event) char buffer[8192];
    ssize_t got;
    while ((got = ::read(fd_, buffer, sizeof buffer)) > 0)
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len) all.emplace_back(e->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    return all;
  }

 private:
  int fd_;
};

class ServiceStoreTest : public ServiceTest {
 protected:
  // count values v0, v1, ... written one request each, every one answered 0.
  void writeValues(const std::string& path, int count, const std::string& tag) {
    auto c = client();
    int64_t key = 0;
    ASSERT_EQ(c->openKey(kRoot, path, true, kWrite, false, &key), 0);
    for (int i = 0; i < count; ++i) ASSERT_EQ(c->setValue(key, "v" + std::to_string(i), tag + std::to_string(i)), 0);
  }
  void expectValues(const std::string& path, int count, const std::string& tag) {
    auto c = client();
    int64_t key = 0;
    ASSERT_EQ(c->openKey(kRoot, path, false, kRead, false, &key), 0);
    for (int i = 0; i < count; ++i) {
      std::string data;
      EXPECT_EQ(c->queryValue(key, "v" + std::to_string(i), &data), 0) << i;
      EXPECT_EQ(data, tag + std::to_string(i));
    }
  }
  fs::path storeDir() const { return fs::path(service.store()).parent_path(); }
};

// Every write the service answered is there after it was killed at once, read back from the
// log by the next service; the log's index was never a file, nothing of the store mapped.
TEST_F(ServiceStoreTest, AnsweredWritesSurviveAKillAndNoFileOfTheStoreIsMapped) {
  for (int round = 0; round < 3; ++round) {
    OBJSTORE_TRACE(round);
    const std::string tag = "r" + std::to_string(round) + "-";
    writeValues("Software\\Kept", 40, tag);
    EXPECT_TRUE(inLogMode(service.store()));
    EXPECT_TRUE(fs::exists(service.store() + "-wal"));
    EXPECT_FALSE(mapsBelow(service.pid(), storeDir()));
    service.stop(SIGKILL);
    EXPECT_FALSE(fs::exists(service.store() + "-shm"));
    ASSERT_TRUE(service.start()) << service.log();
    expectValues("Software\\Kept", 40, tag);
  }
}

// In quiet time the log's commits go into the store file itself; a clean stop leaves the
// store file whole and no log beside it.
TEST_F(ServiceStoreTest, AQuietServiceWritesItsLogIntoTheStoreFile) {
  writeValues("Software\\Quiet", 1, "q");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (inStoreFileAlone(service.store(), env.root(), "Software\\Quiet", "v0") != "q0" &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(inStoreFileAlone(service.store(), env.root(), "Software\\Quiet", "v0"), "q0");
  writeValues("Software\\Quiet", 2, "s");
  service.stop(SIGTERM);
  EXPECT_FALSE(fs::exists(service.store() + "-wal"));
  EXPECT_EQ(inStoreFileAlone(service.store(), env.root(), "Software\\Quiet", "v1"), "s1");
  EXPECT_EQ(runService({"--check-store", service.store()}), 0);
}

// The service's store, killed with commits only in its log, opened as a private store (as
// the store's tool does with the service stopped, or an earlier build's service): every
// write is there, the store is back to a rollback journal without a shared-memory file
// ever made, and the service takes it over again.
TEST_F(ServiceStoreTest, AStoreOfEitherModeIsTakenOverWithNothingLost) {
  writeValues("Software\\Moved", 30, "m");
  service.stop(SIGKILL);
  ASSERT_TRUE(fs::exists(service.store() + "-wal"));
  {
    Made made(storeDir());
    ASSERT_TRUE(made.watching());
    int32_t error = 0;
    std::string reason;
    auto store = RegistryStore::openFile(service.store(), &error, &reason);
    ASSERT_TRUE(store) << error << " " << reason;
    for (const std::string& name : made.names()) EXPECT_EQ(name.find("-shm"), std::string::npos) << name;
    EXPECT_FALSE(inLogMode(service.store()));
    EXPECT_FALSE(fs::exists(service.store() + "-wal"));
    int64_t key = 0;
    std::string full;
    ASSERT_EQ(store->openKey(RegistryStore::kRootId, "", "Software\\Moved", true, &key, &full, nullptr), 0);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(store->queryValue(key, "v29", &type, &data), 0);
    EXPECT_EQ(std::string(data.begin(), data.end()), "m29");
    const std::string changed = "private";
    ASSERT_EQ(store->setValue(key, "v0", 1, reinterpret_cast<const uint8_t*>(changed.data()),
                              static_cast<uint32_t>(changed.size())),
              0);
  }
  // As the earlier build left it: a rollback journal kept beside the store.
  ASSERT_TRUE(fs::exists(service.store() + "-journal"));
  ASSERT_TRUE(service.start()) << service.log();
  std::string data;
  auto c = client();
  int64_t key = 0;
  ASSERT_EQ(c->openKey(kRoot, "Software\\Moved", false, kRead, false, &key), 0);
  EXPECT_EQ(c->queryValue(key, "v0", &data), 0);
  EXPECT_EQ(data, "private");
  EXPECT_EQ(c->queryValue(key, "v29", &data), 0);
  EXPECT_EQ(data, "m29");
  EXPECT_EQ(c->setValue(key, "v1", "service"), 0);
  EXPECT_TRUE(inLogMode(service.store()));
  EXPECT_FALSE(fs::exists(service.store() + "-journal"));
}

}  // namespace
}  // namespace objstore
