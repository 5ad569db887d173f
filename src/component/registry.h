// The library's own registry, for programs that have no host registry: interface IDs
// by name, class records from which instances are created, and named objects.
//
// One nqRegistry per process, created by GetRegistry. While it lives it is the registry
// that every interface-ID lookup asks (g_registry); its destruction clears that pointer.
// An interface's ID is always HashInterfaceName of its name, so IDs agree between
// instances and across processes.
//
// Reference counts are plain integers and the tables are not locked: the registry and
// its objects are used from one thread at a time. Only the process-wide pointers are
// guarded: GetRegistry may be called from several threads at once and makes one
// registry. No operation throws; memory comes from the platform's C heap
// (platform/alloc.h), so a test fails it with InjectFault(Call::kAlloc, ...): the nth
// allocation is the registry object, its object registry, a table's growth or a name's
// copy, in the order the operations need them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/interfaces.h"
#include "platform/alloc.h"

// The ID of an interface name: h = 0; for each character c (as a signed 8-bit value)
// at 1-based position k, t = k × c + h, h = (t mod 0x8000000B) × (2^32 − 17), all modulo
// 2^32; the result is h XOR 0x12345678 as a signed value. A null name gives -1; the
// empty name 0x12345678. "IGraphFile" gives 0x8225B677, "IICF" 0x9267F82B.
InterfaceId HashInterfaceName(const char* name);

// Named objects, each holding one reference taken over or added at registration.
// Names are the caller's strings, not copies: they must outlive the entries.
class nqObjRegistry final : public nqRefCounted<nqObjRegistry, IObjRegistry>,
                            public nq::platform::HeapAllocated {
 public:
  // A new, empty object registry with one reference; null when no memory is available.
  static nqObjRegistry* Create();

  // Releases every object once, in order of registration, and forgets all entries.
  // The entries are forgotten before the first release, so an object's destruction
  // sees an empty registry.
  void RemoveAll() override;
  // Appends (object, name), taking over one reference from the caller, unless an
  // object is already registered under the name; true in both cases (the caller keeps
  // its reference when nothing is appended). False, and nothing taken or stored, for a
  // null name or object or when no memory is available.
  int32_t AddObject(const char* name, IInterface* object) override;
  // The first object, in order of registration, whose QueryInterface(id, version)
  // answers; no reference is added. Null when none answers.
  IInterface* FindByInterface(InterfaceId id, int32_t version) override;
  // The object registered under `name` (exact, case-sensitive); no reference is added.
  // Null when none is, or for a null name.
  IInterface* FindByName(const char* name) override;

  // The number of entries (for tests and diagnostics).
  int32_t Count() const { return count_; }

 private:
  friend class nqRefCounted<nqObjRegistry, IObjRegistry>;
  struct Entry {
    IInterface* object;
    const char* name;
  };
  nqObjRegistry() = default;
  ~nqObjRegistry();

  Entry* entries_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

// The library's IICF.
class nqRegistry final : public nqRefCounted<nqRegistry, IICF>, public nq::platform::HeapAllocated {
 public:
  // The ID of `name`: always HashInterfaceName(name). The first time a name is asked,
  // a copy of it is kept in the interface-name table (in order of first asking); when no
  // memory is available for that copy the hash is returned all the same. -1 for a null
  // name, with nothing stored.
  InterfaceId GetInterfaceId(const char* name) override;
  // Creates an instance of the first class registered under `classId`: calls its
  // factory with null, asks the new object for GetInterfaceId(interfaceName) and
  // `version`, and releases the factory's reference. Returns the object with its one
  // remaining reference, or null: no such class, the factory returned null, or the
  // object does not answer (it is then destroyed). Null, with no factory called, for a
  // null class ID or interface name.
  IInterface* CreateInstance(const char* classId, const char* interfaceName,
                             int32_t version) override;
  // Removes the record registered under info->classId, if any, and appends a copy of
  // the record's three fields (the strings themselves are not copied and must outlive
  // the entry). Returns the number of records now held. -1, and nothing changed, for a
  // null record or class ID or when no memory is available.
  int32_t RegisterClass(const ClassInfo* info) override;
  // Registers `object` under `name` with one added reference, unless the name is taken
  // (nothing changes). True in both cases. False, and nothing changed, for a null
  // object or name, with no object registry, or when no memory is available.
  int32_t RegisterObject(IInterface* object, const char* name) override;
  // The first registered object that answers QueryInterface(id, version), with one
  // more reference; null when none does or with no object registry.
  IInterface* QueryObject(InterfaceId id, int32_t version) override;
  // The object registered under `name`, with one more reference; null when none is,
  // for a null name, or with no object registry.
  IInterface* GetObject(const char* name) override;

  // For tests and diagnostics: the sizes of the two tables, and the object registry
  // (null when it could not be created).
  int32_t InterfaceNameCount() const { return nameCount_; }
  int32_t ClassCount() const { return classCount_; }
  nqObjRegistry* ObjectRegistry() const { return objects_; }

 private:
  friend class nqRefCounted<nqRegistry, IICF>;
  friend nqRegistry* GetRegistry();
  struct NameEntry {
    char* name;  // the table's own copy
    InterfaceId id;
  };
  nqRegistry() = default;
  ~nqRegistry();

  NameEntry* names_ = nullptr;
  int32_t nameCount_ = 0;
  int32_t nameCapacity_ = 0;
  ClassInfo* classes_ = nullptr;
  int32_t classCount_ = 0;
  int32_t classCapacity_ = 0;
  nqObjRegistry* objects_ = nullptr;
};

// The process's registry, created on the first call (with empty tables and a new
// object registry, which stays null if no memory is available for it) and stored in
// g_registry, replacing any host registry there. Adds no reference: the first one
// belongs to the process, and the Release that takes it to zero destroys the instance,
// nulls g_registry (whichever registry it designated) and lets the next call create a
// new one. Null when no memory is available; the next call tries again.
nqRegistry* GetRegistry();
