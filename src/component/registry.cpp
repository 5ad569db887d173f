// The library's registry. Its tables are plain arrays grown on the C heap through the
// platform's allocation seam, so that a lack of memory is an answer (an unchanged table
// and a failure result) and never an exception that could cross an interface.
#include "component/registry.h"

#include <cstring>
#include <mutex>
#include <new>

#include "platform/alloc.h"

namespace pf = nq::platform;

namespace {

// The process's registry. Written only under SingletonLock(); read without it on the
// path that finds it already there.
std::atomic<nqRegistry*> g_singleton{nullptr};

std::mutex& SingletonLock() {
  static std::mutex lock;
  return lock;
}

// Makes room for one more element of `array`; false (the array unchanged) when no
// memory is available.
template <class T>
bool Grow(T*& array, int32_t count, int32_t& capacity) {
  // Capacity runs 0, 4, 8, 16, so repeated appends seldom reallocate.
  if (count < capacity) return true;
  const int32_t wanted = capacity < 4 ? 4 : capacity * 2;
  // The result waits in its own variable because assigning it straight to the array would lose the
  // old block on failure. Elements move as raw bytes, so T must be trivially copyable.
  void* grown = pf::Reallocate(array, static_cast<size_t>(wanted) * sizeof(T));
  if (grown == nullptr) return false;
  array = static_cast<T*>(grown);
  capacity = wanted;
  return true;
}

// The index must be below count. With count 5 and index 1, three elements move down one place; for
// the last index, zero bytes move.
template <class T>
void RemoveAt(T* array, int32_t& count, int32_t index) {
  std::memmove(array + index, array + index + 1,
               static_cast<size_t>(count - index - 1) * sizeof(T));
  --count;
}

char* CopyString(const char* s) {
  const size_t size = std::strlen(s) + 1;
  char* copy = static_cast<char*>(pf::Allocate(size));
  if (copy != nullptr) std::memcpy(copy, s, size);
  return copy;
}

}  // namespace

// For "A", code 65 at position 1, t is 65, h becomes 65 × (2^32 − 17) = 0xFFFFFBAF modulo 2^32,
// and the result is 0xEDCBADD7.
InterfaceId HashInterfaceName(const char* name) {
  if (name == nullptr) return kNoInterfaceId;
  uint32_t h = 0;
  uint32_t k = 1;
  for (const char* p = name; *p != '\0'; ++p, ++k) {
    // Going through int8_t makes a byte such as 0xE9 count as -23 whether plain char is signed or
    // not, so IDs agree between compilers.
    const int32_t c = static_cast<int8_t>(*p);
    const uint32_t t = k * static_cast<uint32_t>(c) + h;
    h = (t % 0x8000000Bu) * (0u - 17u);
  }
  return static_cast<InterfaceId>(h ^ 0x12345678u);
}

// ---------------------------------------------------------------------------------
// nqObjRegistry

nqObjRegistry* nqObjRegistry::Create() { return new (std::nothrow) nqObjRegistry(); }

nqObjRegistry::~nqObjRegistry() { RemoveAll(); }

void nqObjRegistry::RemoveAll() {
  // Detach first: an object's destruction may call back into this registry.
  Entry* entries = entries_;
  const int32_t count = count_;
  entries_ = nullptr;
  count_ = 0;
  capacity_ = 0;
  // The walk uses the locals, so an AddObject made from inside a Release grows a new array and
  // cannot move this one.
  for (int32_t i = 0; i < count; ++i) entries[i].object->Release();
  pf::Free(entries);
}

// A result of 1 does not tell whether the reference was taken, so a caller that must know looks
// the name up first, as RegisterObject does.
int32_t nqObjRegistry::AddObject(const char* name, IInterface* object) {
  if (name == nullptr || object == nullptr) return 0;
  if (FindByName(name) != nullptr) return 1;
  if (!Grow(entries_, count_, capacity_)) return 0;
  entries_[count_++] = Entry{object, name};
  return 1;
}

IInterface* nqObjRegistry::FindByInterface(InterfaceId id, int32_t version) {
  for (int32_t i = 0; i < count_; ++i) {
    IInterface* answer = entries_[i].object->QueryInterface(id, version);
    if (answer != nullptr) {
      // Drops the reference QueryInterface added; the entry's own keeps the object alive while it
      // stays registered.
      answer->Release();
      return answer;
    }
  }
  return nullptr;
}

IInterface* nqObjRegistry::FindByName(const char* name) {
  if (name == nullptr) return nullptr;
  for (int32_t i = 0; i < count_; ++i) {
    if (std::strcmp(entries_[i].name, name) == 0) return entries_[i].object;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------
// nqRegistry

nqRegistry* GetRegistry() {
  if (nqRegistry* registry = g_singleton.load(std::memory_order_acquire)) return registry;
  std::lock_guard<std::mutex> guard(SingletonLock());
  // Two first calls at once make one registry: the second finds the first's here.
  if (nqRegistry* registry = g_singleton.load(std::memory_order_acquire)) return registry;
  nqRegistry* registry = new (std::nothrow) nqRegistry();
  if (registry == nullptr) return nullptr;
  registry->objects_ = nqObjRegistry::Create();
  // Published only after objects_ is set: this release store pairs with the acquire load on the
  // lock-free path, so other threads see a finished registry.
  g_singleton.store(registry, std::memory_order_release);
  g_registry.store(registry, std::memory_order_release);
  return registry;
}

nqRegistry::~nqRegistry() {
  {
    // The lock is let go before the objects are released, because an object's destructor that
    // called GetRegistry would otherwise deadlock on this non-recursive mutex.
    std::lock_guard<std::mutex> guard(SingletonLock());
    if (g_singleton.load(std::memory_order_relaxed) == this) {
      g_singleton.store(nullptr, std::memory_order_release);
    }
    g_registry.store(nullptr, std::memory_order_release);
  }
  pf::Free(classes_);
  classes_ = nullptr;
  classCount_ = classCapacity_ = 0;
  if (objects_ != nullptr) {
    nqObjRegistry* objects = objects_;
    // Cleared before the release so that a callback into GetObject or QueryObject finds null. The
    // names are freed later still, so GetInterfaceId has a valid table meanwhile.
    objects_ = nullptr;
    objects->Release();
  }
  for (int32_t i = 0; i < nameCount_; ++i) pf::Free(names_[i].name);
  pf::Free(names_);
}

InterfaceId nqRegistry::GetInterfaceId(const char* name) {
  if (name == nullptr) return kNoInterfaceId;
  NameEntry* entry = nullptr;
  for (int32_t i = 0; i < nameCount_; ++i) {
    if (std::strcmp(names_[i].name, name) == 0) {
      entry = &names_[i];
      break;
    }
  }
  // An entry holding -1 is worked out again and updated in place, so the name gets no second
  // entry.
  if (entry != nullptr && entry->id != kNoInterfaceId) return entry->id;
  const InterfaceId id = HashInterfaceName(name);
  if (entry != nullptr) {
    entry->id = id;
  } else if (Grow(names_, nameCount_, nameCapacity_)) {
    char* copy = CopyString(name);
    // The count rises only once the copy exists, so after a failure the next request for the name
    // tries again.
    if (copy != nullptr) names_[nameCount_++] = NameEntry{copy, id};
  }
  return id;
}

IInterface* nqRegistry::CreateInstance(const char* classId, const char* interfaceName,
                                       int32_t version) {
  if (classId == nullptr || interfaceName == nullptr) return nullptr;
  const ClassInfo* record = nullptr;
  for (int32_t i = 0; i < classCount_; ++i) {
    if (classes_[i].classId != nullptr && std::strcmp(classes_[i].classId, classId) == 0) {
      record = &classes_[i];
      break;
    }
  }
  if (record == nullptr || record->factory == nullptr) return nullptr;
  IInterface* object = record->factory(nullptr);
  if (object == nullptr) return nullptr;
  IInterface* answer = object->QueryInterface(GetInterfaceId(interfaceName), version);
  // Runs on both outcomes. After a match the count goes from 2 to 1 and the caller owns that one;
  // without a match it goes from 1 to 0 and the object is destroyed.
  object->Release();
  return answer;
}

int32_t nqRegistry::RegisterClass(const ClassInfo* info) {
  if (info == nullptr || info->classId == nullptr) return -1;
  // Room first, so that a lack of memory leaves the old record in place.
  if (!Grow(classes_, classCount_, classCapacity_)) return -1;
  const ClassInfo copy = *info;
  // Each append removes the earlier record of the same ID, so one match is all there can be. With
  // A, B, C held, registering A again leaves B, C, A and returns 3.
  for (int32_t i = 0; i < classCount_; ++i) {
    if (std::strcmp(classes_[i].classId, copy.classId) == 0) {
      RemoveAt(classes_, classCount_, i);
      break;
    }
  }
  classes_[classCount_++] = copy;
  return classCount_;
}

int32_t nqRegistry::RegisterObject(IInterface* object, const char* name) {
  if (object == nullptr || name == nullptr || objects_ == nullptr) return 0;
  if (objects_->FindByName(name) != nullptr) return 1;
  // AddObject takes over a reference, so one is added for it here and dropped again if it fails.
  // The name test above keeps a duplicate from leaking that reference.
  object->AddRef();
  if (!objects_->AddObject(name, object)) {
    object->Release();
    return 0;
  }
  return 1;
}

IInterface* nqRegistry::QueryObject(InterfaceId id, int32_t version) {
  if (objects_ == nullptr) return nullptr;
  IInterface* object = objects_->FindByInterface(id, version);
  // FindByInterface returns a borrowed pointer; the caller gets a reference of its own and must
  // release it.
  if (object != nullptr) object->AddRef();
  return object;
}

IInterface* nqRegistry::GetObject(const char* name) {
  if (objects_ == nullptr) return nullptr;
  IInterface* object = objects_->FindByName(name);
  if (object != nullptr) object->AddRef();
  return object;
}
