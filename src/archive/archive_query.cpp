// The header queries: one header field of a file at a candidate base, without opening
// the file as an archive. Each opens the file on its own for reading, reads the 40 header bytes and
// closes it again; with base 0 and no header there, the file's last 4 bytes are tried once as the
// base.
//
// GetArchiveVersion reads the file through the same file layer as the other three
// rather than through the C library's streams, sharing the file as a stream would: its
// results are the same, and paths with either separator behave alike on every
// platform.
#include <cstring>

#include "archive/archive.h"
#include "diagnostics/report.h"
#include "platform/autolock.h"

namespace pf = nq::platform;
using namespace nq::archive;

namespace {

// A C library stream opened for reading lets others read and write the file.
constexpr uint32_t kStreamShare = pf::kFileShareRead | pf::kFileShareWrite;

// What one attempt at one base found.
enum class Probe { kOpenFailed, kMoveFailed, kShort, kHeader, kNoHeader };

struct ProbeResult {
  Probe probe;
  ArchiveHeader header;
  uint32_t trailer;  // the file's last 4 bytes (0xFFFFFFFF when unreadable); base 0 only
  uint64_t fileSize;
};

ProbeResult ProbeFile(const char* path, uint32_t offset, uint32_t shareMode) {
  ProbeResult r{Probe::kOpenFailed, {}, 0xFFFFFFFFu, 0};
  pf::FileHandle file = pf::FileOpen(path, pf::kGenericRead, shareMode, pf::kOpenExisting);
  if (file == nullptr) return r;
  uint64_t reached = 0;
  uint8_t raw[kHeaderSize];
  uint32_t done = 0;
  if (!pf::FileSeek(file, offset, pf::kFileBegin, &reached) || reached != offset) {
    r.probe = Probe::kMoveFailed;
  } else if (!pf::FileRead(file, raw, kHeaderSize, &done) || done != kHeaderSize) {
    r.probe = Probe::kShort;
  } else {
    r.header = DecodeHeader(raw);
    r.probe = r.header.magic == kArchiveMagic ? Probe::kHeader : Probe::kNoHeader;
    if (r.probe == Probe::kNoHeader && offset == 0) {
      if (!pf::FileGetSize(file, &r.fileSize)) r.fileSize = 0;
      uint8_t tail[kTrailerSize];
      if (r.fileSize >= kTrailerSize &&
          pf::FileSeek(file, static_cast<int64_t>(r.fileSize - kTrailerSize), pf::kFileBegin,
                       nullptr) &&
          pf::FileRead(file, tail, kTrailerSize, &done) && done == kTrailerSize) {
        r.trailer = LoadLE32(tail);
      }
    }
  }
  pf::FileClose(file);
  return r;
}

// The steps the three field queries share; `field` picks the value, `name` is the
// operation's name in the report texts.
uint32_t QueryField(const char* path, uint32_t offset, const char* name, uint32_t shareMode,
                    uint32_t (*field)(const ArchiveHeader&)) {
  if (path == nullptr || path[0] == '\0') {
    ReportMessage(kReportWarning, "nqArchive::%s():Open null file!", name);
    return 0;
  }
  // At most two attempts: the given base, then (from base 0 only) the trailer's.
  for (;;) {
    const ProbeResult r = ProbeFile(path, offset, shareMode);
    switch (r.probe) {
      case Probe::kOpenFailed:
        ReportMessage(kReportError, "nqArchive::%s(%s):Open file failed!", name, path);
        return 0;
      case Probe::kMoveFailed:
        return 0;
      case Probe::kShort:
        ReportMessage(kReportError, "nqArchive::%s(%s):file crashed!", name, path);
        return 0;
      case Probe::kHeader:
        return field(r.header);
      case Probe::kNoHeader:
        break;
    }
    if (offset == 0 && r.trailer != 0 && uint64_t{r.trailer} < r.fileSize) {
      offset = r.trailer;
      continue;
    }
    ReportMessage(kReportError, "nqArchive::%s(%s):bad file format!", name, path);
    return 0;
  }
}

}  // namespace

uint32_t nqArchive::GetArchiveFlag(const char* path, uint32_t offset) {
  nqAutoLock lock(&lock_);
  return QueryField(path, offset, "GetArchiveFlag", pf::kFileShareRead,
                    [](const ArchiveHeader& h) { return h.flag; });
}

uint32_t nqArchive::GetArchiveHashTableSize(const char* path, uint32_t offset) {
  nqAutoLock lock(&lock_);
  return QueryField(path, offset, "GetArchiveHashTableSize", pf::kFileShareRead,
                    [](const ArchiveHeader& h) { return h.hashTableCount; });
}

uint32_t nqArchive::GetArchiveVersion(const char* path, uint32_t offset) {
  nqAutoLock lock(&lock_);
  return QueryField(path, offset, "GetArchiveVersion", kStreamShare,
                    [](const ArchiveHeader& h) { return h.version; });
}

bool nqArchive::IsArchiveInFile(const char* path, uint32_t offset) {
  nqAutoLock lock(&lock_);
  if (path == nullptr || path[0] == '\0') return false;
  const ProbeResult r = ProbeFile(path, offset, pf::kFileShareRead);
  if (r.probe == Probe::kNoHeader) return true;
  return r.probe == Probe::kHeader && offset != 0;
}
