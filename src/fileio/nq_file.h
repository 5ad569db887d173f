// nqFile: the system's file object, and the process-wide root directory and mounted
// archive that it consults.
//
// A file is opened by path from one of three places, tried in this order: the caller's
// path unchanged; a member of the mounted archive; the root directory joined with the
// canonicalised path. Every operation runs under the object's own re-entrant lock
// (a failure to take it throws kLockFailureStatus, platform/autolock.h). nqFile reports
// no messages; operations on a closed object fail quietly.
#pragma once

#include <cstdint>

#include "platform/lock.h"

// The 16-byte time record of a file (a system-time layout). No operation fills it.
struct nqFileTime {
  uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
static_assert(sizeof(nqFileTime) == 16, "time record is 16 bytes");

// The member operations that nqFile calls on the mounted archive. The archive object
// implements them; nqFile relies on nothing more than is said here.
class nqArchiveMembers {
 public:
  // A handle to the named member, or null when the archive holds none. nqFile passes
  // null for storedSize.
  virtual void* OpenMember(const char* name, uint32_t* storedSize) = 0;
  // The member's size in bytes.
  virtual uint32_t GetMemberSize(void* member) = 0;
  // Reads up to *count bytes; on return *count holds the bytes delivered, fewer than
  // asked only at the member's end.
  virtual bool ReadMember(void* member, void* buffer, uint32_t* count) = 0;
  // The member's read position.
  virtual uint32_t GetMemberPosition(void* member) = 0;
  // Moves the read position; origin 0 start, 1 current, 2 end.
  virtual bool SeekMember(void* member, int32_t distance, uint32_t origin) = 0;
  // Gives the handle back.
  virtual void CloseMember(void* member) = 0;

 protected:
  ~nqArchiveMembers() = default;
};

// Open modes (compared unsigned; anything above 7 is read-write, shared, existing).
enum : uint32_t {
  kOpenModeRead = 1,       // read, shared read/write, existing file
  kOpenModeCreate = 2,     // read-write, shared read, created or truncated
  kOpenModeReadWrite = 7,  // read-write, shared read, created when absent
};

class nqFile {
 public:
  nqFile();
  // Constructs, then Open(path, mode); the result is not kept.
  nqFile(const char* path, uint32_t mode);
  virtual ~nqFile();

  // Closes whatever was open, then opens `path` in `mode` from the first of the three
  // places that has it. True when open. A disk file of 4 GiB or more is refused.
  virtual bool Open(const char* path, uint32_t mode);
  virtual bool OpenRead(const char* path);      // Open(path, 1)
  virtual bool OpenWrite(const char* path);     // Open(path, 7)
  virtual bool OpenForRead(const char* path);   // Open(path, 1)
  virtual bool OpenForWrite(const char* path);  // Open(path, 7)
  // Flushes and closes; nothing when closed.
  virtual void Close();
  // True only when exactly `count` bytes were read. A short read is false; the bytes
  // read stay in the buffer and the position moves past them.
  virtual bool Read(void* buffer, int32_t count);
  // True only when all `count` bytes were written. Archive members are read-only.
  virtual bool Write(const void* buffer, int32_t count);
  virtual void Flush();
  // The position; 0xFFFFFFFF (-1) on failure or at 4 GiB and beyond; 0 while closed.
  virtual uint32_t Tell();
  // Moves by `distance` from the start (0), the position (1) or the end (2). Before
  // the start fails; past the end is allowed.
  virtual bool Seek(int32_t distance, uint32_t origin);
  virtual bool SeekToBegin();
  virtual bool SeekToEnd();
  // Copies the stored path, at most length-1 characters, always terminated.
  virtual bool GetName(char* buffer, int32_t length);
  // True when closed, or at or past the size found at open.
  virtual bool IsEOF();
  // The size found at open (not changed by Write or SetLength); 0 while closed.
  virtual uint32_t GetSize();
  // Moves to `length` from the start and ends the file there.
  virtual bool SetLength(int32_t length);
  virtual nqFileTime GetTime();

  nqFile(const nqFile&) = delete;
  nqFile& operator=(const nqFile&) = delete;

 private:
  char path_[260];
  nq::platform::CriticalSection lock_;
  int32_t fromArchive_;
  void* handle_;
  nqFileTime time_;
  uint32_t size_;
  // The archive that produced a member handle; the handle goes back to it only while
  // it is the mounted archive.
  nqArchiveMembers* archive_;

  nqArchiveMembers* MemberArchive() const;
  // Closes the OS handle, or gives a member back to its archive while it is mounted,
  // and clears the fields to the closed state. The lock is held (or, in the destructor,
  // could not be taken). Throws only what the archive's CloseMember throws.
  void GiveBackHandle();
};

// The size of a root-directory buffer: at most 259 characters and the terminator.
constexpr int kRootDirectorySize = 260;

// Stores the root directory, cut to 259 characters, with a backslash appended when it
// is shorter than that and does not end in '\' or '/'. Null or empty: no root directory.
// Any thread may call it, also while others open files: an open sees the old root or
// the new one, whole. Opens already made are not affected.
void SetRootDirectory(const char* path);
// Copies the stored root directory, terminated, into `out`. True when there is one;
// false, with `out` empty, when there is none. Any thread may call it.
bool CopyRootDirectory(char out[kRootDirectorySize]);

// Makes `archive` the current archive (not owned), or clears it. Any thread may mount,
// unmount and ask at any time; each nqFile operation reads the current archive once,
// so it works with the archive that was mounted when it began. Unmounting does not wait
// for operations in progress: an archive that was mounted must stay alive until no
// nqFile operation can still be running on one of its members (stop the loads, or
// close the files, before it is destroyed).
void MountArchive(nqArchiveMembers* archive);
void UnmountArchive();
nqArchiveMembers* GetMountedArchive();
