// CheckNvBackupFile and the words for what is wrong with a file.
#include "nvdata/nv_file_check.h"

#include <memory>
#include <vector>

#include "nvdata/nv_table.h"

namespace flotilla::nvdata {

NvFileVerdict CheckNvBackupFile(platform::FileSystem& files, const std::string& path, NvTable* table) {
  NvFileVerdict verdict;
  if (path.empty()) {
    verdict.fault = NvFileFault::NotGiven;
    return verdict;
  }
  std::unique_ptr<platform::FileHandle> file = files.OpenForReading(path);
  if (!file) {
    verdict.fault = files.Exists(path) ? NvFileFault::Unreadable : NvFileFault::Missing;
    return verdict;
  }
  if (!file->Length(verdict.length)) {
    verdict.fault = NvFileFault::Unreadable;
    return verdict;
  }
  if (verdict.length != kNvFileBytes) {
    verdict.fault = NvFileFault::WrongLength;
    return verdict;
  }
  std::vector<uint8_t> bytes(kNvFileBytes);
  size_t got = 0;
  while (got < bytes.size()) {
    const size_t n = file->Read(bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    got += n;
  }
  if (got != bytes.size()) {
    verdict.fault = NvFileFault::Unreadable;
    return verdict;
  }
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
  const std::string not_whole =
      german ? "ist keine vollständige NV-Sicherung: " : "is not a whole NV backup file: ";
  switch (verdict.fault) {
    case NvFileFault::None:
    case NvFileFault::NotGiven:
      return std::string();
    case NvFileFault::Missing:
      return german ? "existiert nicht" : "does not exist";
    case NvFileFault::Unreadable:
      return german ? "kann nicht gelesen werden" : "cannot be read";
    case NvFileFault::WrongLength:
      return not_whole + (german ? "sie hat " : "it has ") + std::to_string(verdict.length) +
             (german ? " Bytes, eine NV-Sicherung hat " : " bytes, a backup file has ") +
             std::to_string(kNvFileBytes);
    case NvFileFault::OutOfOrder:
      return not_whole + (german ? "ihre NV-Einträge stehen nicht in der Reihenfolge der Tabelle"
                                 : "its NV items are not in the table's order");
    case NvFileFault::NoTerminator:
      return not_whole + (german ? "ihre Liste der NV-Einträge endet nicht mit der Endmarke 10000"
                                 : "its list of NV items does not end with the end mark 10000");
  }
  return std::string();
}

}  // namespace flotilla::nvdata
