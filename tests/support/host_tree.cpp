/*
 * Maps a host folder's entries for comparing trees, shows long files as size and hash, and builds
 * folder paths of an exact length.
 */
#include "support/host_tree.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include "support/temp_machine.h"

namespace testing_support {

std::string ShownContent(const std::string& content) {
  if (content.size() <= 64) return content;
  return std::to_string(content.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(content));
}

std::map<std::string, std::string> HostTree(const std::string& root) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  // With the error_code overload, a root that cannot be read gives an empty map instead of
  // throwing.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec)) {
    const std::string relative = std::filesystem::relative(entry.path(), root).string();
    if (entry.is_directory())
      tree[relative + "/"] = "";
    else
      tree[relative] = ShownContent(ReadHostFile(entry.path().string()));
  }
  return tree;
}

std::string DeepFolder(size_t length, char letter, char separator) {
  std::string path = "deep";
  while (path.size() < length) {
    size_t part = std::min<size_t>(length - path.size() - 1, 40);
    // Avoids leaving one character, which would be a bare separator: for length 46, part becomes
    // 39, not 40, so a last one-letter folder follows.
    if (length - path.size() - 1 - part == 1) --part;  // the next one needs two
    path += separator + std::string(part, letter++);
  }
  return path;
}

}  // namespace testing_support
