/*
 * Hands out numeric ids for shared values and keeps one reference to each until its id is closed.
 * Two maps, id to value and address to id, change together under one mutex with a running byte
 * total. Ids count up from 1 and are not reused.
 */
#include "resources.hpp"

#include <utility>

namespace webview {

uint64_t ResourceTable::add(std::shared_ptr<Resource> value) {
  std::lock_guard lock(mutex_);
  if (auto it = ids_.find(value.get()); it != ids_.end()) return it->second;
  uint64_t rid = next_++;
  ids_[value.get()] = rid;
  held_ += value->held_bytes();
  values_[rid] = std::move(value);
  return rid;
}

std::shared_ptr<Resource> ResourceTable::find(uint64_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(rid);
  return it == values_.end() ? nullptr : it->second;
}

Status ResourceTable::close(uint64_t rid) {
  // Declared outside the locked block, so a last reference is released after the mutex is free and
  // a destructor may call the table again.
  std::shared_ptr<Resource> dropped;
  {
    std::lock_guard lock(mutex_);
    auto it = values_.find(rid);
    if (it == values_.end()) return fail(not_found_text(rid));
    dropped = std::move(it->second);
    ids_.erase(dropped.get());
    held_ -= dropped->held_bytes();
    values_.erase(it);
  }
  return success();
}

void ResourceTable::clear() {
  std::map<uint64_t, std::shared_ptr<Resource>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(values_);
    ids_.clear();
    held_ = 0;
  }
}

size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return values_.size();
}

uint64_t ResourceTable::held_bytes() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::string ResourceTable::not_found_text(uint64_t rid) { return "resource id " + std::to_string(rid) + " not found"; }

}  // namespace webview
