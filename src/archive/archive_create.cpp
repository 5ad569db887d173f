// Creating archives, and the record-level writing that every writer shares: writes at
// an archive offset, the room an edit takes ahead at the end of the archive, and the
// header's size and trailer.
//
// During an edit the file always ends where the header's archiveSize says (plus the
// trailer of an embedded archive), so that a process stopped at any moment leaves an
// archive that opens. Blocks are therefore never appended past the end of the file:
// EnsureRoom first grows the file and the header's size together (the one moment,
// between two calls, when they disagree), by at least half the archive or 1 MiB, and
// blocks then go into that room at archiveSize. The room between archiveSize and the
// end is referenced by nothing. UpdateArchiveFileSize, at the end of the edit, cuts it
// off and writes the final size, so that a finished edit leaves exactly the bytes the
// format gives. What a process stopped between the two calls of a growth, or between
// the cut and the header at the end, leaves is described in archive_edit.cpp.
#include <algorithm>
#include <cstring>

#include "archive/archive.h"
#include "diagnostics/report.h"
#include "platform/autolock.h"
#include "platform/error.h"

namespace pf = nq::platform;
using namespace nq::archive;

namespace {

// A record position that no read or write ever asks for: the file pointer stands
// somewhere unknown and the next move must really seek.
constexpr uint32_t kPositionUnknown = 0xFFFFFFFFu;
constexpr uint64_t kMaxArchiveSize = 0xFFFFFFFFull;
constexpr uint64_t kMinGrowth = 1u << 20;

// Zero bytes for the tables: one write per 64 KiB of table.
const uint8_t kZeros[kBlockSize] = {};

// Writes all of `count` bytes at the file pointer. A write that stores fewer bytes than
// asked fails as one that stores none (kErrorDiskFull when the system said nothing).
bool WriteAll(pf::FileHandle file, const void* data, uint32_t count) {
  uint32_t done = 0;
  const bool ok = pf::FileWrite(file, data, count, &done);
  if (ok && done == count) return true;
  if (ok) pf::SetThreadError(pf::kErrorDiskFull);
  return false;
}

bool WriteZeros(pf::FileHandle file, uint64_t bytes) {
  while (bytes != 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(bytes, sizeof kZeros));
    if (!WriteAll(file, kZeros, piece)) return false;
    bytes -= piece;
  }
  return true;
}

// The step of writing an empty archive that failed, for its report.
enum class WriteStep { kDone, kHeader, kHashTable, kIndexTable };

}  // namespace

// ---- Creation ---------------------------------------------------------------------------

bool nqArchive::FillHashTable(pf::FileHandle file, uint32_t count) {
  return file != nullptr && WriteZeros(file, uint64_t{kHashEntrySize} * count);
}

bool nqArchive::fillFileIndexTable(pf::FileHandle file, uint32_t count) {
  return file != nullptr && WriteZeros(file, uint64_t{kIndexEntrySize} * count);
}

namespace {

WriteStep WriteEmptyArchive(nqArchive* archive, pf::FileHandle file, uint32_t flag,
                            uint32_t count) {
  uint8_t raw[kHeaderSize];
  EncodeHeader(MakeEmptyHeader(flag, count), raw);
  if (!WriteAll(file, raw, kHeaderSize)) return WriteStep::kHeader;
  if (!archive->FillHashTable(file, count)) return WriteStep::kHashTable;
  if (!archive->fillFileIndexTable(file, count)) return WriteStep::kIndexTable;
  return WriteStep::kDone;
}

void ReportStep(WriteStep step, const char* path) {
  switch (step) {
    case WriteStep::kHeader:
      ReportMessage(kReportError, "nqArchive::CreateArchive(%s):file create failed!", path);
      break;
    case WriteStep::kHashTable:
      ReportMessage(kReportError, "nqArchive::CreateArchive(%s):FillHashTable failed", path);
      break;
    case WriteStep::kIndexTable:
      ReportMessage(kReportError, "nqArchive::CreateArchive(%s):fillFileIndexTable failed", path);
      break;
    case WriteStep::kDone:
      break;
  }
}

// A path to create, and a slot count whose 40 + 64n fits in 32 bits (else archiveSize
// and every offset behind it would wrap). Reports as `operation` when not.
bool CreationArgumentsAreSound(const char* operation, const char* path, uint32_t count) {
  if (path == nullptr || path[0] == '\0') {
    ReportMessage(kReportWarning, "nqArchive::%s():Can't create null file!", operation);
    return false;
  }
  if (DataAreaOffset(count) > kMaxArchiveSize) {
    ReportMessage(kReportError, "nqArchive::%s(%s):too many slots!", operation, path);
    pf::SetThreadError(pf::kErrorInvalidParameter);
    return false;
  }
  return true;
}

}  // namespace

bool nqArchive::CreateArchive(const char* path, uint32_t flag, uint32_t count) {
  if (!CreationArgumentsAreSound("CreateArchive", path, count)) return false;
  pf::FileHandle file = pf::FileOpen(path, pf::kGenericWrite, 0, pf::kCreateAlways);
  if (file == nullptr) {
    ReportMessage(kReportError, "nqArchive::CreateArchive(%s):create file failed!", path);
    return false;
  }
  const WriteStep failed = WriteEmptyArchive(this, file, flag, count);
  if (failed != WriteStep::kDone) {
    const uint32_t error = pf::GetThreadError();
    pf::FileClose(file);
    pf::FileDelete(path);
    ReportStep(failed, path);
    pf::SetThreadError(error);
    return false;
  }
  pf::FileClose(file);
  return true;
}

// The trailer: an archive that reaches the end of its host file gets one right behind
// its tables, so that it opens (at its offset, or through the trailer at 0) and can be
// edited. When the host file goes on past the tables, nothing is written there: a
// trailer would have to overwrite host bytes, and those are never destroyed; such an
// archive stays without a trailer, as before.
bool nqArchive::CreateArchiveInFile(const char* path, int32_t offset, uint32_t flag,
                                    uint32_t count) {
  if (!CreationArgumentsAreSound("CreateArchiveInFile", path, count)) return false;
  pf::FileHandle file = pf::FileOpen(path, pf::kGenericWrite, 0, pf::kOpenExisting);
  if (file == nullptr) {
    ReportMessage(kReportError, "nqArchive::CreateArchiveInFile(%s):must have a file!", path);
    return false;
  }
  uint64_t hostSize = 0;
  uint64_t reached = 0;
  if (offset < 0 || !pf::FileSeek(file, 0, pf::kFileEnd, &hostSize) ||
      !pf::FileSeek(file, offset, pf::kFileBegin, &reached) ||
      reached != static_cast<uint64_t>(offset)) {
    pf::FileClose(file);
    return false;
  }
  const WriteStep failed = WriteEmptyArchive(this, file, flag, count);
  if (failed != WriteStep::kDone) {
    const uint32_t error = pf::GetThreadError();
    pf::FileClose(file);
    ReportStep(failed, path);
    pf::SetThreadError(error);
    return false;
  }
  const uint64_t end = static_cast<uint64_t>(offset) + DataAreaOffset(count);
  if (offset != 0 && hostSize <= end) {
    uint8_t trailer[kTrailerSize];
    StoreLE32(trailer, static_cast<uint32_t>(offset));
    if (!WriteAll(file, trailer, kTrailerSize)) {
      const uint32_t error = pf::GetThreadError();
      pf::FileClose(file);
      ReportMessage(kReportError, "nqArchive::CreateArchiveInFile(%s):write trailer failed!", path);
      pf::SetThreadError(error);
      return false;
    }
  }
  pf::FileClose(file);
  return true;
}

// ---- Writing at archive offsets -----------------------------------------------------------

uint32_t nqArchive::WriteArchiveData(ArchiveRecord* record, uint32_t offset, const void* buffer,
                                     int32_t count) {
  if (count < 0 || buffer == nullptr || record == nullptr) return 0;
  // No offset may wrap: the end of what is written must still be an archive offset.
  if (uint64_t{offset} + static_cast<uint32_t>(count) > kMaxArchiveSize) {
    pf::SetThreadError(pf::kErrorFileTooLarge);
    return 0;
  }
  if (!MoveArchiveDataPointer(record, offset)) return 0;
  uint32_t done = 0;
  const bool ok = pf::FileWrite(record->file, buffer, static_cast<uint32_t>(count), &done);
  if (!ok || done != static_cast<uint32_t>(count)) {
    // Part of it may be on disk; the pointer stands somewhere in between.
    record->position = kPositionUnknown;
    if (ok) pf::SetThreadError(pf::kErrorDiskFull);
    return 0;
  }
  const uint32_t end = offset + done;
  if (record->archiveSize < end) record->archiveSize = end;
  record->position = end;
  return done;
}

bool nqArchive::WriteAt(ArchiveRecord* record, uint64_t filePosition, const void* data,
                        uint32_t count) {
  record->position = kPositionUnknown;
  return pf::FileSeek(record->file, static_cast<int64_t>(filePosition), pf::kFileBegin, nullptr) &&
         WriteAll(record->file, data, count);
}

bool nqArchive::SetFileEnd(ArchiveRecord* record, uint64_t filePosition) {
  record->position = kPositionUnknown;
  return pf::FileSeek(record->file, static_cast<int64_t>(filePosition), pf::kFileBegin, nullptr) &&
         pf::FileSetEnd(record->file);
}

bool nqArchive::EnsureRoom(ArchiveRecord* record, uint64_t bytes) {
  const uint64_t need = uint64_t{record->archiveSize} + bytes;
  if (need > kMaxArchiveSize) {
    pf::SetThreadError(pf::kErrorFileTooLarge);
    return false;
  }
  if (need <= record->reservedEnd) return true;
  const uint64_t old = record->reservedEnd;
  const uint64_t grown = old + std::max<uint64_t>(old / 2, kMinGrowth);
  const uint64_t ample = std::min(std::max(need, grown), kMaxArchiveSize);
  if (GrowTo(record, ample)) return true;
  // A disk without space for the room ahead may still have it for this store.
  return ample != need && GrowTo(record, need);
}

bool nqArchive::GrowTo(ArchiveRecord* record, uint64_t end) {
  const uint64_t old = record->reservedEnd;
  const uint64_t base = record->base;
  const uint64_t trailerBytes = base != 0 ? kTrailerSize : 0;
  // First the file: for an embedded archive one write puts the trailer at the new end
  // (the old one becomes room); a plain file is simply made longer. A process stopped
  // before the header's size follows leaves the file longer than the header says, by
  // room that nothing references yet.
  bool grew;
  if (base != 0) {
    uint8_t trailer[kTrailerSize];
    StoreLE32(trailer, record->base);
    grew = WriteAt(record, base + end, trailer, kTrailerSize);
  } else {
    grew = SetFileEnd(record, end);
  }
  // Then the header's size. Should either fail, the file goes back to where it was.
  uint8_t size[4];
  StoreLE32(size, static_cast<uint32_t>(end));
  if (!grew || !WriteAt(record, base + 16, size, sizeof size)) {
    const uint32_t error = pf::GetThreadError();
    SetFileEnd(record, base + old + trailerBytes);
    pf::SetThreadError(error);
    return false;
  }
  record->reservedEnd = static_cast<uint32_t>(end);
  return true;
}

// ---- The header's size and the trailer ------------------------------------------------

bool nqArchive::UpdateArchiveFileSize(ArchiveRecord* record) {
  if (record == nullptr || record->file == nullptr) return false;
  nqAutoLock lock(&lock_);
  if (!MoveArchiveDataPointer(record, 0)) {
    ReportMessage(kReportError, "nqArchive::UpdateArchiveFileSize:MoveArchiveDataPointer failed");
    return false;
  }
  // The header is rewritten from what is on disk, so that the other 36 bytes stay as
  // they are. A header that cannot be read whole is not rewritten at all: a rewrite from
  // a partly zero buffer would destroy it.
  uint8_t raw[kHeaderSize] = {};
  if (ReadArchiveData(record, raw, kHeaderSize) != kHeaderSize) {
    record->position = kPositionUnknown;
    ReportMessage(kReportError, "nqArchive::UpdateArchiveFileSize:ReadFile failed");
    return false;
  }
  const uint64_t base = record->base;
  const uint64_t trailerBytes = base != 0 ? kTrailerSize : 0;
  const uint64_t end = base + record->archiveSize;
  const uint64_t reservedEnd = base + record->reservedEnd;
  const bool room = record->reservedEnd > record->archiveSize;
  uint8_t trailer[kTrailerSize];
  StoreLE32(trailer, record->base);
  // The room taken ahead goes first (for an embedded archive with the trailer already
  // in its final place), so that the file ends where the header is about to say.
  if (room) {
    if (base != 0 && !WriteAt(record, end, trailer, kTrailerSize)) {
      ReportMessage(kReportError,
                    "nqArchive::UpdateArchiveFileSize:WriteFile(write filehead offset) failed");
      return false;
    }
    if (!SetFileEnd(record, end + trailerBytes)) {
      ReportMessage(kReportError, "nqArchive::UpdateArchiveFileSize:SetEndOfFile failed");
      return false;
    }
  }
  // Should the header not be written, the file goes back to the end it still names.
  auto restore = [&] {
    if (!room) return;
    SetFileEnd(record, reservedEnd + trailerBytes);
    if (base != 0) WriteAt(record, reservedEnd, trailer, kTrailerSize);
  };
  StoreLE32(raw + 16, record->archiveSize);
  if (!MoveArchiveDataPointer(record, 0)) {
    restore();
    ReportMessage(kReportError, "nqArchive::UpdateArchiveFileSize:MoveArchiveDataPointer failed");
    return false;
  }
  if (WriteArchiveData(record, 0, raw, kHeaderSize) == 0) {
    restore();
    ReportMessage(kReportError, "nqArchive::UpdateArchiveFileSize:WriteFile failed");
    return false;
  }
  if (record->reservedEnd != 0) record->reservedEnd = record->archiveSize;
  if (base == 0) return true;

  // The trailer goes behind the archive: appended when the file ends there, else over
  // the file's last 4 bytes.
  uint64_t fileSize = 0;
  pf::FileGetSize(record->file, &fileSize);
  const uint64_t at = (fileSize < kTrailerSize || end > fileSize - kTrailerSize)
                          ? fileSize
                          : fileSize - kTrailerSize;
  if (!WriteAt(record, at, trailer, kTrailerSize)) {
    ReportMessage(kReportError,
                  "nqArchive::UpdateArchiveFileSize:WriteFile(write filehead offset) failed");
    return false;
  }
  return true;
}
