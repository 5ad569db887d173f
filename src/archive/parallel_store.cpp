#include "archive/parallel_store.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "archive/archive.h"
#include "archive/block_codec.h"
#include "archive/format.h"
#include "archive/md5.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/time.h"

namespace pf = nq::platform;

namespace nq::archive {
namespace {

// What the reader learnt of one source when it opened it.
struct Source {
  bool ready = false;
  StoreStatus status = StoreStatus::kStored;
  uint32_t error = 0;
  uint32_t size = 0;
  uint32_t blocks = 0;
  nqFileTime time = {};
  uint64_t firstPiece = 0;  // sequence number of its first piece
};

// One piece of a source in the ring: read, then coded, then appended and freed.
struct Piece {
  enum State { kFree, kRead, kCoded, kDigested };
  State state = kFree;
  size_t item = 0;         // the source it belongs to
  uint32_t index = 0;      // its block number in that source
  bool failed = false;     // the source delivered less than this piece
  uint32_t codeError = 0;  // the coder failed (no memory): the error it left
  uint32_t size = 0;
  std::vector<uint8_t> data;
  EncodedBlock block;
};

// A member's digest. `md5` belongs to the thread that set `busy` (under the lock).
struct Digest {
  Md5Context md5;
  size_t item = 0;
  uint32_t next = 0;  // the member's next block to digest
  bool busy = false;  // a coder is carrying the digest on
};

// Opens a source and takes its size and time as StoreFileMember takes them.
pf::FileHandle OpenSource(const StoreItem& item, Source* s) {
  pf::FileHandle f = pf::FileOpen(item.sourcePath.c_str(), pf::kGenericRead, pf::kFileShareRead,
                                  pf::kOpenExisting);
  if (f == nullptr) {
    s->status = StoreStatus::kOpenFailed;
    s->error = pf::GetThreadError();
    return nullptr;
  }
  uint64_t size = 0;
  if (!pf::FileGetSize(f, &size)) {
    s->status = StoreStatus::kOpenFailed;
    s->error = pf::GetThreadError();
    pf::FileClose(f);
    return nullptr;
  }
  if (size >> 32) {
    s->status = StoreStatus::kTooLarge;
    s->error = pf::kErrorFileInvalid;
    pf::FileClose(f);
    return nullptr;
  }
  s->size = static_cast<uint32_t>(size);
  s->blocks = BlocksFor(s->size);
  if (item.fixedTime) {
    s->time = item.time;
  } else {
    pf::FileTime written = 0;
    pf::SystemTime t;
    if (!pf::FileGetLastWriteTime(f, &written) || !pf::FileTimeToSystemTime(written, &t)) {
      pf::CurrentSystemTimeUtc(&t);
    }
    static_assert(sizeof(t) == sizeof(s->time), "both are the 16-byte time record");
    std::memcpy(&s->time, &t, sizeof(t));
  }
  return f;
}

// Reads piece `index` of a source of `size` bytes; false when it delivered less.
bool ReadPiece(pf::FileHandle f, uint32_t size, uint32_t index, Piece* piece) {
  const uint32_t want = (index + 1 < BlocksFor(size)) ? kBlockSize : size - index * kBlockSize;
  piece->data.resize(kBlockSize);
  piece->size = want;
  uint32_t done = 0;
  return pf::FileRead(f, piece->data.data(), want, &done) && done == want;
}

// The calling thread's side: the checks AddFile makes, then the blocks and the entries.
class Writer {
 public:
  Writer(nqArchive* archive, const char* path) : archive_(archive), path_(path) {}

  // Checks before the member's first block. On refusal sets the outcome.
  bool Admit(const StoreItem& item, StoreOutcome* out) {
    const char first = item.memberName.empty() ? '\0' : item.memberName[0];
    if (first == '\0' || first == '.' || first == '/' || first == '\\' ||
        item.memberName.size() > kMaxNameLength) {
      out->status = StoreStatus::kBadName;
      out->error = pf::kErrorInvalidName;
      return false;
    }
    if (void* existing = archive_->OpenMember(item.memberName.c_str(), nullptr)) {
      archive_->CloseMember(existing);
      out->status = StoreStatus::kExists;
      out->error = pf::kErrorFileExists;
      return false;
    }
    ArchiveRecord* record = archive_->FindArchiveByPath(path_);
    if (record == nullptr || record->readOnly != 0) {
      out->status = StoreStatus::kNotWritable;
      out->error = record == nullptr ? pf::kErrorFileNotFound : pf::kErrorFileReadOnly;
      return false;
    }
    while (freeSlot_ < record->hashTableCount && record->hashTable[freeSlot_].used != 0) {
      ++freeSlot_;
    }
    if (freeSlot_ >= record->hashTableCount) {
      out->status = StoreStatus::kNoSlot;
      out->error = pf::kErrorCannotMake;
      return false;
    }
    return true;
  }

  bool Begin(StoreOutcome* out) {
    std::memset(&cursor_, 0, sizeof(cursor_));
    Md5Start(&md5_);
    if (!archive_->BeginMember(&cursor_)) return Fail(out);
    return true;
  }

  // `md5` null: the payloads are digested elsewhere, in order, and Finish is given that
  // digest's context.
  bool Append(const EncodedBlock& block, StoreOutcome* out, bool digest = true) {
    if (!archive_->AppendEncodedBlock(&cursor_, block, digest ? &md5_ : nullptr)) return Fail(out);
    out->storedBytes += block.payload.size();
    return true;
  }

  bool Finish(const StoreItem& item, const nqFileTime& time, StoreOutcome* out,
              Md5Context* md5 = nullptr) {
    if (!archive_->FinishMember(&cursor_, item.memberName.c_str(), time, md5 ? md5 : &md5_)) {
      return Fail(out);
    }
    return true;
  }

 private:
  bool Fail(StoreOutcome* out) {
    out->status = StoreStatus::kWriteFailed;
    out->error = pf::GetThreadError();
    return false;
  }

  nqArchive* archive_;
  const char* path_;
  uint32_t freeSlot_ = 0;
  MemberHandle cursor_;
  Md5Context md5_;
};

// Everything on the calling thread.
bool StoreSerially(Writer& writer, const std::vector<StoreItem>& items,
                   std::vector<StoreOutcome>& outcomes, const StoreProgress& progress) {
  BlockDeflater encoder;
  Piece piece;
  uint64_t bytes = 0;
  bool all = true;
  for (size_t i = 0; i < items.size(); ++i) {
    StoreOutcome& out = outcomes[i];
    Source s;
    bool ok = writer.Admit(items[i], &out);
    pf::FileHandle f = ok ? OpenSource(items[i], &s) : nullptr;
    if (ok && f == nullptr) {
      out.status = s.status;
      out.error = s.error;
      ok = false;
    }
    out.size = s.size;
    ok = ok && writer.Begin(&out);
    for (uint32_t b = 0; ok && b < s.blocks; ++b) {
      if (!ReadPiece(f, s.size, b, &piece)) {
        out.status = StoreStatus::kReadFailed;
        out.error = pf::GetThreadError();
        ok = false;
        break;
      }
      if (!encoder.Encode(piece.data.data(), piece.size, &piece.block)) {
        out.status = StoreStatus::kWriteFailed;
        out.error = pf::GetThreadError();
        ok = false;
        break;
      }
      ok = writer.Append(piece.block, &out);
    }
    if (f != nullptr) pf::FileClose(f);
    ok = ok && writer.Finish(items[i], s.time, &out);
    all = all && ok;
    bytes += s.size;
    if (progress) progress(i + 1, bytes);
  }
  return all;
}

// The reader, the coders and the calling thread around one ring of pieces. The coders
// also digest: a member's digest must take its payloads in order, so the coder that
// finishes a piece carries the member's digest on over every piece that is ready, in
// order, unless another coder is already doing so for that member. The calling thread
// then only writes.
class Pipeline {
 public:
  Pipeline(const std::vector<StoreItem>& items, unsigned coders)
      : items_(items), sources_(items.size()), digests_(items.size()), ring_(16 * coders + 16) {
    for (size_t i = 0; i < digests_.size(); ++i) {
      Md5Start(&digests_[i].md5);
      digests_[i].item = i;
    }
  }

  bool Run(Writer& writer, unsigned coders, std::vector<StoreOutcome>& outcomes,
           const StoreProgress& progress) {
    std::thread reader([this] { Read(); });
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < coders; ++i) pool.emplace_back([this] { Code(); });
    const bool all = Write(writer, outcomes, progress);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      finished_ = true;
    }
    readerWaits_.notify_all();
    coderWaits_.notify_all();
    writerWaits_.notify_all();
    reader.join();
    for (std::thread& t : pool) t.join();
    return all;
  }

 private:
  Piece& Slot(uint64_t sequence) { return ring_[sequence % ring_.size()]; }

  void Read() {
    uint64_t next = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
      Source s;
      pf::FileHandle f = OpenSource(items_[i], &s);
      s.firstPiece = next;
      s.ready = true;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        sources_[i] = s;
      }
      writerWaits_.notify_one();
      bool failed = false;
      for (uint32_t b = 0; f != nullptr && b < s.blocks; ++b, ++next) {
        Piece& piece = Slot(next);
        {
          std::unique_lock<std::mutex> hold(mutex_);
          readerWaits_.wait(hold, [&] { return piece.state == Piece::kFree || finished_; });
          if (finished_) break;
        }
        // A free piece belongs to the reader until it is handed on.
        failed = failed || !ReadPiece(f, s.size, b, &piece);
        piece.failed = failed;
        piece.item = i;
        piece.index = b;
        {
          std::lock_guard<std::mutex> hold(mutex_);
          piece.state = Piece::kRead;
          toCode_.push_back(next);
        }
        coderWaits_.notify_one();
      }
      if (f != nullptr) pf::FileClose(f);
    }
  }

  void Code() {
    BlockDeflater encoder;
    for (;;) {
      uint64_t sequence;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        coderWaits_.wait(hold, [&] { return !toCode_.empty() || finished_; });
        if (toCode_.empty()) return;
        sequence = toCode_.front();
        toCode_.pop_front();
      }
      Piece& piece = Slot(sequence);
      piece.codeError = 0;
      if (!piece.failed && !encoder.Encode(piece.data.data(), piece.size, &piece.block)) {
        piece.codeError = pf::GetThreadError();
        if (piece.codeError == 0) piece.codeError = pf::kErrorNotEnoughMemory;
      }
      // Once marked coded the piece may be digested, written and reused at any moment.
      const size_t item = piece.item;
      Digest& d = digests_[item];
      bool digest = false;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        piece.state = Piece::kCoded;
        if (!d.busy) digest = d.busy = true;
      }
      if (digest) AdvanceDigest(d, sources_[item]);
    }
  }

  // Digests the member's coded pieces that are next in its order, as far as they go, on
  // the thread that marked the member busy. A coder that finds the member busy leaves its
  // piece to that thread and goes back to coding: the busy thread looks for the next
  // piece and lets the member go in one hold of the lock, so no coded piece is missed.
  // A coder never waits for a digest: where the payloads are large (stored blocks), one
  // MD5 would otherwise hold every coder of the member.
  void AdvanceDigest(Digest& d, const Source& s) {
    for (;;) {
      Piece* piece = nullptr;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        Piece& p = Slot(s.firstPiece + d.next);
        if (d.next >= s.blocks || p.state != Piece::kCoded || p.item != d.item ||
            p.index != d.next) {
          d.busy = false;
          return;
        }
        piece = &p;
      }
      if (!piece->failed && piece->codeError == 0) {
        Md5Update(&d.md5, piece->block.payload.data(), piece->block.payload.size());
      }
      {
        std::lock_guard<std::mutex> hold(mutex_);
        piece->state = Piece::kDigested;
        ++d.next;
      }
      writerWaits_.notify_one();
    }
  }

  bool Write(Writer& writer, std::vector<StoreOutcome>& outcomes, const StoreProgress& progress) {
    uint64_t bytes = 0;
    bool all = true;
    for (size_t i = 0; i < items_.size(); ++i) {
      StoreOutcome& out = outcomes[i];
      Source s;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        writerWaits_.wait(hold, [&] { return sources_[i].ready; });
        s = sources_[i];
      }
      out.size = s.size;
      bool ok = s.status == StoreStatus::kStored;
      if (!ok) {
        out.status = s.status;
        out.error = s.error;
      }
      ok = ok && writer.Admit(items_[i], &out) && writer.Begin(&out);
      // Every piece of the source is taken from the ring, also when it is not written.
      for (uint32_t b = 0; s.status == StoreStatus::kStored && b < s.blocks; ++b) {
        Piece& piece = Slot(s.firstPiece + b);
        {
          std::unique_lock<std::mutex> hold(mutex_);
          writerWaits_.wait(hold, [&] { return piece.state == Piece::kDigested; });
        }
        if (ok && piece.failed) {
          out.status = StoreStatus::kReadFailed;
          out.error = pf::kErrorHandleEof;
          ok = false;
        } else if (ok && piece.codeError != 0) {
          out.status = StoreStatus::kWriteFailed;
          out.error = piece.codeError;
          ok = false;
        }
        ok = ok && writer.Append(piece.block, &out, false);
        {
          std::lock_guard<std::mutex> hold(mutex_);
          piece.state = Piece::kFree;
        }
        readerWaits_.notify_one();
      }
      // Every piece was digested before it could be taken, so the digest is whole.
      ok = ok && writer.Finish(items_[i], s.time, &out, &digests_[i].md5);
      all = all && ok;
      bytes += s.size;
      if (progress) progress(i + 1, bytes);
    }
    return all;
  }

  const std::vector<StoreItem>& items_;
  std::vector<Source> sources_;
  std::vector<Digest> digests_;
  std::vector<Piece> ring_;
  std::deque<uint64_t> toCode_;
  bool finished_ = false;
  std::mutex mutex_;
  // One waiter each: the reader for a free piece, the coders for work, the calling
  // thread for its next source or piece.
  std::condition_variable readerWaits_, coderWaits_, writerWaits_;
};

}  // namespace

bool StoreFiles(nqArchive* archive, const char* archivePath, const std::vector<StoreItem>& items,
                unsigned threads, std::vector<StoreOutcome>* outcomes,
                const StoreProgress& progress) {
  std::vector<StoreOutcome> local;
  std::vector<StoreOutcome>& out = outcomes ? *outcomes : local;
  out.assign(items.size(), StoreOutcome());
  if (archive == nullptr || archivePath == nullptr) {
    for (StoreOutcome& o : out) {
      o.status = StoreStatus::kNotWritable;
      o.error = pf::kErrorInvalidParameter;
    }
    return items.empty();
  }
  Writer writer(archive, archivePath);
  if (threads <= 1) return StoreSerially(writer, items, out, progress);
  Pipeline pipeline(items, threads);
  return pipeline.Run(writer, threads, out, progress);
}

const char* StoreStatusText(StoreStatus status) {
  switch (status) {
    case StoreStatus::kStored:
      return "stored";
    case StoreStatus::kExists:
      return "a member of that name exists";
    case StoreStatus::kNoSlot:
      return "the archive has no free slot left";
    case StoreStatus::kBadName:
      return "the member name could not be looked up (empty, longer than 259 bytes, or "
             "starting with '.', '/' or '\\')";
    case StoreStatus::kOpenFailed:
      return "cannot open the source";
    case StoreStatus::kTooLarge:
      return "the source has 4 GiB or more";
    case StoreStatus::kReadFailed:
      return "the source delivered fewer bytes than its size";
    case StoreStatus::kWriteFailed:
      return "writing to the archive failed";
    case StoreStatus::kNotWritable:
      return "the archive is not open for writing";
  }
  return "unknown";
}

}  // namespace nq::archive
