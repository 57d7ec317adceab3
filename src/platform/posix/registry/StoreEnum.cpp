// POSIX backend: sub-keys and values by index, in the order of their names (ASCII case
// folded), at a cost that does not grow with the index. Each list of names has a rank in the
// store: chunks of consecutive names, each with its first name and its count, kept by
// triggers and split or merged here so that each holds about kRankChunk names. An index is
// found by the chunks' counts and then at most 2 * kRankChunk names into its chunk; the
// next index after the last one asked is the next name after it, while the list's
// generation shows it unchanged.
#include <algorithm>

#include "platform/posix/registry/StoreInternal.h"

namespace objstore::platform::posix {

namespace {

std::string columnText(sqlite3_stmt* s, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(s, column)));
}

}  // namespace

int32_t RegistryStore::enumKey(int64_t key, uint32_t index, std::string* name) {
  return enumName(key, false, index, name);
}

int32_t RegistryStore::enumValue(int64_t key, uint32_t index, std::string* name) {
  return enumName(key, true, index, name);
}

int32_t RegistryStore::readListGeneration(int64_t list, int64_t* gen) {
  Statement s(listGen_);
  sqlite3_bind_int64(s.get(), 1, list);
  const int rc = s.step();
  if (rc == SQLITE_ROW) {
    *gen = sqlite3_column_int64(s.get(), 0);
    return kErrorSuccess;
  }
  return rc == SQLITE_DONE ? kErrorFileNotFound : storeCode(rc);
}

namespace {

constexpr size_t kRememberedRanks = 4;
constexpr size_t kRememberedCursors = 64;

// The entry for list, or the one to reuse for it (a free place, else the least recently used).
template <typename Entry>
Entry& entryFor(std::vector<Entry>& entries, size_t most, int64_t list) {
  for (Entry& e : entries)
    if (e.list == list) return e;
  if (entries.size() < most) return entries.emplace_back();
  return *std::min_element(entries.begin(), entries.end(),
                           [](const Entry& a, const Entry& b) { return a.used < b.used; });
}

}  // namespace

const RegistryStore::RankChunks* RegistryStore::loadChunks(int64_t list, int64_t gen, int32_t* code) {
  RankChunks& chunks = entryFor(chunkSets_, kRememberedRanks, list);
  chunks.used = ++enumTick_;
  if (chunks.list == list && chunks.gen == gen) return &chunks;
  chunks = RankChunks();
  Statement s(listChunks_);
  sqlite3_bind_int64(s.get(), 1, list);
  int64_t before = 0;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    chunks.first.push_back(columnText(s.get(), 0));
    chunks.before.push_back(before);
    before += sqlite3_column_int64(s.get(), 1);
  }
  if (rc != SQLITE_DONE) {
    chunks = RankChunks();
    *code = storeCode(rc);
    return nullptr;
  }
  chunks.before.push_back(before);  // all the names of the list
  chunks.list = list;
  chunks.gen = gen;
  chunks.used = enumTick_;
  return &chunks;
}

void RegistryStore::followRank(int64_t list, std::string_view name, int delta) {
  for (RankChunks& chunks : chunkSets_) {
    if (chunks.list != list) continue;
    int64_t gen = 0;
    if (!soleUser_ || readListGeneration(list, &gen) != kErrorSuccess || (gen != chunks.gen && gen != chunks.gen + 1)) {
      chunks = RankChunks();
      return;
    }
    if (gen == chunks.gen) return;  // a value written over: the list is as it was
    chunks.gen = gen;
    // The names are ordered as the NOCASE collation orders them: ASCII case folded, then
    // the shorter first.
    auto before = [](std::string_view a, const std::string& b) {
      const int c =
          sqlite3_strnicmp(a.data() ? a.data() : "", b.data(), static_cast<int>(std::min(a.size(), b.size())));
      return c != 0 ? c < 0 : a.size() < b.size();
    };
    // The chunk that holds name is the one before the first that starts after it (the first
    // chunk starts at '', before every name).
    const auto after = std::upper_bound(chunks.first.begin(), chunks.first.end(), name, before);
    for (size_t i = static_cast<size_t>(after - chunks.first.begin()); i < chunks.before.size(); ++i)
      chunks.before[i] += delta;
    return;
  }
}

int32_t RegistryStore::enumName(int64_t key, bool values, uint32_t index, std::string* name) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const int64_t list = key * 2 + (values ? 1 : 0);
  // The generation and the name from one snapshot: no other process commits in between.
  bool reading = false;
  if (!inBatch_) {
    Statement begin(beginRead_);
    reading = begin.step() == SQLITE_DONE;
  }
  struct EndRead {
    RegistryStore& store;
    bool open;
    ~EndRead() {
      if (!open) return;
      Statement commit(store.commit_);
      if (commit.step() != SQLITE_DONE) {
        Statement rollback(store.rollback_);
        rollback.step();
      }
    }
  } endRead{*this, reading};

  int64_t gen = 0;
  int32_t code = checkBase(key);
  if (code == kErrorSuccess) code = readListGeneration(list, &gen);
  if (code == kErrorFileNotFound) return kErrorNoMoreItems;  // nothing was ever listed there
  if (code != kErrorSuccess) return code;

  EnumCursor& cursor = entryFor(cursors_, kRememberedCursors, list);
  cursor.used = ++enumTick_;
  const bool sameList = cursor.list == list && cursor.gen == gen;
  if (sameList && index == cursor.index) {
    *name = cursor.name;
    return kErrorSuccess;
  }
  int rc = SQLITE_DONE;
  std::string found;
  if (sameList && index == cursor.index + 1) {
    Statement next(values ? nextValue_ : nextKey_);
    sqlite3_bind_int64(next.get(), 1, key);
    bindText(next.get(), 2, cursor.name);
    rc = next.step();
    if (rc == SQLITE_ROW) found = columnText(next.get(), 0);
  } else {
    std::string_view from = "";
    int64_t offset = index;
    if (index > 0) {
      const RankChunks* chunks = loadChunks(list, gen, &code);
      if (!chunks) return code;
      if (index >= chunks->before.back()) return kErrorNoMoreItems;
      // The last chunk that starts at or before the index (empty chunks are skipped).
      const auto after = std::upper_bound(chunks->before.begin(), chunks->before.end(), static_cast<int64_t>(index));
      const size_t chunk = static_cast<size_t>(after - chunks->before.begin()) - 1;
      from = chunks->first[chunk];
      offset = index - chunks->before[chunk];
    }
    Statement at(values ? enumValueFrom_ : enumKeyFrom_);
    sqlite3_bind_int64(at.get(), 1, key);
    bindText(at.get(), 2, from);
    sqlite3_bind_int64(at.get(), 3, offset);
    rc = at.step();
    if (rc == SQLITE_ROW) found = columnText(at.get(), 0);
  }
  if (rc == SQLITE_DONE) return kErrorNoMoreItems;
  if (rc != SQLITE_ROW) return storeCode(rc);
  cursor.list = list;
  cursor.gen = gen;
  cursor.index = index;
  cursor.name = found;
  *name = std::move(found);
  return kErrorSuccess;
}

// Called inside the write that added or removed name (or right after it, for a single
// statement): a chunk grown past 2 * kRankChunk names is split at kRankChunk, one shrunk
// below a quarter of that is merged into the chunk before it while the two fit in one.
int32_t RegistryStore::balanceRank(int64_t list, std::string_view name) {
  std::string lo;
  int64_t n = 0;
  bool split = false, merge = false;
  auto readChunk = [&]() {
    Statement s(chunkOf_);
    sqlite3_bind_int64(s.get(), 1, list);
    bindText(s.get(), 2, name);
    const int rc = s.step();
    if (rc != SQLITE_ROW) {
      split = merge = false;  // the list is gone (its key was deleted)
      return rc == SQLITE_DONE ? kErrorSuccess : storeCode(rc);
    }
    lo = columnText(s.get(), 0);
    n = sqlite3_column_int64(s.get(), 1);
    split = n > 2 * kRankChunk;
    merge = !lo.empty() && n < kRankChunk / 4;
    return kErrorSuccess;
  };
  int32_t code = readChunk();
  if (code != kErrorSuccess || (!split && !merge)) return code;
  // Read again inside the write: another process may have balanced it meanwhile.
  Transaction transaction(*this);
  code = transaction.begin();
  if (code == kErrorSuccess) code = readChunk();
  if (code != kErrorSuccess || (!split && !merge)) return code;
  auto setCount = [&](const std::string& first, int64_t count) {
    Statement s(setChunk_);
    sqlite3_bind_int64(s.get(), 1, list);
    bindText(s.get(), 2, first);
    sqlite3_bind_int64(s.get(), 3, count);
    return storeCode(s.step());
  };
  if (split) {
    // At most one split per name added, so the chunk is at most 2 * kRankChunk + 1 here.
    std::string middle;
    {
      Statement at((list & 1) ? enumValueFrom_ : enumKeyFrom_);
      sqlite3_bind_int64(at.get(), 1, list >> 1);
      bindText(at.get(), 2, lo);
      sqlite3_bind_int64(at.get(), 3, kRankChunk);
      const int rc = at.step();
      if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? kErrorInternalError : storeCode(rc);
      middle = columnText(at.get(), 0);
    }
    code = setCount(lo, kRankChunk);
    if (code != kErrorSuccess) return code;
    Statement add(addChunk_);
    sqlite3_bind_int64(add.get(), 1, list);
    bindText(add.get(), 2, middle);
    sqlite3_bind_int64(add.get(), 3, n - kRankChunk);
    code = storeCode(add.step());
    if (code != kErrorSuccess) return code;
  } else {
    std::string previous;
    int64_t previousCount = 0;
    {
      Statement s(chunkBefore_);
      sqlite3_bind_int64(s.get(), 1, list);
      bindText(s.get(), 2, lo);
      const int rc = s.step();
      if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? kErrorSuccess : storeCode(rc);
      previous = columnText(s.get(), 0);
      previousCount = sqlite3_column_int64(s.get(), 1);
    }
    if (previousCount + n > 2 * kRankChunk) return kErrorSuccess;
    code = setCount(previous, previousCount + n);
    if (code != kErrorSuccess) return code;
    Statement drop(dropChunk_);
    sqlite3_bind_int64(drop.get(), 1, list);
    bindText(drop.get(), 2, lo);
    code = storeCode(drop.step());
    if (code != kErrorSuccess) return code;
  }
  return transaction.commit();
}

// The lists of a store brought from an earlier layout start as one chunk each: split here,
// once, into chunks of kRankChunk names (a walk of each long list in name order).
int32_t RegistryStore::splitOversizeChunks() {
  std::vector<int64_t> lists;
  {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, "SELECT list FROM ranks WHERE lo = '' AND n > ?1", -1, &s, nullptr);
    if (rc == SQLITE_OK) sqlite3_bind_int64(s, 1, 2 * kRankChunk);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      if ((rc = sqlite3_step(s)) == SQLITE_ROW) lists.push_back(sqlite3_column_int64(s, 0));
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return storeCode(rc);
  }
  Transaction transaction(*this);
  int32_t code = transaction.begin();
  if (code != kErrorSuccess) return code;
  for (int64_t list : lists) {
    sqlite3_stmt* names = nullptr;
    int rc = sqlite3_prepare_v2(db_,
                                (list & 1) ? "SELECT name FROM vals WHERE key = ?1 ORDER BY name"
                                           : "SELECT name FROM keys WHERE parent = ?1 ORDER BY name",
                                -1, &names, nullptr);
    if (rc != SQLITE_OK) return storeCode(rc);
    sqlite3_bind_int64(names, 1, list >> 1);
    // Every kRankChunk-th name starts a chunk.
    std::vector<std::string> starts;
    int64_t count = 0;
    while ((rc = sqlite3_step(names)) == SQLITE_ROW) {
      if (count > 0 && count % kRankChunk == 0) starts.push_back(columnText(names, 0));
      ++count;
    }
    sqlite3_finalize(names);
    if (rc != SQLITE_DONE) return storeCode(rc);
    const int64_t last = count - kRankChunk * static_cast<int64_t>(starts.size());
    for (size_t i = 0; i <= starts.size(); ++i) {
      Statement s(i == 0 ? setChunk_ : addChunk_);
      sqlite3_bind_int64(s.get(), 1, list);
      bindText(s.get(), 2, i == 0 ? std::string_view() : std::string_view(starts[i - 1]));
      sqlite3_bind_int64(s.get(), 3, i == starts.size() ? last : kRankChunk);
      code = storeCode(s.step());
      if (code != kErrorSuccess) return code;
    }
  }
  return transaction.commit();
}

}  // namespace objstore::platform::posix
