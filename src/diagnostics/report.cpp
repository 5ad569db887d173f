// ReportMessage and the listener list.
//
// The list may change while other threads report, and a listener may add or remove
// listeners from inside its call. It is kept as a block of entries with a count of its
// holders: the list itself holds it once, and each ReportMessage that calls its entries
// holds it for the length of those calls. A change made while nobody else holds the
// block is made in place (growing by doubling, as a plain array would); a change made
// while a report is calling the entries builds a new block and leaves the old one to
// the reports still using it, the last of which frees it. So a report calls exactly the
// entries that were registered when it began, and holds no lock while it calls them.
#include "diagnostics/report.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "component/interfaces.h"
#include "platform/alloc.h"

namespace pf = nq::platform;

std::atomic<IDebugReport*> g_debugReport{nullptr};

namespace {

struct ListenerEntry {
  uint32_t userData;
  ReportListener callback;
};

// One allocation: this header, then `capacity` entries.
struct alignas(ListenerEntry) ListenerBlock {
  std::atomic<int> holders;
  int count;
  int capacity;
  ListenerEntry* Entries() { return reinterpret_cast<ListenerEntry*>(this + 1); }
};
static_assert(sizeof(ListenerBlock) % alignof(ListenerEntry) == 0, "entries follow aligned");

constexpr int kFirstCapacity = 4;

// The listener registry: null until the first successful AddReportListener. Changed
// only under ListenerLock(); a reader that finds it null takes no lock.
std::atomic<ListenerBlock*> g_listeners{nullptr};

std::mutex& ListenerLock() {
  static std::mutex lock;
  return lock;
}

// A block with room for `capacity` entries holding the first `count` of `from` (none
// when `from` is null), held once; null when no memory is available.
ListenerBlock* NewBlock(int capacity, const ListenerBlock* from, int count) {
  void* memory = pf::Allocate(sizeof(ListenerBlock) + sizeof(ListenerEntry) * size_t(capacity));
  if (memory == nullptr) return nullptr;
  ListenerBlock* block = new (memory) ListenerBlock;
  block->holders.store(1, std::memory_order_relaxed);
  block->count = count;
  block->capacity = capacity;
  if (count > 0) {
    std::memcpy(block->Entries(), const_cast<ListenerBlock*>(from)->Entries(),
                sizeof(ListenerEntry) * size_t(count));
  }
  return block;
}

void Drop(ListenerBlock* block) {
  if (block != nullptr && block->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block->~ListenerBlock();
    pf::Free(block);
  }
}

// True when nobody but the list holds `block`, so that it may be changed in place. Under
// ListenerLock(), no report can start holding it meanwhile.
bool OnlyTheListHolds(ListenerBlock* block) {
  return block->holders.load(std::memory_order_acquire) == 1;
}

// Makes `block` the list, dropping the list's hold on the block it replaces.
void Publish(ListenerBlock* block) { Drop(g_listeners.exchange(block, std::memory_order_acq_rel)); }

// The list's block, held for one report; null when there is none.
class HeldListeners {
 public:
  HeldListeners() {
    if (g_listeners.load(std::memory_order_relaxed) == nullptr) return;
    std::lock_guard<std::mutex> guard(ListenerLock());
    block_ = g_listeners.load(std::memory_order_acquire);
    if (block_ != nullptr) block_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  ~HeldListeners() { Drop(block_); }
  HeldListeners(const HeldListeners&) = delete;
  HeldListeners& operator=(const HeldListeners&) = delete;
  ListenerBlock* get() const { return block_; }

 private:
  ListenerBlock* block_ = nullptr;
};

// Registered at load: its destructor runs the two clean-ups at process exit, or when
// the module is unloaded.
struct ExitCleanup {
  ~ExitCleanup() { RunReportExitCleanups(); }
} g_exitCleanup;

}  // namespace

void RunReportExitCleanups() {
  if (IDebugReport* report = g_debugReport.exchange(nullptr, std::memory_order_acq_rel)) {
    report->Release();
  }
  ListenerBlock* block = nullptr;
  {
    std::lock_guard<std::mutex> guard(ListenerLock());
    block = g_listeners.exchange(nullptr, std::memory_order_acq_rel);
  }
  Drop(block);  // a report still calling its entries frees it when it is done
}

const char* SeverityWord(int32_t level) {
  if (level < kReportWarning) return "Information: ";
  if (level < kReportError) return "Warning: ";
  return "Error: ";
}

void ReportMessage(int32_t level, const char* format, ...) {
  if (g_debugReport.load(std::memory_order_acquire) == nullptr) return;
  char text[kReportMaxText + 1];
  std::memset(text, 0, sizeof text);
  const char* word = SeverityWord(level);
  const size_t wordLength = std::strlen(word);
  std::memcpy(text, word, wordLength);
  if (format != nullptr) {
    // vsnprintf writes at most (limit - 1) characters and a terminator, so the text
    // never exceeds 1024 characters and its terminator lands at index 1024 at the latest.
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + wordLength, kReportMaxText + 1 - wordLength, format, args);
    va_end(args);
  }
  {
    HeldListeners listeners;
    if (ListenerBlock* block = listeners.get()) {
      ListenerEntry* entries = block->Entries();
      for (int i = 0; i < block->count; ++i) entries[i].callback(entries[i].userData, level, text);
    }
  }
  // A listener may not release the report object, but the exit clean-up may have run.
  if (IDebugReport* report = g_debugReport.load(std::memory_order_acquire)) {
    report->ReportString(level, text);
  }
}

int32_t AddReportListener(ReportListener callback, uint32_t userData) {
  if (callback == nullptr) return 0;
  std::lock_guard<std::mutex> guard(ListenerLock());
  ListenerBlock* block = g_listeners.load(std::memory_order_relaxed);
  if (block == nullptr) {
    block = NewBlock(kFirstCapacity, nullptr, 0);
    if (block == nullptr) return 0;  // no registry
    g_listeners.store(block, std::memory_order_release);
  }
  if (block->count == block->capacity || !OnlyTheListHolds(block)) {
    const int capacity = block->count == block->capacity ? block->capacity * 2 : block->capacity;
    ListenerBlock* grown = NewBlock(capacity, block, block->count);
    if (grown == nullptr) return 0;  // the entries stay as they were
    Publish(grown);
    block = grown;
  }
  block->Entries()[block->count++] = ListenerEntry{userData, callback};
  return 1;
}

int32_t RemoveReportListener(ReportListener callback) {
  std::lock_guard<std::mutex> guard(ListenerLock());
  ListenerBlock* block = g_listeners.load(std::memory_order_relaxed);
  if (block == nullptr) return 0;
  ListenerEntry* entries = block->Entries();
  int found = -1;
  for (int i = 0; i < block->count && found < 0; ++i) {
    if (entries[i].callback == callback) found = i;
  }
  if (found < 0) return 0;
  if (!OnlyTheListHolds(block)) {
    // A report is calling these entries: the change goes into a copy. Without memory
    // for it, the entry stays and the result says so.
    ListenerBlock* copy = NewBlock(block->capacity, block, block->count);
    if (copy == nullptr) return 0;
    Publish(copy);
    block = copy;
    entries = block->Entries();
  }
  std::memmove(&entries[found], &entries[found + 1],
               sizeof(ListenerEntry) * size_t(block->count - found - 1));
  --block->count;
  return 1;
}
