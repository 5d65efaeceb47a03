// Owners for GLib handles: a GObject reference, a GError, a g_free'd string and a signal connection.
// Business code holds these instead of calling unref or free itself.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace velmora::framework {

// One strong reference to a GObject-derived instance; unreferenced on destruction.
template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns (a "transfer full" return value).
  static GRef Take(T* ptr) { return GRef(ptr); }
  // Adds a reference of its own to a borrowed pointer.
  static GRef Share(T* ptr) {
    if (ptr) g_object_ref(ptr);
    return GRef(ptr);
  }
  GRef(const GRef& other) : ptr_(other.ptr_) {
    if (ptr_) g_object_ref(ptr_);
  }
  GRef(GRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~GRef() {
    if (ptr_) g_object_unref(ptr_);
  }
  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() {
    if (T* held = std::exchange(ptr_, nullptr)) g_object_unref(held);
  }

 private:
  explicit GRef(T* ptr) : ptr_(ptr) {}
  T* ptr_ = nullptr;
};

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
// A GError filled by a GLib call through `out()`.
class GErrorPtr {
 public:
  GError** out() { return &raw_; }
  ~GErrorPtr() {
    if (raw_) g_error_free(raw_);
  }
  explicit operator bool() const { return raw_ != nullptr; }
  std::string message() const { return raw_ ? raw_->message : ""; }
  bool Matches(GQuark domain, int code) const { return raw_ && g_error_matches(raw_, domain, code); }

 private:
  GError* raw_ = nullptr;
};

struct GFree {
  void operator()(void* ptr) const { g_free(ptr); }
};
// A string allocated by GLib.
using GCharPtr = std::unique_ptr<char, GFree>;

// A signal handler connected to an instance; disconnected on destruction while the instance still lives.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data)
      : instance_(G_OBJECT(instance)), id_(g_signal_connect(instance, signal, callback, data)) {
    g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
  }
  // Connects a handler, replacing the one held before.
  void Connect(gpointer instance, const char* signal, GCallback callback, gpointer data) {
    Disconnect();
    instance_ = G_OBJECT(instance);
    id_ = g_signal_connect(instance, signal, callback, data);
    g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { Disconnect(); }
  void Disconnect() {
    if (instance_) {
      g_signal_handler_disconnect(instance_, id_);
      g_object_remove_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
      instance_ = nullptr;
    }
  }

 private:
  GObject* instance_ = nullptr;
  gulong id_ = 0;
};

// A GLib source (timer or idle) removed on destruction unless it already ran out.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;
  SourceId& operator=(guint id) {
    Remove();
    id_ = id;
    return *this;
  }
  ~SourceId() { Remove(); }
  // Called from the source's own callback when it returns G_SOURCE_REMOVE.
  void Forget() { id_ = 0; }
  void Remove() {
    if (id_) g_source_remove(std::exchange(id_, 0u));
  }
  bool active() const { return id_ != 0; }

 private:
  guint id_ = 0;
};

}  // namespace velmora::framework
