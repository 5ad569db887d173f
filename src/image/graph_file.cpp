#include "image/graph_file.h"

#include <new>

#include "diagnostics/report.h"
#include "fileio/nq_file.h"
#include "image/tga_loader.h"

nqGraphFile::~nqGraphFile() {
  if (refCount_ > 0) {
    try {
      ReportMessage(kReportWarning, "nqGraphFile:Delete object before Release!");
    } catch (unsigned long) {
      // The report object's lock could not be taken: the warning is lost, and the
      // destruction goes on.
    }
  }
  // What Close does, through the loader's destructor, which does not throw.
  delete loader_;
}

void nqGraphFile::SetRootDirectory(const char* directory) { ::SetRootDirectory(directory); }

int32_t nqGraphFile::Load(const char* fileName, int32_t flag) {
  if (fileName == nullptr || fileName[0] == '\0') return 0;
  Close();
  if (flag == 0) loader_ = new (std::nothrow) nqTgaLoader();
  if (loader_ == nullptr) return 0;
  return loader_->LoadFile(fileName);
}

int32_t nqGraphFile::GetImage(SurfaceDesc* surface, int32_t* width, int32_t* height) {
  if (loader_ == nullptr) return 0;
  return loader_->GetImage(surface, width, height);
}

int32_t nqGraphFile::GetAlpha(SurfaceDesc* surface, int32_t* width, int32_t* height) {
  if (loader_ == nullptr) return 0;
  return loader_->GetAlpha(surface, width, height);
}

void nqGraphFile::Close() {
  if (loader_ == nullptr) return;
  loader_->Unload();
  delete loader_;
  loader_ = nullptr;
}

IInterface* CreateGraphFile(void* /*unused*/) { return new (std::nothrow) nqGraphFile(); }
