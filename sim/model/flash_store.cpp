// The flash store and its files.
#include "sim/model/flash_store.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "protocol/version_record_layout.h"

namespace flotilla::sim {
namespace {

namespace fs = std::filesystem;

// False only when the file cannot be opened, and out is then untouched; Keep relies on this to
// skip absent image files.
bool ReadFile(const fs::path& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // Written aside and renamed, so a reader never sees half a file.
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A failed rename is ignored: the previous file stays and the .tmp copy remains beside it.
  std::error_code ignored;
  fs::rename(tmp, path, ignored);
}

// For example type 3 with ".bin" gives "image-3.bin".
std::string ImageFile(int type, const char* suffix) {
  return "image-" + std::to_string(type) + suffix;
}

}  // namespace

// Creates <dir>/flash, then reloads the partition table, the pending list and every image type 0
// to 255 that has a .bin; absent files are skipped, and a header is optional.
bool FlashStore::Keep(const std::string& dir, std::string& error) {
  const fs::path flash = fs::path(dir) / "flash";
  std::error_code ec;
  fs::create_directories(flash, ec);
  if (ec) {
    error = "cannot create " + flash.string() + ": " + ec.message();
    return false;
  }
  dir_ = flash.string();
  ReadFile(flash / "partition.bin", partition_);
  // pending.txt: "open <type>" and "missing <type>" lines, what a cut download left behind.
  std::ifstream pending(flash / "pending.txt");
  // Reads word and number pairs and stops at the first word without a number; unknown words are
  // skipped.
  for (std::string what; pending >> what;) {
    int type = -1;
    if (!(pending >> type)) break;
    if (what == "open") unfinished_.insert(type);
    else if (what == "missing") missing_.insert(type);
  }
  for (int type = 0; type < 256; ++type) {
    FlashImage image;
    if (!ReadFile(flash / ImageFile(type, ".bin"), image.body)) continue;
    ReadFile(flash / ImageFile(type, ".hdr"), image.header);
    images_[type] = std::move(image);
  }
  return true;
}

void FlashStore::SetPartitionTable(std::vector<uint8_t> table) {
  partition_ = std::move(table);
  // A new partition table marks each laid-out image as missing until Commit stores it.
  missing_.insert(std::begin(kLaidOutImages), std::end(kLaidOutImages));
  KeepPending();
  if (!dir_.empty()) WriteFile(fs::path(dir_) / "partition.bin", partition_);
}

void FlashStore::Open(int type) {
  // Opening a type already open does not rewrite pending.txt.
  if (!unfinished_.insert(type).second) return;
  KeepPending();
}

void FlashStore::FileSystemFormatted() {
  // The sum rather than || makes both erases run.
  const bool changed = unfinished_.erase(kFileSystemImage) + missing_.erase(kFileSystemImage) > 0;
  if (changed) KeepPending();
}

// A missing file system image is tolerated only while it is also open; with missing {fs} and
// unfinished {fs} the result is FileSystemInterrupted, while any other missing or open image gives
// NotWhole.
FlashStore::BootCheck FlashStore::Check() const {
  for (int type : missing_)
    if (type != kFileSystemImage || !unfinished_.count(type)) return BootCheck::NotWhole;
  for (int type : unfinished_)
    if (type != kFileSystemImage) return BootCheck::NotWhole;
  return unfinished_.empty() ? BootCheck::Whole : BootCheck::FileSystemInterrupted;
}

// Without a directory the sets live only in memory; with both empty the file is deleted rather
// than left empty.
void FlashStore::KeepPending() const {
  if (dir_.empty()) return;
  const fs::path file = fs::path(dir_) / "pending.txt";
  if (unfinished_.empty() && missing_.empty()) {
    std::error_code ignored;
    fs::remove(file, ignored);
    return;
  }
  std::ostringstream text;
  for (int type : unfinished_) text << "open " << type << "\n";
  for (int type : missing_) text << "missing " << type << "\n";
  const std::string bytes = text.str();
  WriteFile(file, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void FlashStore::Commit(int type, FlashImage image) {
  const bool was_pending = unfinished_.erase(type) + missing_.erase(type) > 0;
  if (was_pending) KeepPending();
  FlashImage& slot = images_[type] = std::move(image);
  if (dir_.empty()) return;
  const fs::path dir(dir_);
  // An empty header deletes any old .hdr, so a later Keep does not pair the new body with a stale
  // header.
  if (slot.header.empty()) {
    std::error_code ignored;
    fs::remove(dir / ImageFile(type, ".hdr"), ignored);
  } else {
    WriteFile(dir / ImageFile(type, ".hdr"), slot.header);
  }
  WriteFile(dir / ImageFile(type, ".bin"), slot.body);
}

const FlashImage* FlashStore::Image(int type) const {
  auto it = images_.find(type);
  return it == images_.end() ? nullptr : &it->second;
}

std::string FlashStore::ApplicationVersion() const {
  const FlashImage* image = Image(kApplicationImage);
  if (!image) return {};
  const auto& body = image->body;
  const auto& marker = protocol::kVersionRecordMarker;
  // The marker is sought only at multiples of 4 and the first hit wins; a marker at an unaligned
  // offset is not found.
  for (size_t at = 0; at + marker.size() <= body.size(); at += 4) {
    if (std::equal(marker.begin(), marker.end(), body.begin() + static_cast<long>(at)))
      return protocol::VersionTextOfRecord(body.data() + at, body.size() - at);
  }
  return {};
}

}  // namespace flotilla::sim
