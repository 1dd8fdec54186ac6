#pragma once
// The application's own pages, carried inside the program.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webview {

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::map<std::string, std::string_view> entries) : entries_(std::move(entries)) {}

  // A fresh copy of the content stored under key ("/index.html"); a relative
  // key is looked up with "/" in front.
  std::optional<std::string> get(std::string_view key) const;
  std::vector<std::pair<std::string, std::string>> list() const;

 private:
  std::map<std::string, std::string_view> entries_;
};

}  // namespace webview
