#include "assets.hpp"

namespace webview {

std::optional<std::string> AssetTable::get(std::string_view key) const {
  std::string k = key.starts_with('/') ? std::string(key) : "/" + std::string(key);
  auto it = entries_.find(k);
  if (it == entries_.end()) return std::nullopt;
  return std::string(it->second);
}

std::vector<std::pair<std::string, std::string>> AssetTable::list() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [k, v] : entries_) out.emplace_back(k, std::string(v));
  return out;
}

}  // namespace webview
