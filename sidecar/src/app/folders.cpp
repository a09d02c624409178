/*
 * Brings folder paths to one comparable form, from the file system when the folder exists and from
 * the text alone when it does not.
 */
#include "app/folders.hpp"

#include <filesystem>
#include <system_error>

namespace sidecar {

std::optional<std::string> canonical_folder(std::string_view path) {
  // System calls stop at a NUL, so a path holding one would be checked as a shorter path.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(std::filesystem::path(path), ec);
  if (ec || !std::filesystem::is_directory(resolved, ec) || ec) return std::nullopt;
  return resolved.string();
}

std::string folder_key(std::string_view path) {
  if (auto folder = canonical_folder(path)) return *folder;
  std::string text(path);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace sidecar
