// Owning pointers for the GLib, GObject and WebKit handles the backend keeps. Each releases its
// one reference when it goes; none may be copied. GTK and WebKit objects must be released on the
// main thread.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace vshell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" return value).
template <class T> GObjectPtr<T> adopt(T* object) { return GObjectPtr<T>(object); }
// Adds a reference of its own.
template <class T> GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

} // namespace vshell::gtk
