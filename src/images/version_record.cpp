// Scanning the application image for its version record.
#include "images/version_record.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace flotilla::images {

using platform::ReadFully;

bool FindVersionRecord(platform::FileHandle& image, protocol::VersionRecord& record) {
  if (!image.Seek(0)) return false;
  std::vector<uint8_t> block(kVersionScanBlock);
  for (;;) {
    const size_t got = ReadFully(image, block.data(), block.size());
    for (size_t i = 0; i + 4 <= got; i += 4) {
      if (std::memcmp(block.data() + i, protocol::kVersionRecordMarker.data(), 4) != 0) continue;
      // The record may run on into the next block; the file is positioned just there.
      const size_t here = std::min(record.size(), got - i);
      std::memcpy(record.data(), block.data() + i, here);
      if (got == block.size()) ReadFully(image, record.data() + here, record.size() - here);
      return true;
    }
    if (got < block.size()) return false;
  }
}

}  // namespace flotilla::images
