// The in-memory file system: a map of paths to shared byte vectors.
#include "platform/memory_files.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace flotilla::platform {

// A handle on one file's shared byte vector with a position of its own. Its writes draw on the
// file system's space_left and count toward its change counter.
class MemoryFile : public FileHandle {
 public:
  MemoryFile(MemoryFileSystem& files, std::shared_ptr<MemoryFileSystem::Bytes> bytes, bool writable)
      : files_(files), bytes_(std::move(bytes)), writable_(writable) {}

  bool Write(const void* data, size_t count) override {
    // A handle from OpenForReading never writes. Each Write counts as one disk change, and the
    // chosen failing change refuses it before any byte moves.
    if (!writable_ || !files_.Change()) return false;
    // Only what space_left allows is stored. With 3 bytes left, a 5-byte write stores 3, leaves 0
    // and returns false, as a full disk would.
    const size_t fits = static_cast<size_t>(std::min<uint64_t>(count, files_.space_left));
    if (bytes_->size() < position_ + fits) bytes_->resize(position_ + fits);
    if (fits) std::memcpy(bytes_->data() + position_, data, fits);
    position_ += fits;
    files_.space_left -= fits;
    return fits == count;
  }
  size_t Read(void* buffer, size_t count) override {
    // Seek accepts any offset, so the position may lie past the end; there Read reports end of
    // file.
    if (position_ >= bytes_->size()) return 0;
    const size_t n = std::min(count, bytes_->size() - static_cast<size_t>(position_));
    std::memcpy(buffer, bytes_->data() + position_, n);
    position_ += n;
    return n;
  }
  bool Seek(uint64_t offset) override {
    position_ = offset;
    return true;
  }
  bool Length(uint64_t& length) override {
    length = bytes_->size();
    return true;
  }
  // Flush moves no bytes; it only counts as a disk change, so a chosen failing change can fall on
  // it.
  bool Flush() override { return files_.Change(); }

 private:
  MemoryFileSystem& files_;
  std::shared_ptr<MemoryFileSystem::Bytes> bytes_;
  bool writable_;
  uint64_t position_ = 0;
};

// Slashes become backslashes and letters are lower-cased, so "C:/Dir/File.NVM" and
// "c:\dir\file.nvm" are one key.
std::string MemoryFileSystem::Key(const std::string& path) {
  // Windows reads "C:\dir\\file" as "C:\dir\file"; so does this double.
  std::string key;
  for (char c : path) {
    if (c == '/') c = '\\';
    if (c == '\\' && !key.empty() && key.back() == '\\') continue;
    key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return key;
}

std::string MemoryFileSystem::ParentOf(const std::string& key) {
  // The parent is everything before the last backslash: "c:\nv\channel1.nvm" gives "c:\nv". A key
  // without a backslash has an empty parent.
  const size_t slash = key.find_last_of('\\');
  return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

void MemoryFileSystem::SetFile(const std::string& path, Bytes bytes) {
  files_[Key(path)] = std::make_shared<Bytes>(std::move(bytes));
}

void MemoryFileSystem::AddDirectory(const std::string& path) { directories_.insert(Key(path)); }

const MemoryFileSystem::Bytes* MemoryFileSystem::File(const std::string& path) const {
  auto it = files_.find(Key(path));
  return it == files_.end() ? nullptr : it->second.get();
}

bool MemoryFileSystem::HasDirectory(const std::string& path) const {
  return directories_.count(Key(path)) != 0;
}

std::vector<std::string> MemoryFileSystem::FileNames() const {
  std::vector<std::string> names;
  for (const auto& entry : files_) names.push_back(entry.first);
  return names;
}

bool MemoryFileSystem::Exists(const std::string& path) {
  const std::string key = Key(path);
  return files_.count(key) != 0 || directories_.count(key) != 0;
}

bool MemoryFileSystem::CreateDirectoryLevel(const std::string& path) {
  const std::string key = Key(path);
  if (Exists(path)) return false;
  const std::string parent = ParentOf(key);
  // A drive such as "c:" always exists.
  const bool drive = parent.size() == 2 && parent[1] == ':';
  // The parent must be a known directory unless it is empty or a drive. A read-only parent also
  // refuses a new directory.
  if (!parent.empty() && !drive && directories_.count(parent) == 0) return false;
  if (read_only_directories.count(parent)) return false;
  directories_.insert(key);
  return true;
}

bool MemoryFileSystem::DeleteFile(const std::string& path) {
  // The change is counted before the erase, so deleting a missing file still uses up one change
  // and returns false.
  return Change() && files_.erase(Key(path)) != 0;
}

std::unique_ptr<FileHandle> MemoryFileSystem::OpenForReading(const std::string& path) {
  auto it = files_.find(Key(path));
  if (it == files_.end()) return nullptr;
  // The handle shares the stored vector, so it sees writes made through other handles and keeps
  // its bytes after a DeleteFile of the path.
  return std::make_unique<MemoryFile>(*this, it->second, false);
}

std::unique_ptr<FileHandle> MemoryFileSystem::CreateForWriting(const std::string& path) {
  const std::string key = Key(path);
  const std::string parent = ParentOf(key);
  // A new empty vector takes the key, so a later OpenForReading sees the file truncated, while
  // handles opened earlier keep the old vector.
  if (directories_.count(key) || read_only_directories.count(parent) || !Change()) return nullptr;
  auto bytes = std::make_shared<Bytes>();
  files_[key] = bytes;
  return std::make_unique<MemoryFile>(*this, bytes, true);
}

bool MemoryFileSystem::ReplaceFile(const std::string& from, const std::string& to) {
  // The fault flag and the counted change come before the lookup, so a missing source still uses
  // up one change.
  if (fail_replace || !Change()) return false;
  auto it = files_.find(Key(from));
  if (it == files_.end()) return false;
  // The same vector moves to the new key, so handles open on `from` now see the file at `to`; what
  // was at `to` is dropped.
  auto bytes = it->second;
  files_.erase(it);
  files_[Key(to)] = bytes;
  return true;
}

bool MemoryFileSystem::ListFiles(const std::string& directory, std::vector<std::string>& names) {
  std::string key = Key(directory);
  while (!key.empty() && key.back() == '\\') key.pop_back();
  names.clear();
  for (const auto& entry : files_)
    if (ParentOf(entry.first) == key) names.push_back(entry.first.substr(key.size() + 1));
  // Files may be set without their directory; a drive always exists.
  const bool drive = key.size() == 2 && key[1] == ':';
  return drive || directories_.count(key) != 0 || !names.empty();
}

}  // namespace flotilla::platform
