// The module resources seam: files embedded in the program's own file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flotilla::platform {

// Resources embedded in the program's own file.
class ModuleResources {
 public:
  virtual ~ModuleResources() = default;
  // Finds the resource of type `type` (a type name such as "SOURCEMBN") and numeric `id`,
  // loads it and copies its bytes into `bytes`. False when there is no such resource.
  virtual bool Load(const std::string& type, int id, std::vector<uint8_t>& bytes) = 0;
};

}  // namespace flotilla::platform
