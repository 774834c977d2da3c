#pragma once

#include <string>
#include <vector>

namespace quorvane::standin {

// One entry of a ZIP archive built in memory: a file with its data, or, when
// `symlink` is set, a link to that target; either with the given permissions.
struct ZipEntry {
  std::string name;
  std::string data;
  std::string symlink;
  int mode = 0644;
};

// The bytes of a ZIP archive holding the entries in order, names as given
// (hostile ones included: tests use it to build attacks).
std::string buildZip(const std::vector<ZipEntry>& entries);

}  // namespace quorvane::standin
