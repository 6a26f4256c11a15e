// The stick's NAND flash as the flash programmer leaves it: the partition table and one
// committed image per image type, each with the header it was opened with, and what a cut
// download left unfinished.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace flotilla::sim {

struct FlashImage {
  std::vector<uint8_t> header;  // empty for the types opened without one
  std::vector<uint8_t> body;
};

class FlashStore {
 public:
  // Keeps the flash in `dir`/flash/: partition.bin, image-<type>.hdr and image-<type>.bin.
  // What is there already is loaded. False with `error` set when the directory cannot be made.
  bool Keep(const std::string& dir, std::string& error);

  // A new table lays out every image partition afresh: each of them is missing until an
  // image of its type is closed after it.
  void SetPartitionTable(std::vector<uint8_t> table);
  // The programmer opened an image of `type`: its partition is erased and stays unfinished
  // until the image is closed. What was committed before is still reported by Image().
  void Open(int type);
  void Commit(int type, FlashImage image);

  // What the boot code finds at power-on.
  enum class BootCheck {
    Whole,                  // every image closed after the table that lays it out
    FileSystemInterrupted,  // the same, but the file system was erased and not closed
    NotWhole,               // an image unfinished, or missing after a new table
  };
  BootCheck Check() const;
  // The types opened and not closed, and those laid out by the last table and not closed since.
  const std::set<int>& Unfinished() const { return unfinished_; }
  const std::set<int>& Missing() const { return missing_; }
  // The firmware found its file system erased and made a fresh, empty one.
  void FileSystemFormatted();

  const std::vector<uint8_t>& PartitionTable() const { return partition_; }
  const std::map<int, FlashImage>& Images() const { return images_; }
  // nullptr when no image of `type` was written.
  const FlashImage* Image(int type) const;

  // The firmware version text in the application image (type 5): the text of the version
  // record at the first 4-aligned copy of its marker; empty when there is none.
  std::string ApplicationVersion() const;

  // Where the files go; empty when nothing is kept.
  const std::string& Directory() const { return dir_; }

 private:
  std::string dir_;
  std::vector<uint8_t> partition_;
  std::map<int, FlashImage> images_;
  std::set<int> unfinished_;
  std::set<int> missing_;

  void KeepPending() const;
};

// The image partitions a partition table lays out: the boot loaders (2, 3, 4), the
// application (5), the NAND programmer (10) and the file system (9).
constexpr int kLaidOutImages[] = {2, 3, 4, 5, 10, 9};

// The type of an image the application image is written as.
constexpr int kApplicationImage = 5;
// The type the file system image (efs.mbn) is written as.
constexpr int kFileSystemImage = 9;

}  // namespace flotilla::sim
