#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace quorvane::testing {

// A small file system of its own (a tmpfs) that a test can fill to the brim or
// make read-only, as a full or a read-only disk. Needs root; mounted() tells.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size = "2m") {
    m_mounted = ::mount("tmpfs", m_folder.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (m_mounted) ::umount2(m_folder.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return m_mounted; }
  const std::filesystem::path& path() const { return m_folder.path(); }

  // Fills what is left with one file, so the next write finds no room.
  void fill() {
    std::ofstream out(path() / "filler", std::ios::binary | std::ios::app);
    const std::string block(64 * 1024, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    out.close();
    std::ofstream small(path() / "filler-small", std::ios::binary | std::ios::app);
    for (int i = 0; i < 64 * 1024 && small.put('x'); ++i) {
    }
  }
  void empty() {
    std::filesystem::remove(path() / "filler");
    std::filesystem::remove(path() / "filler-small");
  }
  bool setReadOnly(bool readOnly) {
    return ::mount(nullptr, path().c_str(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
  }

 private:
  TempFolder m_folder;
  bool m_mounted = false;
};

}  // namespace quorvane::testing
