// The POSIX registry store: the local-machine hive as one SQLite database, opened only by
// the user who owns it: the machine's store by the registry service (objstored) alone, a
// private store (OBJSTORE_REGISTRY) by its owner's processes. Used by the service, by the
// registry calls of this backend on a private store and by the store's administration
// tool; nothing else includes it.
//
// A store file, its journal or its directory that another user owns or may write, or a
// file with a second name (a hard link), is refused with 5 before SQLite sees it: SQLite
// is not made to read a file that someone else rewrites at will. The checks are made on
// open descriptors (never by name alone), and the files are made 0600.
//
// Layout: a table of keys (id, parent, name, full path, owner uid, everyone flag), a table
// of values (key, name, type, data, the uid that wrote it), the keys, values and bytes each
// uid owns, and the rank of names in each list of sub-keys or values, all kept by triggers
// (StoreSchema.cpp). Names are compared without regard to ASCII case and kept as first
// written; a key is found by its full path in one index lookup. Every statement is
// prepared once with bound parameters. Writes are IMMEDIATE transactions and a busy timeout
// lets concurrent processes wait for each other; a rollback journal kept in place beside
// the store (made once with it) means a process killed in the middle of a write leaves
// every committed change and nothing else, and that no process needs to map a file of the store
// (only its first page is mapped, read-only, for the change counter: see below).
// The service, the store's sole user, keeps a write-ahead log in its place (its index in
// the service's memory), which costs a commit one flush instead of four (StoreSchema.cpp).
//
// Every call does bounded work whatever the store holds: enumeration by index finds its
// name through the rank (StoreEnum.cpp), a deleted key's values are purged in bounded
// slices afterwards (StoreTree.cpp), and the space they held is given back by incremental
// vacuum in idle time.
//
// Key lookups are remembered per process, tagged with the database header's file change
// counter, which every commit of any process advances in rollback-journal mode: a lookup
// is answered from memory only while one read of the counter shows it unchanged. The sole
// user's are held while it has committed nothing, with nothing read.
// The same counter, read from the file's first page mapped read-only (the one mapping of the
// store: its owner's alone), tells a caller that keeps an answer of its own (changeStamp)
// without a system call that nothing was committed since.
//
// In the module this class's members forward to the store's own library (StoreInterface.h).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/posix/registry/RegistryProtocol.h"

struct sqlite3;
struct sqlite3_file;
struct sqlite3_stmt;

namespace objstore::platform::posix {

// Who may change a key: root, its owner, or everyone when its flag says so.
struct KeySecurity {
  uint32_t owner = 0;
  bool everyone = false;
  bool writableBy(uint32_t uid) const { return uid == 0 || everyone || owner == uid; }
};

// Who asks, for the calls that change something. uid 0 (the default) may write every key:
// a private store is its owner's alone and is never checked. everyone: the keys this call
// makes grant every user write access (keys made below such a key do anyway).
struct StoreCaller {
  uint32_t uid = 0;
  bool everyone = false;
  // The keys this call makes do not take every user's rights from their parent.
  bool ownerOnly = false;
};

// What one uid may hold, applied by the service (setLimits); root is held to the value size
// only. Past a limit a call answers 1816 and changes nothing. Every key and value is counted
// and charged kRowBytes for its row beside its bytes, so that no number of empty values is
// free. A deleted key's values stay charged until they are purged (idle work).
struct StoreLimits {
  static constexpr uint32_t kRowBytes = 64;
  uint32_t maxValueSize = 1u << 20;
  uint64_t maxKeys = 10000;
  uint64_t maxValues = 100000;
  uint64_t maxBytes = 16u << 20;  // value data, value names, key names and full paths, and rows
};

class RegistryStore {
 public:
  static constexpr int64_t kRootId = 1;

  // The store the environment names now: OBJSTORE_REGISTRY, else defaultPath(). One store
  // per path is open in the process; a changed variable opens the newly named file. Null,
  // with *error set to the system code, when the file cannot be opened as a store, and
  // *reason (when given) set to a line naming the file and what is wrong with it.
  static std::shared_ptr<RegistryStore> current(int32_t* error, std::string* reason = nullptr);
  // Lets go of the store current() keeps: true when no store is open in the process any more.
  static bool releaseCurrent();
  // <all-users directory>/registry/objstore.db
  static std::string defaultPath();
  // The store at path, made there when missing, for a caller that keeps it (the service);
  // not shared with current(). Same checks and answers as current(). soleUser: this
  // connection keeps the file locked for as long as it is open (no other process opens
  // the store meanwhile), so that a read need not look for another's journal each time, and
  // commits through a write-ahead log.
  static std::shared_ptr<RegistryStore> openFile(const std::string& path, int32_t* error,
                                                 std::string* reason = nullptr, bool soleUser = false);
  // 0 when path is a sound store of ours (a regular file, our application id and layout,
  // SQLite's integrity check passes); otherwise the code and the reason. Reads the file
  // only: a journal beside it is neither read nor rolled back, nothing is made.
  static int32_t checkStore(const std::string& path, std::string* reason);

  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;
  ~RegistryStore();

  const std::string& path() const { return path_; }
  bool readOnly() const { return readOnly_; }

  // Keys are named by id and by their full path (components joined by one backslash, no
  // leading or trailing one); the root's path is empty.
  // Creating needs the caller to may write the key each new key is made below (5 if not);
  // *writable answers whether the caller may change the key found or made.
  int32_t openKey(int64_t baseId, const std::string& basePath, const char* relative, bool create, int64_t* id,
                  std::string* fullPath, bool* created, const StoreCaller& caller = StoreCaller(),
                  bool* writable = nullptr);
  // Changes need writable(uid, key): 5 otherwise.
  int32_t deleteKey(int64_t baseId, const std::string& basePath, const char* relative, uint32_t uid = 0);
  int32_t queryValue(int64_t key, const char* name, uint32_t* type, std::vector<uint8_t>* data);
  int32_t setValue(int64_t key, const char* name, uint32_t type, const uint8_t* data, uint32_t size,
                   uint32_t uid = 0);
  int32_t deleteValue(int64_t key, const char* name, uint32_t uid = 0);
  // The stored full path and security of a key; 1018 when it no longer exists.
  int32_t keyInfo(int64_t id, std::string* path, KeySecurity* security);
  int32_t enumKey(int64_t key, uint32_t index, std::string* name);
  int32_t enumValue(int64_t key, uint32_t index, std::string* name);

  // All-or-nothing changes: between beginBatch() and endBatch() every call of the calling
  // thread runs inside one write transaction, which endBatch commits or rolls back. Other
  // threads of the process wait meanwhile.
  int32_t beginBatch();
  int32_t endBatch(bool commit);
  // Every operation in one transaction, as uid; the first failure rolls all of it back and
  // answers its code, with its index in *failedIndex. Paths are full paths below the root.
  // DeleteTree of a missing key is no failure; SetValue and DeleteValue on a missing key, and
  // DeleteValue of a missing value, answer 2 as the single calls do.
  int32_t applyBatch(const std::vector<protocol::BatchOperation>& ops, uint32_t uid, uint32_t* failedIndex);

  // The service's per-uid limits, from now on (a private store has none).
  void setLimits(const StoreLimits& limits);
  // Advanced by every committed change that changed something (of this connection).
  uint64_t changeCount() const { return changes_; }

  // What a caller that keeps an answer of its own (the logging gate's check of the module's
  // Local key) holds it by: the file's change counter, which every commit of any process
  // moves, and this connection's changes. False when the counter cannot be relied on.
  struct ChangeStamp {
    uint32_t counter = 0;
    uint64_t changes = 0;
  };
  bool changeStamp(ChangeStamp* stamp);
  // Whether nothing was committed since stamp, read from the file's first page mapped
  // read-only: no lock, no allocation, no system call.
  bool changeStampHolds(const ChangeStamp& stamp) const;

  // What opening the store found and put right (a predefined key another user could
  // change, a layout made by an earlier version), one line each, for the service's log.
  const std::vector<std::string>& openNotes() const { return notes_; }
  // Whether the write-ahead log holds commits not yet written into the store file itself
  // (only the sole user keeps one), and writing them there, the log then emptied: for a
  // quiet moment, as it costs a flush of the store file.
  bool checkpointDue() const { return walFrames_ != 0; }
  int32_t checkpoint();
  // One bounded slice (a few milliseconds at most) of the work left for idle time: the
  // values of deleted keys, then free pages given back to the file system. *more: whether
  // any is left.
  int32_t idleWork(bool* more);

 private:
  class Statement;
  class Transaction;

  // The names of one list (sub-keys or values of one key) in chunks of consecutive names:
  // the first name of each and how many there are from it, as the ranks table holds them
  // at generation gen.
  struct RankChunks {
    int64_t list = 0;
    int64_t gen = -1;
    uint64_t used = 0;
    std::vector<std::string> first;
    std::vector<int64_t> before;  // names in the chunks before each
  };
  // The last name enumerated: the next index follows from it while its list is unchanged.
  struct EnumCursor {
    int64_t list = 0;
    int64_t gen = -1;
    uint64_t used = 0;
    uint32_t index = 0;
    std::string name;
  };

  struct CachedKey {
    int64_t id = 0;  // 0: no such key
    KeySecurity security;
  };

  explicit RegistryStore(std::string path);
  int32_t open(std::string* reason, bool soleUser);
  int32_t initialize();
  int32_t migrate();
  int32_t checkLayout();
  int32_t setJournalMode();
  int32_t readJournalMode(std::string* mode);
  static int walCommitted(void* self, sqlite3* db, const char* name, int frames);
  int32_t prepare(sqlite3_stmt** statement, const char* sql);
  int32_t exec(const char* sql);
  int32_t keyExists(int64_t id);
  int32_t findKey(std::string_view path, int64_t* id, KeySecurity* security = nullptr);
  // 1816 when uid (not root) holds more than the limits allow now.
  int32_t checkUsage(uint32_t uid);
  int32_t deleteTree(const std::string& path, uint32_t uid);
  // Removes the key id at path and its sub-keys (already checked); their values go in
  // slices, the first at once.
  int32_t removeTree(int64_t id, std::string_view path);
  // Deletes up to rows values of deleted keys; *left: whether any remain.
  int32_t purgeSlice(int rows, bool* left);
  // The predefined keys back to root's alone, noted; made again where missing.
  int32_t mendPredefined();
  int32_t enableIncrementalVacuum();
  // Enumeration through the rank: list is key * 2 for sub-keys, key * 2 + 1 for values.
  int32_t enumName(int64_t key, bool values, uint32_t index, std::string* name);
  int32_t readListGeneration(int64_t list, int64_t* gen);
  // The chunks of list at gen, read from the store unless remembered; null on failure.
  const RankChunks* loadChunks(int64_t list, int64_t gen, int32_t* code);
  // After a name was added to or removed from list: the chunk holding it split or merged so
  // that every chunk stays near kRankChunk names.
  int32_t balanceRank(int64_t list, std::string_view name);
  int32_t splitOversizeChunks();
  // After this connection added (delta 1) or removed (-1) name in list, or wrote a value
  // that was there already: the remembered rank of list follows, so that it need not be read
  // again. Only for a store no other process writes; else the generation tells.
  void followRank(int64_t list, std::string_view name, int delta);
  // What was remembered of the lists' ranks may describe changes rolled back.
  void forgetRanks() {
    chunkSets_.clear();
    cursors_.clear();
  }
  // findKey and checkBase through the cache of key lookups, for a call that read the change
  // counter as now (trusted false: the counter cannot be relied on, nothing is cached).
  int32_t findKeyCached(std::string_view path, CachedKey* found, bool trusted, uint32_t now);
  int32_t checkBaseCached(int64_t baseId, bool trusted, uint32_t now);
  // Current while the counter reads the same and this connection has committed nothing
  // since (a connection that keeps the file locked need not move the counter).
  bool cacheCurrent(bool trusted, uint32_t now) const {
    return trusted && cacheValid_ && cacheCounter_ == now && cacheChanges_ == changes_;
  }
  // The database's file change counter, read from the file in one read; false when it
  // cannot be read or does not move on every commit (the file is in write-ahead-log mode).
  bool readChangeCounter(uint32_t* counter);
  // The counter from the mapped first page; false when it is not kept there.
  bool mappedChangeCounter(uint32_t* counter) const;
  // Maps the first page of the file SQLite opened (device and inode as checked before),
  // read-only, for changeStampHolds(); nothing when it cannot.
  void mapHeader(dev_t device, ino_t inode);
  void unmapHeader();
  // Keeps what one lookup found, for as long as the counter stays at counter.
  void remember(uint32_t counter, std::string_view path, const CachedKey& key);
  int32_t checkBase(int64_t baseId);
  static void forkPrepare();
  static void forkParent();
  static void forkChild();

  std::string path_;
  sqlite3* db_ = nullptr;
  bool readOnly_ = false;
  bool inBatch_ = false;
  int64_t batchStartChanges_ = 0;
  std::atomic<uint64_t> changes_{0};
  bool limited_ = false;
  bool migrated_ = false;           // brought from an earlier layout by this open
  bool soleUser_ = false;           // this connection keeps the file locked: no other writer
  bool incrementalVacuum_ = false;  // free pages can be given back a slice at a time
  int walFrames_ = 0;               // in the write-ahead log since it was last emptied
  StoreLimits limits_;
  // Taken by every call, and around fork() (forkPrepare) so that a child never inherits it
  // held: the child's copy is made anew, since the holder's thread does not exist there.
  std::recursive_mutex lock_;
  std::vector<std::string> notes_;
  // The rank of the few lists and the last name of the lists enumerated most recently (many
  // callers walk different keys at once through the service), least recently used replaced.
  std::vector<RankChunks> chunkSets_;
  std::vector<EnumCursor> cursors_;
  uint64_t enumTick_ = 0;
  sqlite3_file* file_ = nullptr;  // SQLite's own handle of the database file, for the counter
  // The first page mapped read-only, and the descriptor it was mapped from: kept open until
  // SQLite has closed the file (closing any descriptor of it would drop SQLite's locks).
  const unsigned char* header_ = nullptr;
  int headerFd_ = -1;

  // Key lookups valid while the change counter is cacheCounter_: path folded to lower case
  // to id (0: no such key), and the ids known to exist then.
  bool cacheValid_ = false;
  uint32_t cacheCounter_ = 0;
  uint64_t cacheChanges_ = 0;
  std::unordered_map<std::string, CachedKey> cachedIds_;
  std::unordered_set<int64_t> cachedLive_;
  sqlite3_stmt* beginRead_ = nullptr;
  sqlite3_stmt* findKey_ = nullptr;
  sqlite3_stmt* keyInfo_ = nullptr;
  sqlite3_stmt* usage_ = nullptr;
  sqlite3_stmt* subtreeDenied_ = nullptr;
  sqlite3_stmt* deleteSubtree_ = nullptr;
  sqlite3_stmt* keyExists_ = nullptr;
  sqlite3_stmt* insertKey_ = nullptr;
  sqlite3_stmt* hasChildren_ = nullptr;
  sqlite3_stmt* queryValue_ = nullptr;
  sqlite3_stmt* setValue_ = nullptr;
  sqlite3_stmt* deleteValue_ = nullptr;
  sqlite3_stmt* enumKeyFrom_ = nullptr;
  sqlite3_stmt* enumValueFrom_ = nullptr;
  sqlite3_stmt* nextKey_ = nullptr;
  sqlite3_stmt* nextValue_ = nullptr;
  sqlite3_stmt* listGen_ = nullptr;
  sqlite3_stmt* listChunks_ = nullptr;
  sqlite3_stmt* chunkOf_ = nullptr;
  sqlite3_stmt* chunkBefore_ = nullptr;
  sqlite3_stmt* setChunk_ = nullptr;
  sqlite3_stmt* addChunk_ = nullptr;
  sqlite3_stmt* dropChunk_ = nullptr;
  sqlite3_stmt* purgeNext_ = nullptr;
  sqlite3_stmt* purgeValues_ = nullptr;
  sqlite3_stmt* purgeDone_ = nullptr;
  sqlite3_stmt* vacuum_ = nullptr;
  sqlite3_stmt* freePages_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* rollback_ = nullptr;
};

// Splits a registry path into its components as the platform reads it: doubled and
// trailing backslashes are skipped, a leading backslash is refused (161).
int32_t splitRegistryPath(const char* path, std::vector<std::string_view>* components);

}  // namespace objstore::platform::posix
