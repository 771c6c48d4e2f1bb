// Handing C++ objects to GLib callbacks: the object is moved into GLib's keeping with `give` and deleted
// by the destroy notifier GLib calls when the callback is dropped.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace vexmoor::platform::glib {

template <class T>
gpointer give(std::unique_ptr<T> object) {
  return object.release();
}

template <class T, class... Args>
gpointer make(Args&&... args) {
  return give(std::make_unique<T>(std::forward<Args>(args)...));
}

// A GDestroyNotify for what `give` handed over.
template <class T>
void destroy(gpointer object) {
  delete static_cast<T*>(object);
}

// A GClosureNotify for what `give` handed over.
template <class T>
void destroyClosureData(gpointer object, GClosure*) {
  delete static_cast<T*>(object);
}

// Owners for GLib objects kept beyond one scope (members); within a scope g_autoptr serves.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* object) const {
    if (object != nullptr) Free(object);
  }
};
template <class T, auto Free = g_object_unref>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace vexmoor::platform::glib
