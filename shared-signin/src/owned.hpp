#pragma once
// Owning pointers for the values of C libraries (GLib, libsecret, curl):
// Owned<T, free> releases its value with that library's function. The one
// place a deleter is written; each use names only the type and the function.
#include <memory>

namespace vamro {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace vamro
