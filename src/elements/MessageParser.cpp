// MessageParser: the Expat handlers, the frame stack and the memory budget of one parse.
#include "elements/MessageParser.h"

#include <expat.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "elements/DataElems.h"
#include "elements/ListElem.h"
#include "elements/MapElem.h"
#include "elements/StringToi.h"
#include "platform/Random.h"

namespace objstore {

namespace {

// Expat's memory suite has no context argument: the budget of the parse running on this
// thread is reached through this pointer, set for the whole life of one Expat parser.
// Every allocation Expat makes reads it: the initial-exec model makes that a plain load
// instead of a call into the loader (one pointer fits the static space a loaded module may
// take).
using detail::MemoryBudget;
thread_local MemoryBudget* currentBudget __attribute__((tls_model("initial-exec"))) = nullptr;

// Each block carries its size and the budget it was charged to in front, so that free and
// realloc give it back to that budget without looking for the thread's.
struct BlockHeader {
  size_t size;
  MemoryBudget* budget;
};
constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t kBlockHeader = (sizeof(BlockHeader) + kAlign - 1) / kAlign * kAlign;

bool charge(MemoryBudget* budget, size_t size) {
  if (!budget) return true;
  if (size > budget->limit - budget->used) return false;
  budget->used += size;
  return true;
}

void refund(MemoryBudget* budget, size_t size) {
  if (budget) budget->used -= size;
}

BlockHeader headerOf(const unsigned char* block) {
  BlockHeader header;
  std::memcpy(&header, block, sizeof header);
  return header;
}

// Expat's reset frees every entry of its hash tables (element types, attribute identifiers,
// prefixes) and the next document allocates the same entries again. A budget therefore keeps
// the small blocks its parser frees, by size class, and hands them out again before the C
// runtime is asked. A kept block is refunded as any free is and charged again when it is
// reused, so the limits a document meets are those of a parser without the lists. What the
// lists hold is beyond the budget: at most kSpareBytes (4 KiB) a parser, so at most 256 KiB
// for the pool's 64 idle parsers beyond their bound. Only the thread that holds the parser
// touches its lists; they go with it when it is freed.
constexpr size_t kSpareGrain = 16;
constexpr size_t kSpareMax = kSpareGrain * MemoryBudget::kSpareClasses;
using detail::kSpareBytes;

// The room a small block is given: its size class, so that any block of the class can take
// the place of any other.
size_t spareRoom(size_t size) {
  return size == 0 ? kSpareGrain : (size + kSpareGrain - 1) / kSpareGrain * kSpareGrain;
}

size_t roomFor(size_t size) { return size <= kSpareMax ? spareRoom(size) : size; }

unsigned char* takeSpare(MemoryBudget* budget, size_t size) {
  void*& list = budget->spare[spareRoom(size) / kSpareGrain - 1];
  auto* block = static_cast<unsigned char*>(list);
  if (!block) return nullptr;
  std::memcpy(&list, block + kBlockHeader, sizeof list);
  budget->spareBytes -= spareRoom(size) + kBlockHeader;
  return block;
}

bool keepSpare(MemoryBudget* budget, unsigned char* block, size_t size) {
  const size_t bytes = spareRoom(size) + kBlockHeader;
  if (bytes > kSpareBytes - budget->spareBytes) return false;
  void*& list = budget->spare[spareRoom(size) / kSpareGrain - 1];
  std::memcpy(block + kBlockHeader, &list, sizeof list);
  list = block;
  budget->spareBytes += bytes;
  return true;
}

// Gives the kept blocks back to the C runtime: the parser is gone.
void freeSpares(MemoryBudget& budget) {
  for (void*& list : budget.spare) {
    while (auto* block = static_cast<unsigned char*>(list)) {
      std::memcpy(&list, block + kBlockHeader, sizeof list);
      std::free(block);
    }
  }
  budget.spareBytes = 0;
}

void* budgetMalloc(size_t size) {
  MemoryBudget* const budget = currentBudget;
  if (size > SIZE_MAX - kBlockHeader || !charge(budget, size)) return nullptr;
  unsigned char* block = budget && size <= kSpareMax ? takeSpare(budget, size) : nullptr;
  if (!block) block = static_cast<unsigned char*>(std::malloc(roomFor(size) + kBlockHeader));
  if (!block) {
    refund(budget, size);
    return nullptr;
  }
  const BlockHeader header{size, budget};
  std::memcpy(block, &header, sizeof header);
  return block + kBlockHeader;
}

void budgetFree(void* pointer) {
  if (!pointer) return;
  auto* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  const BlockHeader header = headerOf(block);
  refund(header.budget, header.size);
  if (header.budget && header.size <= kSpareMax && keepSpare(header.budget, block, header.size)) return;
  std::free(block);
}

void* budgetRealloc(void* pointer, size_t size) {
  if (!pointer) return budgetMalloc(size);
  auto* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  BlockHeader header = headerOf(block);
  const size_t old = header.size;
  if (size > SIZE_MAX - kBlockHeader) return nullptr;
  if (size > old && !charge(header.budget, size - old)) return nullptr;
  // A block that stays in its size class already has the room.
  const bool sameRoom = size <= kSpareMax && old <= kSpareMax && spareRoom(size) == spareRoom(old);
  auto* grown = sameRoom ? block : static_cast<unsigned char*>(std::realloc(block, roomFor(size) + kBlockHeader));
  if (!grown) {
    if (size > old) refund(header.budget, size - old);
    return nullptr;
  }
  if (size < old) refund(header.budget, old - size);
  header.size = size;
  std::memcpy(grown, &header, sizeof header);
  return grown + kBlockHeader;
}

const XML_Memory_Handling_Suite kBudgetSuite = {budgetMalloc, budgetRealloc, budgetFree};

class BudgetScope {
 public:
  explicit BudgetScope(MemoryBudget* budget) : saved_(currentBudget) { currentBudget = budget; }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;
  ~BudgetScope() { currentBudget = saved_; }

 private:
  MemoryBudget* saved_;
};

// One random hash salt for every parser of the process: the protection against crafted
// hash collisions stays, without a system call for a fresh salt on every document. Zero
// (the source failed) lets Expat draw its own, as it would without us.
unsigned long processHashSalt() {
  static const unsigned long salt = [] {
    unsigned long value = 0;
    if (!objstore::platform::randomBytes(&value, sizeof value)) value = 0;
    return value;
  }();
  return salt;
}

// An Expat parser kept between documents, reset after each. Its budget's "used" is what
// the parser holds at any time; a document is charged that plus its own growth and text,
// so the limit of one parse is the same as with a fresh parser.
// The frame stack's storage travels with it, so that its strings keep their capacity too.
struct ReusableExpat {
  XML_Parser parser = nullptr;
  MemoryBudget budget;
  std::vector<ParseFrame> frames;
  size_t counted = 0;  // what it held when last given back: its share of the pool's bound
};

// A parser that holds more than this after a document is freed, not kept: a thread that
// once read a huge message does not hold its memory for ever.
constexpr size_t kRetainLimit = 256u << 10;

// The frame stack kept with a pooled parser: as deep as ordinary messages nest, with text
// buffers the size of ordinary values. A deeper stack or a larger buffer (a big string
// value) goes, so that what idle parsers hold does not grow with the largest message seen.
constexpr size_t kKeptFrames = 64;
constexpr size_t kKeptTextCapacity = 4u << 10;

void trimForReuse(std::vector<ParseFrame>& frames) {
  if (frames.size() > kKeptFrames) {
    std::vector<ParseFrame>().swap(frames);
    return;
  }
  for (ParseFrame& frame : frames) {
    for (std::string* text : {&frame.text, &frame.name, &frame.requestId}) {
      if (text->capacity() > kKeptTextCapacity) std::string().swap(*text);
    }
  }
}

void freeExpat(ReusableExpat* expat) {
  if (!expat) return;
  expat->budget.limit = SIZE_MAX;
  BudgetScope scope(&expat->budget);
  XML_ParserFree(expat->parser);
  freeSpares(expat->budget);
  delete expat;
}

// The idle parsers of the process: each parse takes one (or makes one) and gives it back,
// so every thread that reads messages reuses one. Shared rather than thread-local, so that
// unloading the module frees them all and no thread exit runs code of an unloaded module.
// The slots are taken and filled by atomic exchange, without a lock: a parse pays no lock of
// its own, and a child forked while another thread held the pool finds it usable.
// A kept parser counts against the bound with what it held when it was last given back, from
// then until it is freed, idle or in use: a parse of a document like the last one changes no
// count, so it pays one exchange to take and one to give back. The idle parsers therefore
// never hold more than the bound (in a forked child, the parsers other threads had taken
// stay counted: the child keeps fewer, never more).
class ExpatPool {
 public:
  ExpatPool() = default;
  ExpatPool(const ExpatPool&) = delete;
  ExpatPool& operator=(const ExpatPool&) = delete;
  ~ExpatPool() {
    for (std::atomic<ReusableExpat*>& slot : idle_) freeExpat(slot.exchange(nullptr));
  }

  // An idle parser that fits the budget, else a new one; null when Expat cannot make one.
  ReusableExpat* take(size_t budgetLimit) {
    ReusableExpat* expat = nullptr;
    for (std::atomic<ReusableExpat*>& slot : idle_) {
      if (!slot.load(std::memory_order_relaxed)) continue;
      expat = slot.exchange(nullptr, std::memory_order_acquire);
      if (expat) break;
    }
    // What it still holds counts against the new document: keep that a small share.
    if (expat && expat->budget.used > budgetLimit / 8) {
      release(expat);
      expat = nullptr;
    }
    if (expat) return expat;
    expat = new ReusableExpat;
    expat->budget.limit = budgetLimit;
    BudgetScope scope(&expat->budget);
    expat->parser = XML_ParserCreate_MM(nullptr, &kBudgetSuite, nullptr);
    if (!expat->parser) {
      freeSpares(expat->budget);  // what Expat gave back as it failed
      delete expat;
      return nullptr;
    }
    return expat;
  }

  // Resets the parser for the next document and keeps it, or frees it. Its budget is the
  // thread's current one (the caller's scope).
  void give(ReusableExpat* expat) {
    expat->budget.limit = SIZE_MAX;  // a reset only gives memory back
    const bool keep = XML_ParserReset(expat->parser, nullptr) == XML_TRUE && expat->budget.used <= kRetainLimit;
    if (keep && recount(expat)) {
      for (std::atomic<ReusableExpat*>& slot : idle_) {
        ReusableExpat* empty = nullptr;
        if (!slot.load(std::memory_order_relaxed) &&
            slot.compare_exchange_strong(empty, expat, std::memory_order_release, std::memory_order_relaxed))
          return;
      }
    }
    release(expat);
  }

  // For tests, read while no parse runs.
  detail::IdleParsers figures() const {
    detail::IdleParsers figures{0, 0, counted_.load(std::memory_order_relaxed), 0};
    for (const std::atomic<ReusableExpat*>& slot : idle_) {
      if (const ReusableExpat* expat = slot.load(std::memory_order_acquire)) {
        ++figures.parsers;
        figures.bytes += expat->budget.used;
        figures.spareBytes += expat->budget.spareBytes;
      }
    }
    return figures;
  }

 private:
  // What the idle parsers may hold together: enough for the parsers of a busy host's
  // threads on ordinary messages, and a bound on what a process keeps for reading.
  static constexpr size_t kMaxIdle = 64;
  static constexpr size_t kMaxIdleBytes = detail::kIdleParserBytes;

  // Counts what the parser holds now in place of what it held before; false (nothing changed)
  // when that would pass the bound.
  bool recount(ReusableExpat* expat) {
    const size_t held = expat->budget.used;
    const size_t before = expat->counted;
    if (held > before) {
      const size_t growth = held - before;
      if (counted_.fetch_add(growth, std::memory_order_relaxed) + growth > kMaxIdleBytes) {
        counted_.fetch_sub(growth, std::memory_order_relaxed);
        return false;
      }
    } else if (held < before) {
      counted_.fetch_sub(before - held, std::memory_order_relaxed);
    }
    expat->counted = held;
    return true;
  }

  // Frees a parser, and its share of the bound.
  void release(ReusableExpat* expat) {
    if (expat->counted) counted_.fetch_sub(expat->counted, std::memory_order_relaxed);
    freeExpat(expat);
  }

  std::array<std::atomic<ReusableExpat*>, kMaxIdle> idle_{};
  std::atomic<size_t> counted_{0};  // the counted shares of the parsers kept: idle or taken again
};

ExpatPool& expatPool() {
  static ExpatPool pool;
  return pool;
}

// Only these kinds ever read their character data; the whitespace between elements that
// the containers receive is dropped at once instead of being collected.
bool keepsText(ElementKind kind) {
  switch (kind) {
    case ElementKind::kArg:
    case ElementKind::kInteger:
    case ElementKind::kString:
    case ElementKind::kBoolean:
    case ElementKind::kDouble:
    case ElementKind::kBinary:
      return true;
    default:
      return false;
  }
}

// Stores value in map under key; a child it displaces is destroyed.
void put(MapElem& map, const std::string& key, std::unique_ptr<Element> value) {
  std::unique_ptr<Element> displaced(map.addChild(key, value.get()));
  value.release();
}

constexpr signed char kNotBase64 = -1;

struct Base64Table {
  signed char values[128];
  constexpr Base64Table() : values() {
    for (signed char& v : values) v = kNotBase64;
    for (int i = 0; i < 26; ++i) {
      values['A' + i] = static_cast<signed char>(i);
      values['a' + i] = static_cast<signed char>(26 + i);
    }
    for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<signed char>(52 + i);
    values[static_cast<unsigned char>('+')] = 62;
    values[static_cast<unsigned char>('/')] = 63;
  }
};
constexpr Base64Table kBase64;

// The handlers' own copy of elementKind, inlined where each element starts.
inline ElementKind kindOfName(const char* name) {
  if (!name[0]) return ElementKind::kUnknown;
  const char second = name[1];
  switch (name[0]) {
    case 'L': return second == 'i' ? ElementKind::kList : ElementKind::kUnknown;
    case 'M': return second == 'a' ? ElementKind::kMap : ElementKind::kUnknown;
    case 'I': return second == 'n' ? ElementKind::kInteger : ElementKind::kUnknown;
    case 'S': return second == 't' ? ElementKind::kString : ElementKind::kUnknown;
    case 'B':
      if (second == 'o') return ElementKind::kBoolean;
      return second == 'i' ? ElementKind::kBinary : ElementKind::kUnknown;
    case 'D': return second == 'o' ? ElementKind::kDouble : ElementKind::kUnknown;
    case 'N': return second == 'u' ? ElementKind::kNull : ElementKind::kUnknown;
    case 'C': return second == 'o' ? ElementKind::kComposite : ElementKind::kUnknown;
    case 'm': return second == 'e' ? ElementKind::kMethod : ElementKind::kUnknown;
    case 'r': return second == 'e' ? ElementKind::kResponse : ElementKind::kUnknown;
    case 'e': return second == 'x' ? ElementKind::kException : ElementKind::kUnknown;
    case 'a': return second == 'r' ? ElementKind::kArg : ElementKind::kUnknown;
    case 'c': return second == 'h' ? ElementKind::kChild : ElementKind::kUnknown;
    default: return ElementKind::kUnknown;
  }
}

// Whether an attribute's name is "requestID", compared in place: other names mostly
// differ at their first byte, and none is read past its end.
inline bool isRequestIdName(const char* name) {
  static constexpr char kName[] = "requestID";
  for (size_t i = 0; i < sizeof kName; ++i) {
    if (name[i] != kName[i]) return false;
  }
  return true;
}

}  // namespace

detail::IdleParsers detail::idleParsers() { return expatPool().figures(); }

ElementKind elementKind(const char* name) { return kindOfName(name); }

size_t decodeBase64(const char* text, size_t length, uint8_t* out, size_t limit) {
  size_t written = 0;
  uint32_t accumulator = 0;
  int values = 0;
  int pads = 0;
  for (size_t i = 0; i < length && written < limit; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    uint32_t value;
    if (c == '=') {
      value = 0;
      ++pads;
    } else if (c >= 128 || kBase64.values[c] == kNotBase64) {
      continue;
    } else {
      value = static_cast<uint32_t>(kBase64.values[c]);
    }
    accumulator = (accumulator << 6) | value;
    if (++values < 4) continue;
    for (int k = 0; k < 3 - pads && written < limit; ++k) {
      out[written++] = static_cast<uint8_t>(accumulator >> (16 - 8 * k));
    }
    if (pads) break;
    accumulator = 0;
    values = 0;
  }
  return written;
}

MessageParser::~MessageParser() { clearFrames(); }

void MessageParser::clearFrames() {
  for (; depth_ > 0; --depth_) {
    ParseFrame& frame = frames_[depth_ - 1];
    delete std::exchange(frame.element, nullptr);
  }
}

int MessageParser::parse(const char* bytes, size_t length) {
  facts_ = nullptr;
  return run(bytes, length);
}

int MessageParser::parseFacts(const char* bytes, size_t length, bool wantResult, EnvelopeFacts& facts) {
  facts = EnvelopeFacts();
  facts_ = &facts;
  wantResult_ = wantResult;
  int answer;
  try {
    answer = run(bytes, length);
  } catch (...) {
    facts_ = nullptr;
    facts = EnvelopeFacts();
    throw;
  }
  facts_ = nullptr;
  // Nothing read by a failed parse is reported.
  if (answer != 0) facts = EnvelopeFacts();
  return answer;
}

int MessageParser::run(const char* bytes, size_t length) {
  // Frames a failed earlier document left open can no longer take part in an envelope.
  clearFrames();
  root_.reset();
  halted_ = false;
  failure_ = nullptr;
  if (length > static_cast<size_t>(INT_MAX)) return -1;

  ReusableExpat* reusable = expatPool().take(budgetLimit_);
  if (!reusable) return -1;
  XML_Parser expat = reusable->parser;
  reusable->budget.limit = budgetLimit_;
  if (frames_.capacity() == 0) frames_.swap(reusable->frames);
  budget_ = &reusable->budget;
  textCharged_ = 0;
  XML_Status status;
  {
    // One scope for the parse and the reset that follows it.
    BudgetScope scope(budget_);
    XML_SetUserData(expat, this);
    if (facts_ && !wantResult_) {
      XML_SetElementHandler(expat, &guarded<&MessageParser::startKind, const char*, const char**>,
                            &guarded<&MessageParser::endKind, const char*>);
      XML_SetCharacterDataHandler(expat, &guarded<&MessageParser::charactersOfKind, const char*, int>);
    } else {
      XML_SetElementHandler(expat, &guarded<&MessageParser::startElement, const char*, const char**>,
                            &guarded<&MessageParser::endElement, const char*>);
      XML_SetCharacterDataHandler(expat, &guarded<&MessageParser::characters, const char*, int>);
    }
    // A reset parser draws a new salt unless it is given one.
    if (const unsigned long salt = processHashSalt()) XML_SetHashSalt(expat, salt);
    expat_ = expat;
    // Not the final piece: a document that merely stops early is no error.
    status = XML_Parse(expat, bytes, static_cast<int>(length), XML_FALSE);
    expat_ = nullptr;
    // The text went to the elements: from now on the budget counts only what Expat holds.
    reusable->budget.used -= textCharged_;
    budget_ = nullptr;
    // Frames still open (a document that stopped early) stay here until they are cleared.
    if (status == XML_STATUS_OK && !halted_ && depth_ == 0 && reusable->frames.capacity() == 0) {
      trimForReuse(frames_);
      frames_.swap(reusable->frames);
    }
    expatPool().give(reusable);
  }

  if (status == XML_STATUS_OK && !halted_) return 0;
  // Nothing built by a failed parse is reported.
  clearFrames();
  root_.reset();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  return -1;
}

void MessageParser::halt(std::exception_ptr failure) {
  if (!failure_) failure_ = std::move(failure);
  halted_ = true;
  XML_StopParser(expat_, XML_FALSE);
}

template <auto Handler, typename... Args>
void MessageParser::guarded(void* self, Args... args) {
  auto* parser = static_cast<MessageParser*>(self);
  if (parser->halted_) return;
  try {
    (parser->*Handler)(args...);
  } catch (...) {
    parser->halt(std::current_exception());
  }
}

// The facts-only handlers and their helpers run once per element or text: inlined into the
// callbacks Expat calls, they cost no call of their own.
[[gnu::always_inline]] inline ParseFrame& MessageParser::push(ElementKind kind) {
  if (depth_ == frames_.size()) frames_.emplace_back();
  ParseFrame& frame = frames_[depth_++];
  frame.kind = kind;
  frame.feedsResult = false;
  frame.element = nullptr;
  return frame;
}

// What startElement, characters and endElement do when facts are read without a result,
// and no more: nothing feeds a result, so no value is made, and of all texts only an
// integer's is kept (it must still read). Every text that startElement's frames would
// collect is charged to the budget alike.
[[gnu::always_inline]] inline void MessageParser::startKind(const char* name, const char** attributes) {
  const ElementKind kind = kindOfName(name);
  if (kind == ElementKind::kUnknown) std::fwrite("UNKNOWN TYPE\r\n", 1, 14, stdout);
  ParseFrame& frame = push(kind);
  if (kind == ElementKind::kInteger) frame.text.clear();
  if (kind >= ElementKind::kMethod && kind <= ElementKind::kException) {
    frame.requestId.clear();
    for (const char** a = attributes; a[0]; a += 2) {
      if (isRequestIdName(a[0])) frame.requestId = a[1];
    }
  }
}

[[gnu::always_inline]] inline void MessageParser::charactersOfKind(const char* data, int length) {
  ParseFrame* frame = chargedText(length);
  if (frame && frame->kind == ElementKind::kInteger) frame->text.append(data, static_cast<size_t>(length));
}

[[gnu::always_inline]] inline void MessageParser::endKind(const char*) {
  if (depth_ == 0) return;
  ParseFrame& frame = frames_[--depth_];
  switch (frame.kind) {
    case ElementKind::kMethod:
    case ElementKind::kResponse:
    case ElementKind::kException:
      facts_->kind = frame.kind;
      facts_->requestId.swap(frame.requestId);
      facts_->result.reset();
      return;
    case ElementKind::kInteger:
      static_cast<void>(StringToi(frame.text));
      return;
    default:
      return;
  }
}

void MessageParser::startElement(const char* name, const char** attributes) {
  const ElementKind kind = kindOfName(name);
  std::unique_ptr<Element> element;
  switch (kind) {
    case ElementKind::kUnknown:
      std::fwrite("UNKNOWN TYPE\r\n", 1, 14, stdout);
      break;
    case ElementKind::kMethod:
    case ElementKind::kResponse:
    case ElementKind::kException:
    case ElementKind::kMap:
      // Reading facts, an envelope's frame holds its result and a container is made empty
      // at its end, if at all: what it holds never changes the text the summary reads.
      if (!facts_) element = std::make_unique<MapElem>();
      break;
    case ElementKind::kList:
      if (!facts_) element = std::make_unique<ListElem>();
      break;
    default:
      break;
  }

  bool feedsResult = false;
  if (facts_ && wantResult_ && depth_ > 0) {
    const ParseFrame& parent = frames_[depth_ - 1];
    feedsResult = parent.kind == ElementKind::kResponse ||
                  ((parent.kind == ElementKind::kArg || parent.kind == ElementKind::kChild) && parent.feedsResult);
  }
  if (depth_ == frames_.size()) frames_.emplace_back();
  ParseFrame& frame = frames_[depth_++];
  frame.kind = kind;
  frame.feedsResult = feedsResult;
  frame.text.clear();
  frame.name.clear();
  frame.requestId.clear();
  frame.element = element.release();

  // Reading facts, names place nothing: only an envelope's attributes are read.
  const ElementKind lastNamed = facts_ ? ElementKind::kException : ElementKind::kChild;
  if (kind >= ElementKind::kMethod && kind <= lastNamed) {
    for (const char** a = attributes; a[0]; a += 2) {
      if (std::strcmp(a[0], "name") == 0) {
        frame.name = a[1];
      } else if (std::strcmp(a[0], "requestID") == 0) {
        frame.requestId = a[1];
      }
    }
  }
}

[[gnu::always_inline]] inline ParseFrame* MessageParser::chargedText(int length) {
  if (depth_ == 0) return nullptr;
  ParseFrame& frame = frames_[depth_ - 1];
  if (!keepsText(frame.kind)) return nullptr;
  // Entities can multiply the text of a small document: it counts against the budget too.
  if (!charge(budget_, static_cast<size_t>(length))) {
    halt(nullptr);
    return nullptr;
  }
  textCharged_ += static_cast<size_t>(length);
  return &frame;
}

void MessageParser::characters(const char* data, int length) {
  ParseFrame* frame = chargedText(length);
  // Reading facts, only an integer (which must still read) and a possible result keep text.
  if (!frame || (facts_ && !frame->feedsResult && frame->kind != ElementKind::kInteger)) return;
  frame->text.append(data, static_cast<size_t>(length));
}

void MessageParser::endElement(const char*) {
  if (depth_ == 0) return;
  // The frame the matching start pushed. Its storage stays in place (above depth_) while the
  // value is built; its element is owned here from now on.
  ParseFrame& frame = frames_[--depth_];
  std::unique_ptr<Element> element(std::exchange(frame.element, nullptr));
  if (facts_) {
    endElementForFacts(frame, std::move(element));
    return;
  }
  static const std::string kMessageType = "messageType";
  static const std::string kSystemRule = "systemRule";
  static const std::string kRequestId = "requestID";
  static const std::string kResult = "result";

  std::unique_ptr<Element> value;
  switch (frame.kind) {
    case ElementKind::kMethod: {
      // Envelopes and maps were made as MapElem by the start handler.
      auto& envelope = static_cast<MapElem&>(*element);
      put(envelope, kMessageType, std::make_unique<StringElem>("method"));
      put(envelope, kSystemRule, std::make_unique<StringElem>(std::move(frame.name)));
      put(envelope, kRequestId, std::make_unique<StringElem>(std::move(frame.requestId)));
      root_ = std::move(element);
      return;
    }
    case ElementKind::kResponse:
    case ElementKind::kException: {
      auto& envelope = static_cast<MapElem&>(*element);
      put(envelope, kMessageType,
          std::make_unique<StringElem>(frame.kind == ElementKind::kResponse ? "response" : "exception"));
      put(envelope, kRequestId, std::make_unique<StringElem>(std::move(frame.requestId)));
      root_ = std::move(element);
      return;
    }
    case ElementKind::kArg:
      value = element ? std::move(element) : std::make_unique<StringElem>(std::move(frame.text));
      break;
    case ElementKind::kChild:
    case ElementKind::kList:
    case ElementKind::kMap:
      if (!element) return;
      value = std::move(element);
      break;
    case ElementKind::kInteger:
    case ElementKind::kString:
    case ElementKind::kBoolean:
    case ElementKind::kDouble:
    case ElementKind::kNull:
    case ElementKind::kBinary:
      value = leafValue(frame);
      break;
    default:
      return;
  }

  if (depth_ == 0) return;
  ParseFrame& parent = frames_[depth_ - 1];
  switch (parent.kind) {
    case ElementKind::kMethod:
    case ElementKind::kMap:
      put(static_cast<MapElem&>(*parent.element), frame.name, std::move(value));
      break;
    case ElementKind::kResponse:
    case ElementKind::kException:
      put(static_cast<MapElem&>(*parent.element), kResult, std::move(value));
      break;
    case ElementKind::kList:
      static_cast<ListElem*>(parent.element)->appendDetached(value.get());
      value.release();
      break;
    case ElementKind::kArg:
    case ElementKind::kChild:
      delete std::exchange(parent.element, value.release());
      break;
    default:
      break;  // no place for a value here: it is destroyed
  }
}

std::unique_ptr<Element> MessageParser::leafValue(ParseFrame& frame) {
  switch (frame.kind) {
    case ElementKind::kInteger:
      return std::make_unique<IntegerElem>(StringToi(frame.text));
    case ElementKind::kString:
      return std::make_unique<StringElem>(std::move(frame.text));
    case ElementKind::kBoolean:
      return std::make_unique<BooleanElem>(frame.text);
    case ElementKind::kDouble:
      return std::make_unique<DoubleElem>(std::strtod(frame.text.c_str(), nullptr));
    case ElementKind::kNull:
      return std::make_unique<NullElem>();
    case ElementKind::kBinary: {
      const size_t size = frame.text.size();
      std::unique_ptr<uint8_t[]> bytes(size ? new uint8_t[size] : nullptr);
      const size_t written = decodeBase64(frame.text.data(), size, bytes.get(), size);
      return std::make_unique<BinaryElem>(std::move(bytes), static_cast<int32_t>(written));
    }
    default:
      return nullptr;
  }
}

// The end of an element when only the envelope's facts are read: the same values are placed
// where the tree would place them, but only those that can end up as a response's result.
void MessageParser::endElementForFacts(ParseFrame& frame, std::unique_ptr<Element> element) {
  std::unique_ptr<Element> value;
  switch (frame.kind) {
    case ElementKind::kMethod:
    case ElementKind::kResponse:
    case ElementKind::kException:
      facts_->kind = frame.kind;
      facts_->requestId.swap(frame.requestId);
      facts_->result = std::move(element);
      return;
    case ElementKind::kInteger:
      // Every integer is read, wherever it stands: one that does not read fails the parse.
      if (!frame.feedsResult) {
        static_cast<void>(StringToi(frame.text));
        return;
      }
      value = leafValue(frame);
      break;
    case ElementKind::kString:
    case ElementKind::kBoolean:
    case ElementKind::kDouble:
    case ElementKind::kNull:
    case ElementKind::kBinary:
      if (!frame.feedsResult) return;
      value = leafValue(frame);
      break;
    case ElementKind::kArg:
      if (!frame.feedsResult) return;
      value = element ? std::move(element) : std::make_unique<StringElem>(std::move(frame.text));
      break;
    case ElementKind::kChild:
      if (!frame.feedsResult || !element) return;
      value = std::move(element);
      break;
    case ElementKind::kList:
      if (!frame.feedsResult) return;
      value = std::make_unique<ListElem>();
      break;
    case ElementKind::kMap:
      if (!frame.feedsResult) return;
      value = std::make_unique<MapElem>();
      break;
    default:
      return;
  }
  // A value that feeds the result has a response, an arg or a child above it; each keeps
  // the last value it is given, as the envelope keeps the last "result".
  ParseFrame& parent = frames_[depth_ - 1];
  delete std::exchange(parent.element, value.release());
}

}  // namespace objstore
