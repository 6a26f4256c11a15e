// CheckNvBackupFile and the words for what is wrong with a file.
#include "nvdata/nv_file_check.h"

#include <memory>
#include <vector>

#include "line/line_texts.h"
#include "nvdata/nv_table.h"
#include "protocol/operation_text.h"

namespace flotilla::nvdata {

// Each step stops at its first fault, so verdict.length is filled only once the open handle
// reports it; it stays 0 for NotGiven, Missing and a file that could not be opened.
NvFileVerdict CheckNvBackupFile(platform::FileSystem& files, const std::string& path, NvTable* table) {
  NvFileVerdict verdict;
  if (path.empty()) {
    verdict.fault = NvFileFault::NotGiven;
    return verdict;
  }
  std::unique_ptr<platform::FileHandle> file = files.OpenForReading(path);
  if (!file) {
    // Exists tells a file that is there but cannot be opened (Unreadable) from no file of that
    // name (Missing).
    verdict.fault = files.Exists(path) ? NvFileFault::Unreadable : NvFileFault::Missing;
    return verdict;
  }
  if (!file->Length(verdict.length)) {
    verdict.fault = NvFileFault::Unreadable;
    return verdict;
  }
  // The length is checked before any byte is read, so a file of the wrong size is never decoded
  // and its size is kept for the fault text.
  if (verdict.length != kNvFileBytes) {
    verdict.fault = NvFileFault::WrongLength;
    return verdict;
  }
  std::vector<uint8_t> bytes(kNvFileBytes);
  size_t got = 0;
  // A handle may hand out fewer bytes per call. The loop ends early only when Read returns 0, and
  // the count check below turns a short read into Unreadable.
  while (got < bytes.size()) {
    const size_t n = file->Read(bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    got += n;
  }
  if (got != bytes.size()) {
    verdict.fault = NvFileFault::Unreadable;
    return verdict;
  }
  // The file is decoded into a local table so the caller's table is overwritten only when the
  // whole file decodes. On any fault it keeps what it held.
  NvTable decoded{};
  switch (DecodeNvFile(bytes.data(), bytes.size(), decoded)) {
    case NvFileCheck::Ok:
      if (table) *table = decoded;
      break;
    case NvFileCheck::WrongLength:
      verdict.fault = NvFileFault::WrongLength;
      break;
    case NvFileCheck::OutOfOrder:
      verdict.fault = NvFileFault::OutOfOrder;
      break;
    case NvFileCheck::NoTerminator:
      verdict.fault = NvFileFault::NoTerminator;
      break;
  }
  return verdict;
}

std::string NvFileFaultText(const NvFileVerdict& verdict, bool german) {
  // Each shape fault starts with the same "not whole" words and then gives its reason. A
  // 152999-byte file fills the length text with "152999" and "153000".
  const std::string not_whole = line::TextOf(line::LineText::NvFileNotWhole, german);
  switch (verdict.fault) {
    case NvFileFault::None:
    case NvFileFault::NotGiven:
      return std::string();
    case NvFileFault::Missing:
      return line::TextOf(line::LineText::NvFileMissing, german);
    case NvFileFault::Unreadable:
      return line::TextOf(line::LineText::NvFileUnreadable, german);
    case NvFileFault::WrongLength:
      return not_whole + protocol::FormatText(line::TextOf(line::LineText::NvFileLength, german),
                                              std::to_string(verdict.length).c_str(),
                                              std::to_string(kNvFileBytes).c_str());
    case NvFileFault::OutOfOrder:
      return not_whole + line::TextOf(line::LineText::NvFileOutOfOrder, german);
    case NvFileFault::NoTerminator:
      return not_whole + line::TextOf(line::LineText::NvFileNoEndMark, german);
  }
  return std::string();
}

}  // namespace flotilla::nvdata
