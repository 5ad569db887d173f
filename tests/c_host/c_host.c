/* A host of the module written in C: it sees the module only through its exports and
 * the binary layout of its interfaces, as a host built with another compiler does.
 *
 *   c_host MODULE WORKDIR [--keep-loaded]
 *
 * Loads MODULE by path, finds the exports by name, hands the module a registry of its
 * own (a struct whose first member points to a table of 11 slots), and calls the
 * graph-file object's slots through the SDK header's C tables of function pointers,
 * __thiscall on 32-bit Windows. WORKDIR is created; the host writes its files there. Exits 0 when
 * every check passed. With --keep-loaded the module is not unloaded before exit (the
 * sanitizer build: a leak checker cannot follow memory that an unloaded module still
 * owned), so the checks that follow the unload run with the log still open. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "graphfile/graphfile.h"
#include "host_loader.h"

#define SLOT GRAPHFILE_SLOT

typedef GraphfileSurfaceDesc Surface;
typedef GraphfileClassInfo ClassInfo;
typedef GraphfileGraphFile GraphFile;

static int g_checks = 0;
static int g_failures = 0;

#define CHECK(cond)                                                      \
  do {                                                                   \
    ++g_checks;                                                          \
    if (!(cond)) {                                                       \
      ++g_failures;                                                      \
      fprintf(stderr, "c_host:%d: check failed: %s\n", __LINE__, #cond); \
    }                                                                    \
  } while (0)

/* ---- The host's own registry (IICF, 11 slots) ------------------------------------- */

enum { kMaxNames = 16 };

/* The registry: the SDK's C table first, then the host's own fields. */
typedef struct Registry {
  GraphfileICF icf;
  int32_t refs;
  int32_t base; /* IDs handed out are base + position in the name list */
  int count;
  char names[kMaxNames][32];
  int asked[kMaxNames];
} Registry;

static int FindName(Registry* r, const char* name) {
  for (int i = 0; i < r->count; ++i) {
    if (strcmp(r->names[i], name) == 0) return i;
  }
  return -1;
}

#define REGISTRY(icf) ((Registry*)(icf))

static int32_t SLOT RegAddRef(GraphfileICF* self) { return ++REGISTRY(self)->refs; }
static int32_t SLOT RegRelease(GraphfileICF* self) {
  return --REGISTRY(self)->refs; /* static storage */
}
static int32_t SLOT RegGetRefCount(GraphfileICF* self) { return REGISTRY(self)->refs; }
static int32_t SLOT RegGetVersion(GraphfileICF* self) {
  (void)self;
  return 1;
}
static int32_t SLOT RegGetInterfaceId(GraphfileICF* self, const char* name) {
  Registry* r = REGISTRY(self);
  int i = FindName(r, name);
  if (i < 0) {
    if (r->count == kMaxNames || strlen(name) >= sizeof r->names[0]) return -1;
    i = r->count++;
    strcpy(r->names[i], name);
  }
  ++r->asked[i];
  return r->base + i;
}
static GraphfileInterface* SLOT RegQueryInterface(GraphfileICF* self, int32_t id, int32_t version) {
  if (version == 1 && id == RegGetInterfaceId(self, GRAPHFILE_IICF)) {
    RegAddRef(self);
    return (GraphfileInterface*)self;
  }
  return NULL;
}
static GraphfileInterface* SLOT RegCreateInstance(GraphfileICF* self, const char* classId,
                                                  const char* name, int32_t version) {
  (void)self, (void)classId, (void)name, (void)version;
  return NULL;
}
static int32_t SLOT RegRegisterClass(GraphfileICF* self, const ClassInfo* info) {
  (void)self, (void)info;
  return 0;
}
static int32_t SLOT RegRegisterObject(GraphfileICF* self, GraphfileInterface* object,
                                      const char* name) {
  (void)self, (void)object, (void)name;
  return 1;
}
static GraphfileInterface* SLOT RegQueryObject(GraphfileICF* self, int32_t id, int32_t version) {
  (void)self, (void)id, (void)version;
  return NULL;
}
static GraphfileInterface* SLOT RegGetObject(GraphfileICF* self, const char* name) {
  (void)self, (void)name;
  return NULL;
}

static const GraphfileICFSlots kRegistrySlots = {
    RegAddRef,         RegRelease,        RegGetRefCount,    RegGetVersion,
    RegQueryInterface, RegGetInterfaceId, RegCreateInstance, RegRegisterClass,
    RegRegisterObject, RegQueryObject,    RegGetObject};

static int AskedFor(Registry* r, const char* name) {
  int i = FindName(r, name);
  return i < 0 ? 0 : r->asked[i];
}

/* ---- Files ------------------------------------------------------------------------ */

static char g_work[512];

static const char* InWork(char* buffer, size_t size, const char* name) {
  snprintf(buffer, size, "%s%c%s", g_work, nqhost_separator, name);
  return buffer;
}

static int WriteFile(const char* path, const void* bytes, size_t count) {
  FILE* f = fopen(path, "wb");
  if (f == NULL) return 0;
  size_t n = fwrite(bytes, 1, count, f);
  return fclose(f) == 0 && n == count;
}

/* The file's size, or -1 when it cannot be opened. */
static long FileSize(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return -1;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fclose(f);
  return size;
}

/* A 4 x 3 32-bit TGA, uncompressed, top row first (descriptor 0x28). Pixel (x, y),
 * y counted from the top, is blue 10 + 40x, green 20 + 60y, red 200, alpha 60x + 5y;
 * pixel (0, 0) has alpha 0 and therefore decodes as black. */
enum { kW = 4, kH = 3 };
static uint8_t Blue(int x, int y) {
  (void)y;
  return (uint8_t)(10 + 40 * x);
}
static uint8_t Green(int x, int y) {
  (void)x;
  return (uint8_t)(20 + 60 * y);
}
static uint8_t Alpha(int x, int y) { return (uint8_t)(60 * x + 5 * y); }

static int WriteTestImage(const char* path) {
  uint8_t file[18 + kW * kH * 4];
  memset(file, 0, sizeof file);
  file[2] = 2;
  file[12] = kW;
  file[14] = kH;
  file[16] = 32;
  file[17] = 0x28;
  uint8_t* p = file + 18;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      *p++ = Blue(x, y);
      *p++ = Green(x, y);
      *p++ = 200;
      *p++ = Alpha(x, y);
    }
  }
  return WriteFile(path, file, sizeof file);
}

/* ---- The checks -------------------------------------------------------------------- */

typedef struct Module {
  void* handle;
  GraphfileCreateObjectFn createObject;
  GraphfileGetClassCountFn getClassCount;
  GraphfileGetClassIDFn getClassId;
  GraphfileSetReportFilenameFn setReportFilename;
  GraphfileSetReportLevelFn setReportLevel;
  GraphfileMountArchiveFn mountArchive;
  GraphfileUnmountArchiveFn unmountArchive;
} Module;

/* Export lookup goes through a data pointer, as dlsym and GetProcAddress hand it out. */
#define FIND(module, name, type) ((type)(uintptr_t)nqhost_symbol((module), (name)))

static int FindExports(Module* m) {
  /* The names a host built with this platform's own compiler links against. */
  m->createObject = FIND(m->handle, GRAPHFILE_NATIVE_NAME_CreateObject, GraphfileCreateObjectFn);
  m->getClassCount = FIND(m->handle, GRAPHFILE_NATIVE_NAME_GetClassCount, GraphfileGetClassCountFn);
  m->getClassId = FIND(m->handle, GRAPHFILE_NATIVE_NAME_GetClassID, GraphfileGetClassIDFn);
  m->setReportFilename = FIND(m->handle, GRAPHFILE_NATIVE_NAME_Graphfile_SetReportFilename,
                              GraphfileSetReportFilenameFn);
  m->setReportLevel =
      FIND(m->handle, GRAPHFILE_NATIVE_NAME_Graphfile_SetReportLevel, GraphfileSetReportLevelFn);
  m->mountArchive =
      FIND(m->handle, GRAPHFILE_NATIVE_NAME_Graphfile_MountArchive, GraphfileMountArchiveFn);
  m->unmountArchive =
      FIND(m->handle, GRAPHFILE_NATIVE_NAME_Graphfile_UnmountArchive, GraphfileUnmountArchiveFn);
  CHECK(m->mountArchive != NULL);
  CHECK(m->unmountArchive != NULL);
  CHECK(FIND(m->handle, GRAPHFILE_NAME_Graphfile_MountArchive, GraphfileMountArchiveFn) ==
        m->mountArchive);
  CHECK(FIND(m->handle, GRAPHFILE_NAME_Graphfile_UnmountArchive, GraphfileUnmountArchiveFn) ==
        m->unmountArchive);
  CHECK(m->createObject != NULL);
  CHECK(m->getClassCount != NULL);
  CHECK(m->getClassId != NULL);
  CHECK(m->setReportFilename != NULL);
  CHECK(m->setReportLevel != NULL);
  /* g++'s own names lead to the same functions. */
  CHECK(FIND(m->handle, GRAPHFILE_NAME_CreateObject, GraphfileCreateObjectFn) == m->createObject);
  CHECK(FIND(m->handle, GRAPHFILE_NAME_GetClassCount, GraphfileGetClassCountFn) ==
        m->getClassCount);
  CHECK(FIND(m->handle, GRAPHFILE_NAME_GetClassID, GraphfileGetClassIDFn) == m->getClassId);
  CHECK(FIND(m->handle, GRAPHFILE_NAME_Graphfile_SetReportFilename, GraphfileSetReportFilenameFn) ==
        m->setReportFilename);
  CHECK(FIND(m->handle, GRAPHFILE_NAME_Graphfile_SetReportLevel, GraphfileSetReportLevelFn) ==
        m->setReportLevel);
  /* Nothing of the base library leaks out under its C++ name. */
  CHECK(nqhost_symbol(m->handle, "_Z13ReportMessageiPKcz") == NULL);
  return m->createObject && m->getClassCount && m->getClassId && m->setReportFilename &&
         m->setReportLevel && m->mountArchive && m->unmountArchive;
}

static const ClassInfo* CheckClassTable(Module* m, Registry* registry) {
  CHECK(m->getClassCount() == 1);
  const char* id = m->getClassId(0);
  CHECK(id != NULL && strcmp(id, "graphfile") == 0);
  CHECK(m->getClassId(1) == NULL);
  CHECK(m->getClassId(-1) == NULL);
  const ClassInfo* table = m->createObject(&registry->icf);
  CHECK(table != NULL);
  if (table == NULL) return NULL;
  CHECK(table[0].classId != NULL && strcmp(table[0].classId, "graphfile") == 0);
  CHECK(table[0].description != NULL &&
        strcmp(table[0].description, "graph file load interface") == 0);
  CHECK(table[0].factory != NULL);
  CHECK(table[1].classId == NULL && table[1].description == NULL && table[1].factory == NULL);
  /* CreateObject calls nothing on the registry. */
  CHECK(registry->count == 0);
  return table;
}

static void CheckCountsAndQuery(Module* m, const ClassInfo* table, Registry* registry,
                                Registry* later) {
  /* The host learns the IDs from its own registry, as any host would; the module's
   * questions are counted from here. */
  const int32_t graphFileId = RegGetInterfaceId(&registry->icf, GRAPHFILE_IGRAPHFILE);
  const int32_t icfId = RegGetInterfaceId(&registry->icf, GRAPHFILE_IICF);
  const int askedBefore = AskedFor(registry, "IGraphFile");
  const int icfAskedBefore = AskedFor(registry, "IICF");

  GraphFile* a = (GraphFile*)table[0].factory(NULL);
  CHECK(a != NULL);
  if (a == NULL) return;
  CHECK(a->slots->GetRefCount(a) == 1);
  CHECK(a->slots->GetVersion(a) == 1);
  CHECK(a->slots->AddRef(a) == 2);
  CHECK(a->slots->Release(a) == 1);

  CHECK(a->slots->QueryInterface(a, graphFileId, 1) == (GraphfileInterface*)a);
  CHECK(a->slots->GetRefCount(a) == 2);
  CHECK(AskedFor(registry, "IGraphFile") == askedBefore + 1);
  CHECK(a->slots->QueryInterface(a, graphFileId, 2) == NULL);
  CHECK(a->slots->QueryInterface(a, icfId, 1) == NULL);
  CHECK(a->slots->QueryInterface(a, -1, 1) == NULL);
  CHECK(a->slots->GetRefCount(a) == 2);
  CHECK(AskedFor(registry, "IGraphFile") == askedBefore + 1);

  /* A second CreateObject replaces the registry but keeps the cached ID: the new
   * registry is never asked for "IGraphFile", and the old answer still holds. */
  CHECK(m->createObject(&later->icf) == table);
  GraphFile* b = (GraphFile*)table[0].factory(NULL);
  CHECK(b != NULL && b != a);
  if (b != NULL) {
    CHECK(b->slots->QueryInterface(b, graphFileId, 1) == (GraphfileInterface*)b);
    CHECK(b->slots->Release(b) == 1);
    CHECK(b->slots->Release(b) == 0);
  }
  CHECK(AskedFor(registry, "IGraphFile") == askedBefore + 1);
  CHECK(AskedFor(later, "IGraphFile") == 0);

  CHECK(a->slots->Release(a) == 1);
  CHECK(a->slots->Release(a) == 0);
  /* The module asks for no other interface on this road. */
  CHECK(AskedFor(registry, "IICF") == icfAskedBefore);
  CHECK(AskedFor(registry, "IDebugReport") == 0);
  CHECK(later->count == 0);
}

static void CheckImage(const ClassInfo* table) {
  char dir[512], path[1100], decoy[64];
  InWork(dir, sizeof dir, "img");
  CHECK(nqhost_mkdir(dir));
  /* The name given to Load is found only under the root directory. */
  snprintf(decoy, sizeof decoy, "c_host_image.tga");
  remove(decoy);
  snprintf(path, sizeof path, "%s%c%s", dir, nqhost_separator, decoy);
  CHECK(WriteTestImage(path));

  GraphFile* g = (GraphFile*)table[0].factory(NULL);
  CHECK(g != NULL);
  if (g == NULL) return;
  int32_t w = 77, h = 88;
  CHECK(g->slots->GetImage(g, NULL, &w, &h) == 0);
  CHECK(w == 77 && h == 88);

  g->slots->SetRootDirectory(g, ""); /* no root directory */
  CHECK(g->slots->Load(g, decoy, 0) == 0);
  g->slots->SetRootDirectory(g, dir);
  CHECK(g->slots->Load(g, decoy, 0) == 1);
  CHECK(g->slots->GetImage(g, NULL, &w, &h) == 1);
  CHECK(w == kW && h == kH);
  CHECK(nqhost_file_is_open(path) == 1); /* held open while loaded */

  uint8_t colour[kH][kW * 3], alpha[kH][kW];
  uint8_t* colourRows[kH];
  uint8_t* alphaRows[kH];
  for (int y = 0; y < kH; ++y) {
    colourRows[y] = colour[y];
    alphaRows[y] = alpha[y];
  }
  memset(colour, 0xEE, sizeof colour);
  memset(alpha, 0xEE, sizeof alpha);
  Surface colourSurface = {kW, kH, kW * 3, colourRows};
  Surface alphaSurface = {kW, kH, kW, alphaRows};
  CHECK(g->slots->GetImage(g, &colourSurface, &w, &h) == 1);
  CHECK(w == 0 && h == 0);
  CHECK(g->slots->GetAlpha(g, &alphaSurface, &w, &h) == 1);
  int pixelsRight = 1;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const uint8_t* px = &colour[y][x * 3];
      const int black = Alpha(x, y) == 0;
      pixelsRight &= px[0] == (black ? 0 : Blue(x, y));
      pixelsRight &= px[1] == (black ? 0 : Green(x, y));
      pixelsRight &= px[2] == (black ? 0 : 200);
      pixelsRight &= alpha[y][x] == Alpha(x, y);
    }
  }
  CHECK(pixelsRight); /* row 0 holds the picture's top row */

  g->slots->Close(g);
  CHECK(nqhost_file_is_open(path) == 0); /* Close gave the file back */
  CHECK(g->slots->GetImage(g, NULL, &w, &h) == 0);
  g->slots->Close(g);

  /* The last Release of an object holding an image gives the file back too. */
  GraphFile* other = (GraphFile*)table[0].factory(NULL);
  CHECK(other != NULL);
  if (other != NULL) {
    CHECK(other->slots->Load(other, decoy, 0) == 1);
    CHECK(nqhost_file_is_open(path) == 1);
    CHECK(other->slots->Release(other) == 0);
    CHECK(nqhost_file_is_open(path) == 0);
  }
  CHECK(remove(path) == 0);

  /* A missing file: Load fails, and the image operations then give 0 and 0 x 0. */
  w = h = 5;
  CHECK(g->slots->Load(g, "no-such-file.tga", 0) == 0);
  CHECK(g->slots->GetImage(g, NULL, &w, &h) == 0);
  CHECK(w == 0 && h == 0);
  CHECK(g->slots->Release(g) == 0);
}

/* The log: the module creates it under the name given (also under the root directory
 * when the name alone cannot be created), truncates what was there, and closes it at
 * unload. No road a host can take makes the module report a message: the one message
 * of the image path needs a C++ delete of a referenced object. Returns the log path. */
static void CheckLogOpen(Module* m, const ClassInfo* table, char* log, size_t size, char* rootLog,
                         size_t rootSize) {
  m->setReportLevel(100); /* no report object yet: nothing happens */
  InWork(log, size, "host.log");
  CHECK(WriteFile(log, "stale line\r\n", 12));
  m->setReportFilename(log);
  CHECK(FileSize(log) == 0);
  CHECK(nqhost_file_is_open(log) == 1);

  /* A log name that exists only below the root directory. */
  char dir[512];
  InWork(dir, sizeof dir, "img");
  CHECK(nqhost_mkdir(dir));
  snprintf(rootLog, rootSize, "%s%cc_host_logs", dir, nqhost_separator);
  CHECK(nqhost_mkdir(rootLog));
  GraphFile* g = (GraphFile*)table[0].factory(NULL);
  CHECK(g != NULL);
  if (g == NULL) return;
  g->slots->SetRootDirectory(g, dir);
  CHECK(g->slots->Release(g) == 0);
  snprintf(rootLog, rootSize, "%s%cc_host_logs%croot.log", dir, nqhost_separator, nqhost_separator);
  remove(rootLog);
  m->setReportFilename("c_host_logs/root.log");
  CHECK(FileSize(rootLog) == 0);
  CHECK(nqhost_file_is_open(rootLog) == 1);
  CHECK(nqhost_file_is_open(log) == 0); /* the second call closed the first log */
  CHECK(remove(log) == 0);
  m->setReportLevel(1);
}

static void PrintLog(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) {
    printf("c_host: log %s cannot be read\n", path);
    return;
  }
  char line[1100];
  int lines = 0;
  while (fgets(line, sizeof line, f) != NULL) {
    printf("c_host: log line: %s", line);
    ++lines;
  }
  fclose(f);
  printf("c_host: %d line(s) in %s\n", lines, path);
}

/* Decodes the loaded image as 24-bit pixels into `pixels` (width * height * 3 bytes). */
static int Decode(GraphFile* g, uint8_t* pixels, int32_t w, int32_t h) {
  uint8_t* rows[1024];
  if (h > 1024) return 0;
  for (int32_t y = 0; y < h; ++y) rows[y] = pixels + (size_t)y * (size_t)w * 3;
  Surface s = {w, h, w * 3, rows};
  int32_t sw = 0, sh = 0;
  return g->slots->GetImage(g, &s, &sw, &sh);
}

/* An image read out of an archive: `member` of `pack` decodes exactly as the same
 * image read from disk at `disk`, only while the archive is mounted. */
static void CheckArchive(Module* m, const ClassInfo* table, const char* pack, const char* member,
                         const char* disk) {
  GraphFile* g = (GraphFile*)table[0].factory(NULL);
  CHECK(g != NULL);
  if (g == NULL) return;
  g->slots->SetRootDirectory(g, "");
  CHECK(m->mountArchive(NULL) == 0);
  CHECK(m->mountArchive("") == 0);
  CHECK(m->mountArchive("no-such-pack.nqa") == 0);
  CHECK(m->mountArchive(disk) == 0); /* a TGA file is no archive */
  CHECK(g->slots->Load(g, member, 0) == 0);
  m->unmountArchive(); /* nothing mounted: nothing happens */

  CHECK(m->mountArchive(pack) == 1);
  int32_t w = 0, h = 0;
  CHECK(g->slots->Load(g, member, 0) == 1);
  CHECK(g->slots->GetImage(g, NULL, &w, &h) == 1);
  CHECK(w > 0 && h > 0 && w <= 1024 && h <= 1024);
  size_t bytes = (size_t)w * (size_t)h * 3;
  uint8_t* fromPack = (uint8_t*)malloc(bytes);
  uint8_t* fromDisk = (uint8_t*)malloc(bytes);
  CHECK(fromPack != NULL && fromDisk != NULL);
  if (fromPack && fromDisk && w <= 1024 && h <= 1024) {
    memset(fromPack, 0x11, bytes);
    memset(fromDisk, 0x22, bytes);
    CHECK(Decode(g, fromPack, w, h) == 1);
    CHECK(g->slots->Load(g, disk, 0) == 1);
    CHECK(Decode(g, fromDisk, w, h) == 1);
    CHECK(memcmp(fromPack, fromDisk, bytes) == 0);
  }
  free(fromPack);
  free(fromDisk);
  g->slots->Close(g);

  /* A second mount replaces the first; a failed one keeps it. */
  CHECK(m->mountArchive(pack) == 1);
  CHECK(m->mountArchive("no-such-pack.nqa") == 0);
  CHECK(g->slots->Load(g, member, 0) == 1);
  g->slots->Close(g);
  m->unmountArchive();
  CHECK(g->slots->Load(g, member, 0) == 0);
  m->unmountArchive();
  CHECK(g->slots->Release(g) == 0);
}

int main(int argc, char** argv) {
  const int keepLoaded = argc == 4 && strcmp(argv[3], "--keep-loaded") == 0;
  const int withArchive = argc == 7 && strcmp(argv[3], "--archive") == 0;
  if (argc != 3 && !keepLoaded && !withArchive) {
    fprintf(stderr, "usage: c_host MODULE WORKDIR [--keep-loaded | --archive PACK MEMBER DISK]\n");
    return 2;
  }
  snprintf(g_work, sizeof g_work, "%s", argv[2]);
  if (!nqhost_mkdir(g_work)) {
    fprintf(stderr, "c_host: cannot create %s\n", g_work);
    return 2;
  }
  char error[512];
  Module m;
  memset(&m, 0, sizeof m);
  m.handle = nqhost_load(argv[1], error, sizeof error);
  if (m.handle == NULL) {
    fprintf(stderr, "c_host: cannot load %s: %s\n", argv[1], error);
    return 1;
  }
  Registry registry = {{&kRegistrySlots}, 1, 0x4000, 0, {{0}}, {0}};
  Registry later = {{&kRegistrySlots}, 1, 0x5000, 0, {{0}}, {0}};
  char log[1100], rootLog[1100];
  log[0] = rootLog[0] = '\0';
  if (FindExports(&m)) {
    const ClassInfo* table = CheckClassTable(&m, &registry);
    if (table != NULL) {
      CheckLogOpen(&m, table, log, sizeof log, rootLog, sizeof rootLog);
      CheckCountsAndQuery(&m, table, &registry, &later);
      CheckImage(table);
      if (withArchive) CheckArchive(&m, table, argv[4], argv[5], argv[6]);
    }
  }
  /* Unloading runs the module's exit clean-ups: the report object is released and
   * the log closed. The registries were only borrowed. */
  if (rootLog[0] != '\0') CHECK(nqhost_file_is_open(rootLog) == 1);
  if (!keepLoaded) {
    nqhost_unload(m.handle);
    if (rootLog[0] != '\0') CHECK(nqhost_file_is_open(rootLog) == 0);
  }
  if (rootLog[0] != '\0') {
    /* Nothing a host can do makes the module report, but for mounting what is no
     * archive: the archive reports why it cannot open the file. */
    if (!withArchive) CHECK(FileSize(rootLog) == 0);
    PrintLog(rootLog);
    if (!keepLoaded) CHECK(remove(rootLog) == 0);
  }
  CHECK(registry.refs == 1 && later.refs == 1);
  printf("c_host: %d checks, %d failed\n", g_checks, g_failures);
  return g_failures == 0 ? 0 : 1;
}
