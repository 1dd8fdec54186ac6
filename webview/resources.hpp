#pragma once
// The application's table of resources: values a page made and refers to by
// a number (images, menus, menu items). The table holds one reference to
// each; a value another one holds lives on after its own id is closed.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "result.hpp"

namespace webview {

class Resource {
 public:
  virtual ~Resource() = default;
  // The memory the value keeps of its own, as the table counts it. Fixed
  // once the value is in the table.
  virtual uint64_t held_bytes() const { return 0; }
};

class ResourceTable {
 public:
  // A new id for value, or the id it already has.
  uint64_t add(std::shared_ptr<Resource> value);
  std::shared_ptr<Resource> find(uint64_t rid) const;

  // The value of rid as a T; what names the kind ("an image") goes into the
  // failure text when the value is of another kind.
  template <class T>
  Result<std::shared_ptr<T>> get(uint64_t rid, std::string_view kind) const {
    auto value = find(rid);
    if (!value) return fail(not_found_text(rid));
    auto typed = std::dynamic_pointer_cast<T>(value);
    if (!typed) return fail("resource id " + std::to_string(rid) + " is not " + std::string(kind));
    return typed;
  }

  Status close(uint64_t rid);
  // Drops every value; the values' own clean-up runs outside the table's lock.
  void clear();
  size_t size() const;
  // What the values in the table hold together (see Resource::held_bytes).
  uint64_t held_bytes() const;

  static std::string not_found_text(uint64_t rid);

 private:
  mutable std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<Resource>> values_;
  std::map<const Resource*, uint64_t> ids_;
  uint64_t next_ = 1;
  uint64_t held_ = 0;
};

}  // namespace webview
