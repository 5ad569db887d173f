// The interfaces of the system and the conventions every one of them follows.
//
// An interface is an abstract class of pure virtual operations, with no data, no
// overloads and no virtual destructor, so that its operation table is exactly the
// list of its slots below. Hosts built with other compilers call these slots by
// position; on 32-bit Windows g++ uses __thiscall for them, as those hosts do, and
// cdecl for the one variadic slot (IDebugReport::Report). A published slot order is
// never changed.
//
// Every interface begins with the same five slots (IInterface). Objects are created
// with one reference by a factory and destroyed by the Release that takes the count
// to zero; nobody deletes an object through an interface pointer.
#pragma once

#include <atomic>
#include <cstdint>

// A signed 32-bit interface identifier handed out by a registry for an interface name.
// -1 never names an interface; an ID cache holding it has not been filled yet.
typedef int32_t InterfaceId;
constexpr InterfaceId kNoInterfaceId = -1;

struct SurfaceDesc;  // image/surface.h

// The five operations with which every interface begins, in this slot order.
class IInterface {
 public:
  // Adds one reference; returns the new count.
  virtual int32_t AddRef() = 0;
  // Drops one reference; at zero or below the object is destroyed. Returns the new count.
  virtual int32_t Release() = 0;
  // Returns the current count.
  virtual int32_t GetRefCount() = 0;
  // Always 1.
  virtual int32_t GetVersion() = 0;
  // Returns this object with one more reference when `id` is the ID of the object's own
  // interface and `version` is 1; otherwise null, with the count unchanged.
  virtual IInterface* QueryInterface(InterfaceId id, int32_t version) = 0;

 protected:
  ~IInterface() = default;
};

// A class record: class ID, description and a factory. The factory takes one
// pointer-sized argument (registries pass null; the module's factory ignores it) and
// returns a new object carrying one reference, or null when no memory is available.
struct ClassInfo {
  const char* classId;
  const char* description;
  IInterface* (*factory)(void* unused);
};
static_assert(sizeof(ClassInfo) == 3 * sizeof(void*), "ClassInfo is three pointers");

// "IGraphFile": the graph-file object through which a host loads TGA images.
class IGraphFile : public IInterface {
 public:
  // Sets the process-wide root directory that files are also looked for under.
  virtual void SetRootDirectory(const char* directory) = 0;
  // Drops the current image and loads the named file; 1 loaded, 0 not. A non-zero
  // flag drops the current image and loads nothing.
  virtual int32_t Load(const char* fileName, int32_t flag) = 0;
  // With a null surface: stores the image's width and height and returns 1. With a
  // surface: writes the pixels converted to the surface's pixel size; 1 or 0.
  virtual int32_t GetImage(SurfaceDesc* surface, int32_t* width, int32_t* height) = 0;
  // As GetImage, writing one alpha byte per pixel.
  virtual int32_t GetAlpha(SurfaceDesc* surface, int32_t* width, int32_t* height) = 0;
  // Releases the current image and its file.
  virtual void Close() = 0;

 protected:
  ~IGraphFile() = default;
};

// "IICF": a registry of interface IDs, classes and named objects. Hosts supply their own
// to CreateObject; the module calls only GetInterfaceId on it.
class IICF : public IInterface {
 public:
  virtual InterfaceId GetInterfaceId(const char* name) = 0;
  virtual IInterface* CreateInstance(const char* classId, const char* interfaceName,
                                     int32_t version) = 0;
  virtual int32_t RegisterClass(const ClassInfo* info) = 0;
  virtual int32_t RegisterObject(IInterface* object, const char* name) = 0;
  virtual IInterface* QueryObject(InterfaceId id, int32_t version) = 0;
  virtual IInterface* GetObject(const char* name) = 0;

 protected:
  ~IICF() = default;
};

// "IDebugReport": the process-wide sink of diagnostic text.
class IDebugReport : public IInterface {
 public:
  virtual int32_t SetReportFilename(const char* path, uint32_t flags) = 0;
  virtual void SetReportFlags(uint32_t flags) = 0;
  virtual void SetReportLevel(int32_t level) = 0;
  virtual void ReportString(int32_t level, const char* text) = 0;
  virtual void Report(int32_t level, const char* format, ...) = 0;

 protected:
  ~IDebugReport() = default;
};

// "IObjRegistry": named objects, each holding one reference.
class IObjRegistry : public IInterface {
 public:
  virtual void RemoveAll() = 0;
  virtual int32_t AddObject(const char* name, IInterface* object) = 0;
  virtual IInterface* FindByInterface(InterfaceId id, int32_t version) = 0;
  virtual IInterface* FindByName(const char* name) = 0;

 protected:
  ~IObjRegistry() = default;
};

// The number of slots of each interface's operation table, common five included.
// tests/component_test.cpp checks them against the tables g++ lays out.
template <class I>
struct InterfaceTraits;
template <>
struct InterfaceTraits<IGraphFile> {
  static constexpr const char* kName = "IGraphFile";
  static constexpr int kSlots = 10;
};
template <>
struct InterfaceTraits<IICF> {
  static constexpr const char* kName = "IICF";
  static constexpr int kSlots = 11;
};
template <>
struct InterfaceTraits<IDebugReport> {
  static constexpr const char* kName = "IDebugReport";
  static constexpr int kSlots = 10;
};
template <>
struct InterfaceTraits<IObjRegistry> {
  static constexpr const char* kName = "IObjRegistry";
  static constexpr int kSlots = 9;
};

// The process-wide registry pointer: set by CreateObject to the host's registry, and by
// the library's own registry to itself while it lives. Null at load. Atomic, so that
// CreateObject may be called while other threads look IDs up.
extern std::atomic<IICF*> g_registry;

// The ID of interface I, asked of the registry by name on first use and cached for the
// life of the process. An answer of -1 is not kept: the next lookup asks again. With a
// null registry pointer the lookup returns -1 and calls nothing.
//
// Any thread may look up. Once a cache is filled, a lookup is one atomic load. Filling
// it asks the registry under one process-wide lock, so the registry's GetInterfaceId is
// never called from two threads at once, and a name it answers is asked once per
// process even when several threads need it first at the same moment.
template <class I>
InterfaceId InterfaceIdOf();
template <>
InterfaceId InterfaceIdOf<IGraphFile>();
template <>
InterfaceId InterfaceIdOf<IICF>();
template <>
InterfaceId InterfaceIdOf<IDebugReport>();
template <>
InterfaceId InterfaceIdOf<IObjRegistry>();

// Forgets every cached ID, as at load. For tests only; nothing in the module calls it,
// and no lookup may run meanwhile.
void ResetInterfaceIdCaches();

// The one implementation of the five common operations. Derived is the final class;
// it is destroyed with `delete` by the Release that takes the count to zero or below.
// Counts are plain integers: an object is used from one thread at a time.
template <class Derived, class Interface>
class nqRefCounted : public Interface {
 public:
  int32_t AddRef() override { return ++refCount_; }
  int32_t Release() override {
    const int32_t count = --refCount_;
    if (count <= 0) delete static_cast<Derived*>(this);
    return count;
  }
  int32_t GetRefCount() override { return refCount_; }
  int32_t GetVersion() override { return 1; }
  // -1 is never an interface's ID: when the lookup answers it (no registry yet, or the
  // registry knows no such name), nothing matches, not even a caller's -1.
  IInterface* QueryInterface(InterfaceId id, int32_t version) override {
    this->AddRef();
    const InterfaceId own = InterfaceIdOf<Interface>();
    if (own != kNoInterfaceId && id == own && version == 1) return this;
    this->Release();
    return nullptr;
  }

 protected:
  nqRefCounted() = default;
  ~nqRefCounted() = default;
  nqRefCounted(const nqRefCounted&) = delete;
  nqRefCounted& operator=(const nqRefCounted&) = delete;

  int32_t refCount_ = 1;
};
