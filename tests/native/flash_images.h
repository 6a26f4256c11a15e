// Whether the simulated stick's flash holds an image set: its partition table and every image
// with its header, as the download writes them.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/model/flash_store.h"

namespace flotilla::test {

// `set` is any image set with `Read(file name)` giving the file's bytes.
template <typename ImageSet>
bool FlashHoldsTheImages(const sim::FlashStore& flash, const ImageSet& set) {
  struct Written {
    int type;
    const char* header;
    const char* body;
  };
  static const Written kWritten[] = {{2, nullptr, "qcsblhd_cfgdata.mbn"}, {3, nullptr, "qcsbl.mbn"},
                                     {4, "oemsblhd.mbn", "oemsbl.mbn"},    {5, "amsshd.mbn", "amss.mbn"},
                                     {10, "nandprghd.mbn", "nandprgcombined.mbn"},
                                     {9, nullptr, "efs.mbn"}};
  if (flash.PartitionTable() != set.Read("partition.mbn")) return false;
  for (const Written& w : kWritten) {
    const sim::FlashImage* image = flash.Image(w.type);
    if (!image || image->body != set.Read(w.body)) return false;
    if (image->header != (w.header ? set.Read(w.header) : std::vector<uint8_t>())) return false;
  }
  return true;
}

}  // namespace flotilla::test
