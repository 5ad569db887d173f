/* graphfile: what a host needs to load the graphfile module and read TGA images with it.
 *
 * The module (libgraphfile.so on Linux, graphfile.dll on 32-bit Windows) is loaded by
 * path; its exports are found by name (graphfile/graphfile_module.h has the names) and
 * called through the function types below. It offers one class, "graphfile", whose
 * objects implement IGraphFile; the host hands the module a registry of its own (IICF)
 * and owns the surfaces that images are written into. doc/module_abi.md says the rules:
 * how to load the module, which names it has, the calling convention, who owns what and
 * which calls may come from several threads.
 *
 * Everything is declared twice, with the same layout: for C++ hosts as abstract classes
 * in namespace graphfile, and for C hosts as explicit tables of function pointers (the
 * Graphfile... types). An interface is a pointer to a table of slots, in the order given
 * here; a published slot order never changes. Interface integers are 32 bits wide. */
#ifndef GRAPHFILE_GRAPHFILE_H_
#define GRAPHFILE_GRAPHFILE_H_

#include <stdint.h>

#include "graphfile/graphfile_module.h"

/* GRAPHFILE_SLOT: the calling convention of interface slots as C declares them.
 * __thiscall on 32-bit Windows (the object in ECX), the plain convention elsewhere. C++
 * compilers apply it to the virtual functions below of their own accord.
 * GRAPHFILE_CALL: the convention of the exports and of the class factory, cdecl. */
#if GRAPHFILE_THISCALL_SLOTS
#if defined(__GNUC__) || defined(__clang__)
#define GRAPHFILE_SLOT __attribute__((thiscall))
#define GRAPHFILE_CALL __attribute__((cdecl))
#else
#define GRAPHFILE_SLOT __thiscall
#define GRAPHFILE_CALL __cdecl
#endif
#else
#define GRAPHFILE_SLOT
#define GRAPHFILE_CALL
#endif

/* The class the module offers, and the names of its interfaces. */
#define GRAPHFILE_CLASS_ID "graphfile"
#define GRAPHFILE_CLASS_DESCRIPTION "graph file load interface"
#define GRAPHFILE_IGRAPHFILE "IGraphFile"
#define GRAPHFILE_IICF "IICF"

/* The number of slots of each table, the five common ones included. */
#define GRAPHFILE_INTERFACE_SLOTS 5
#define GRAPHFILE_IGRAPHFILE_SLOTS 10
#define GRAPHFILE_IICF_SLOTS 11

#ifdef __cplusplus
extern "C" {
#endif

/* GCC, when pedantic, warns that thiscall is meant for class methods; on the function
 * pointers of these tables it is what they need. */
#if GRAPHFILE_THISCALL_SLOTS && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#define GRAPHFILE_POP_DIAGNOSTIC 1
#endif

/* A signed 32-bit interface identifier handed out by the host's registry for an
 * interface name. -1 names no interface. */
typedef int32_t GraphfileInterfaceId;

/* A surface the host owns and the module writes into: width and height in pixels, the
 * bytes per row (the pixel size is rowBytes / width: 2 for 5-6-5, 3 for blue, green,
 * red; 1 for an alpha plane), and a table of `height` row pointers, rows[0] at the top of
 * the picture. The module writes width x pixel size bytes of each row and nothing else. */
typedef struct GraphfileSurfaceDesc {
  int32_t width;
  int32_t height;
  int32_t rowBytes;
  uint8_t** rows;
} GraphfileSurfaceDesc;

/* Any interface as C sees it: a pointer to its table. */
typedef struct GraphfileInterface GraphfileInterface;

/* The five slots with which every table begins. */
#define GRAPHFILE_COMMON_SLOTS(Self)                                                         \
  int32_t(GRAPHFILE_SLOT* AddRef)(Self * self);                                              \
  int32_t(GRAPHFILE_SLOT* Release)(Self * self);                                             \
  int32_t(GRAPHFILE_SLOT* GetRefCount)(Self * self);                                         \
  int32_t(GRAPHFILE_SLOT* GetVersion)(Self * self);                                          \
  GraphfileInterface*(GRAPHFILE_SLOT * QueryInterface)(Self * self, GraphfileInterfaceId id, \
                                                       int32_t version)

typedef struct GraphfileInterfaceSlots {
  GRAPHFILE_COMMON_SLOTS(GraphfileInterface);
} GraphfileInterfaceSlots;
struct GraphfileInterface {
  const GraphfileInterfaceSlots* slots;
};

/* A class record. The factory takes one pointer-sized argument (pass null) and returns
 * a new object holding one reference, or null when no memory is left. The class table
 * that CreateObject returns ends with a record whose three fields are null. */
typedef struct GraphfileClassInfo {
  const char* classId;
  const char* description;
  GraphfileInterface*(GRAPHFILE_CALL* factory)(void* unused);
} GraphfileClassInfo;

/* IGraphFile: a graph-file object, the one class of the module. */
typedef struct GraphfileGraphFile GraphfileGraphFile;
typedef struct GraphfileGraphFileSlots {
  GRAPHFILE_COMMON_SLOTS(GraphfileGraphFile);
  void(GRAPHFILE_SLOT* SetRootDirectory)(GraphfileGraphFile* self, const char* directory);
  int32_t(GRAPHFILE_SLOT* Load)(GraphfileGraphFile* self, const char* fileName, int32_t flag);
  int32_t(GRAPHFILE_SLOT* GetImage)(GraphfileGraphFile* self, GraphfileSurfaceDesc* surface,
                                    int32_t* width, int32_t* height);
  int32_t(GRAPHFILE_SLOT* GetAlpha)(GraphfileGraphFile* self, GraphfileSurfaceDesc* surface,
                                    int32_t* width, int32_t* height);
  void(GRAPHFILE_SLOT* Close)(GraphfileGraphFile* self);
} GraphfileGraphFileSlots;
struct GraphfileGraphFile {
  const GraphfileGraphFileSlots* slots;
};

/* IICF: the host's registry. The module calls GetInterfaceId only; a host may leave the
 * other operations doing nothing. */
typedef struct GraphfileICF GraphfileICF;
typedef struct GraphfileICFSlots {
  GRAPHFILE_COMMON_SLOTS(GraphfileICF);
  GraphfileInterfaceId(GRAPHFILE_SLOT* GetInterfaceId)(GraphfileICF* self, const char* name);
  GraphfileInterface*(GRAPHFILE_SLOT* CreateInstance)(GraphfileICF* self, const char* classId,
                                                      const char* interfaceName, int32_t version);
  int32_t(GRAPHFILE_SLOT* RegisterClass)(GraphfileICF* self, const GraphfileClassInfo* info);
  int32_t(GRAPHFILE_SLOT* RegisterObject)(GraphfileICF* self, GraphfileInterface* object,
                                          const char* name);
  GraphfileInterface*(GRAPHFILE_SLOT* QueryObject)(GraphfileICF* self, GraphfileInterfaceId id,
                                                   int32_t version);
  GraphfileInterface*(GRAPHFILE_SLOT* GetObject)(GraphfileICF* self, const char* name);
} GraphfileICFSlots;
struct GraphfileICF {
  const GraphfileICFSlots* slots;
};

/* The exports, as C finds them (dlsym or GetProcAddress with GRAPHFILE_NAME_...). */
typedef const GraphfileClassInfo*(GRAPHFILE_CALL* GraphfileCreateObjectFn)(GraphfileICF* registry);
typedef long(GRAPHFILE_CALL* GraphfileGetClassCountFn)(void);
typedef const char*(GRAPHFILE_CALL* GraphfileGetClassIDFn)(long index);
typedef void(GRAPHFILE_CALL* GraphfileSetReportFilenameFn)(const char* path);
typedef void(GRAPHFILE_CALL* GraphfileSetReportLevelFn)(int level);
/* Mounts an archive file for the module's file object: names that cannot be opened on
 * disk are then looked for among its members. 1 mounted, 0 not (a null or empty path, or
 * no archive); the archive mounted before is replaced only on success. */
typedef int(GRAPHFILE_CALL* GraphfileMountArchiveFn)(const char* path);
/* Unmounts the archive and closes its file; nothing when none is mounted. */
typedef void(GRAPHFILE_CALL* GraphfileUnmountArchiveFn)(void);

/* Each table is exactly its slots (a negative array size stops the compiler otherwise). */
#define GRAPHFILE_CHECK_TABLE(Table, count) \
  typedef char Table##HasItsSlots[sizeof(Table) == (count) * sizeof(void (*)(void)) ? 1 : -1]
GRAPHFILE_CHECK_TABLE(GraphfileInterfaceSlots, GRAPHFILE_INTERFACE_SLOTS);
GRAPHFILE_CHECK_TABLE(GraphfileGraphFileSlots, GRAPHFILE_IGRAPHFILE_SLOTS);
GRAPHFILE_CHECK_TABLE(GraphfileICFSlots, GRAPHFILE_IICF_SLOTS);

#ifdef GRAPHFILE_POP_DIAGNOSTIC
#pragma GCC diagnostic pop
#undef GRAPHFILE_POP_DIAGNOSTIC
#endif

#ifdef __cplusplus
} /* extern "C" */

namespace graphfile {

typedef GraphfileInterfaceId InterfaceId;
constexpr InterfaceId kNoInterfaceId = -1;

// The surface is the same struct in C and C++.
typedef GraphfileSurfaceDesc SurfaceDesc;

// The five operations with which every interface begins, in this slot order.
class IInterface {
 public:
  // Adds one reference; returns the new count.
  virtual int32_t AddRef() = 0;
  // Drops one reference; at zero the object is destroyed. Returns the new count.
  virtual int32_t Release() = 0;
  // The current count.
  virtual int32_t GetRefCount() = 0;
  // Always 1.
  virtual int32_t GetVersion() = 0;
  // The object with one more reference when `id` is its interface's ID and `version`
  // is 1; otherwise null, with the count unchanged.
  virtual IInterface* QueryInterface(InterfaceId id, int32_t version) = 0;

 protected:
  ~IInterface() = default;  // objects die by Release, never by delete
};

// A class record; the class table ends with a record of three nulls.
struct ClassInfo {
  const char* classId;
  const char* description;
  IInterface*(GRAPHFILE_CALL* factory)(void* unused);  // pass null
};

// "IGraphFile": loads one TGA file and writes it into the host's surfaces.
class IGraphFile : public IInterface {
 public:
  // Sets the process-wide root directory: names that cannot be opened as given are
  // looked for under it. An empty name clears it.
  virtual void SetRootDirectory(const char* directory) = 0;
  // Drops the current image and reads the named file whole; 1 loaded, 0 not. A non-zero
  // flag drops the current image and loads nothing.
  virtual int32_t Load(const char* fileName, int32_t flag) = 0;
  // With a null surface: stores the image's width and height and returns 1; 0 when no
  // image is loaded. With a surface of the image's size: writes the pixels converted to
  // the surface's pixel size (2: 5-6-5, 3: blue, green, red), row 0 the top, and returns
  // 1 (0 for a file stored right to left, whose pixels are written all the same); 0 for
  // any other surface or an image type the module does not read.
  virtual int32_t GetImage(SurfaceDesc* surface, int32_t* width, int32_t* height) = 0;
  // As GetImage, writing one alpha byte per pixel.
  virtual int32_t GetAlpha(SurfaceDesc* surface, int32_t* width, int32_t* height) = 0;
  // Releases the current image and gives its file back.
  virtual void Close() = 0;

 protected:
  ~IGraphFile() = default;
};

// "IICF": the registry a host hands to CreateObject. The module calls only
// GetInterfaceId, which must give the same ID for the same name every time and different
// IDs for different names.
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

// The exports, as C++ finds them (dlsym or GetProcAddress with GRAPHFILE_NAME_...).
typedef const ClassInfo*(GRAPHFILE_CALL* CreateObjectFn)(IICF* registry);
typedef GraphfileGetClassCountFn GetClassCountFn;
typedef GraphfileGetClassIDFn GetClassIDFn;
typedef GraphfileSetReportFilenameFn SetReportFilenameFn;
typedef GraphfileSetReportLevelFn SetReportLevelFn;
typedef GraphfileMountArchiveFn MountArchiveFn;
typedef GraphfileUnmountArchiveFn UnmountArchiveFn;

}  // namespace graphfile

#endif /* __cplusplus */

#endif /* GRAPHFILE_GRAPHFILE_H_ */
