// Whether a file is a whole NV backup file, found out before a stick is touched: the default
// NV file of an update that loads it, and the file of an NV restore.
#pragma once

#include <cstdint>
#include <string>

#include "nvdata/nv_table.h"
#include "platform/files.h"

namespace flotilla::nvdata {

enum class NvFileFault {
  None,          // a whole backup file
  NotGiven,      // the path is empty
  Missing,       // nothing of that name
  Unreadable,    // there, but it cannot be opened or read whole
  WrongLength,   // not exactly 153,000 bytes
  OutOfOrder,    // a listed record whose id is not the table's at its place
  NoTerminator,  // the record after the listed ones is not the terminator 10000
};

struct NvFileVerdict {
  NvFileFault fault = NvFileFault::None;
  uint64_t length = 0;  // the file's length, where it could be taken
  bool Whole() const { return fault == NvFileFault::None; }
};

// Reads the file at `path` whole and decodes it as the restore would; writes nothing. A whole
// file's records go to `table` when it is given.
NvFileVerdict CheckNvBackupFile(platform::FileSystem& files, const std::string& path,
                                NvTable* table = nullptr);

// What is wrong with the file, as words that follow its path ("does not exist", "is not a whole
// NV backup file: it has 152999 bytes, a backup file has 153000"). Empty for a whole file and
// for NotGiven, which has no path to follow.
std::string NvFileFaultText(const NvFileVerdict& verdict, bool german);

}  // namespace flotilla::nvdata
