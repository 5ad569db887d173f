// The end of an edit. A placeholder until the write side brings EditArchive: until
// then no archive is ever writable, and nothing calls this.
#include "archive/archive.h"

void nqArchive::FinishEdit(ArchiveRecord*) {}
