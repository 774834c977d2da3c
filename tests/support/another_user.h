#pragma once
// A program the tests start as another user (they run as root, whom no file's
// rights hold back): what it needs of the test's environment, readable by it
// wherever the checkout lies.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace quorvane::testing {

inline constexpr uid_t kNobody = 65534;

// ThreadSanitizer's options for the other user's program, when the test runs
// under it: the suppressions file they name is copied into `folder` (which
// the other user can read), since the checkout's own copy may lie in a folder
// only its owner may enter, and a sanitizer that cannot read it ends the
// program before it starts. Nothing when there are no options to pass on.
inline std::optional<std::string> tsanOptionsForAnotherUser(const std::filesystem::path& folder) {
  const char* options = std::getenv("TSAN_OPTIONS");
  if (!options) return std::nullopt;
  const std::string text = options;
  const std::string key = "suppressions=";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return text;
  const std::size_t from = at + key.size();
  const std::size_t end = text.find_first_of(" :", from);
  const std::string path = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::filesystem::path copy = folder / "tsan.supp";
  std::ofstream(copy, std::ios::binary) << content.str();
  ::chmod(copy.c_str(), 0644);
  return text.substr(0, from) + copy.string() + (end == std::string::npos ? "" : text.substr(end));
}

}  // namespace quorvane::testing
