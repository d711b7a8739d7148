// Test archives, scratch folders and file helpers of the self-update tests.
// Paths are UTF-8 texts.
#pragma once

#include <string>
#include <vector>

#include "common/scratch.h"

namespace vesmo::selfupdate::testing {

// Archives made with libarchive.
struct ArchiveEntry {
  std::string name;
  std::string data;
  enum Kind { File, Dir, Symlink } kind = File;
};
std::string makeZip(const std::vector<ArchiveEntry>& entries);
std::string makeTarGz(const std::vector<ArchiveEntry>& entries);
std::string makeBzip2(const std::string& data);

// A fresh folder under the temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string path() const { return dir_.str(); }
  // A name in the folder, as a path (UTF-8).
  std::string file(const std::string& name) const;
  // Names in the folder, sorted.
  std::vector<std::string> list() const;

 private:
  vesmo::testing::TempDir dir_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);

}  // namespace vesmo::selfupdate::testing
