// Reference-counted interfaces in the engine's style: every object is reached
// through an abstract interface derived from IObject, asked for other
// interfaces by identifier, and kept alive by counted references
// (RefCntAutoPtr). Counts are atomic, so references may move between threads.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace Diligent {

using Uint8 = uint8_t;
using Uint16 = uint16_t;
using Uint32 = uint32_t;
using Uint64 = uint64_t;
using Int32 = int32_t;
using Int64 = int64_t;
using Bool = bool;
using Char = char;
using ReferenceCounterValueType = long;

struct INTERFACE_ID {
  Uint32 Data1 = 0;
  Uint16 Data2 = 0;
  Uint16 Data3 = 0;
  Uint8 Data4[8] = {};
  bool operator==(const INTERFACE_ID& o) const {
    return Data1 == o.Data1 && Data2 == o.Data2 && Data3 == o.Data3 &&
           std::memcmp(Data4, o.Data4, 8) == 0;
  }
  bool operator!=(const INTERFACE_ID& o) const { return !(*this == o); }
};

constexpr INTERFACE_ID IID_Unknown = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

class IObject;

// The counts of an object that its weak references share: they outlive the
// object, so a weak reference can tell whether it is still alive.
class IReferenceCounters {
 public:
  // A new strong reference to the object in *ppObject, or null when the
  // object is gone (or going: its last strong reference was released).
  virtual void GetObject(IObject** ppObject) = 0;
  virtual ReferenceCounterValueType AddWeakRef() = 0;
  virtual ReferenceCounterValueType ReleaseWeakRef() = 0;
  virtual ReferenceCounterValueType GetNumStrongRefs() const = 0;
  virtual ReferenceCounterValueType GetNumWeakRefs() const = 0;

 protected:
  virtual ~IReferenceCounters() = default;
};

class IObject {
 public:
  // Stores the object's interface of that identifier (with a new reference)
  // in *ppInterface, or null when the object has none.
  virtual void QueryInterface(const INTERFACE_ID& IID, IObject** ppInterface) = 0;
  virtual ReferenceCounterValueType AddRef() = 0;
  virtual ReferenceCounterValueType Release() = 0;
  // The shared counts (null for objects that cannot be referenced weakly).
  virtual IReferenceCounters* GetReferenceCounters() { return nullptr; }

 protected:
  virtual ~IObject() = default;
};

// A counted reference. Attach() takes over a reference; assignment and copies
// add one.
template <typename T>
class RefCntAutoPtr {
 public:
  RefCntAutoPtr() = default;
  RefCntAutoPtr(std::nullptr_t) {}
  explicit RefCntAutoPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  // Asks `obj` for the interface `iid` (the engine's way of casting).
  RefCntAutoPtr(IObject* obj, const INTERFACE_ID& iid) {
    if (obj) {
      IObject* out = nullptr;
      obj->QueryInterface(iid, &out);
      p_ = static_cast<T*>(out);
    }
  }
  RefCntAutoPtr(const RefCntAutoPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  RefCntAutoPtr(RefCntAutoPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  template <typename U>
  RefCntAutoPtr(const RefCntAutoPtr<U>& o) : p_(o.RawPtr()) {
    if (p_) p_->AddRef();
  }
  ~RefCntAutoPtr() { Release(); }
  RefCntAutoPtr& operator=(const RefCntAutoPtr& o) {
    if (o.p_) o.p_->AddRef();
    Release();
    p_ = o.p_;
    return *this;
  }
  RefCntAutoPtr& operator=(RefCntAutoPtr&& o) noexcept {
    if (this != std::addressof(o)) {
      Release();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  RefCntAutoPtr& operator=(T* p) {
    if (p) p->AddRef();
    Release();
    p_ = p;
    return *this;
  }
  RefCntAutoPtr& operator=(std::nullptr_t) {
    Release();
    return *this;
  }
  void Attach(T* p) {
    Release();
    p_ = p;
  }
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  void Release() {
    if (p_) {
      T* p = p_;
      p_ = nullptr;
      p->Release();
    }
  }
  T* RawPtr() const { return p_; }
  template <typename U>
  U* RawPtr() const { return static_cast<U*>(p_); }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  operator T*() const { return p_; }
  // Address for out-parameters: releases what is held first.
  T** operator&() {
    Release();
    return &p_;
  }
  T* const* GetRawDblPtr() const { return &p_; }
  bool operator==(const RefCntAutoPtr& o) const { return p_ == o.p_; }
  bool operator!=(const RefCntAutoPtr& o) const { return p_ != o.p_; }
  bool operator==(std::nullptr_t) const { return p_ == nullptr; }
  bool operator!=(std::nullptr_t) const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A weak reference: does not keep the object alive; Lock() gives a strong
// reference while the object lives, null after. Safe against the object's
// last strong reference going on another thread at the same time.
template <typename T>
class RefCntWeakPtr {
 public:
  RefCntWeakPtr() = default;
  explicit RefCntWeakPtr(T* p) { Reset(p); }
  explicit RefCntWeakPtr(const RefCntAutoPtr<T>& p) { Reset(p.RawPtr()); }
  RefCntWeakPtr(const RefCntWeakPtr& o) : p_(o.p_), counters_(o.counters_) {
    if (counters_) counters_->AddWeakRef();
  }
  RefCntWeakPtr(RefCntWeakPtr&& o) noexcept : p_(o.p_), counters_(o.counters_) {
    o.p_ = nullptr;
    o.counters_ = nullptr;
  }
  RefCntWeakPtr& operator=(const RefCntWeakPtr& o) {
    if (this != &o) {
      Release();
      p_ = o.p_;
      counters_ = o.counters_;
      if (counters_) counters_->AddWeakRef();
    }
    return *this;
  }
  RefCntWeakPtr& operator=(RefCntWeakPtr&& o) noexcept {
    if (this != &o) {
      Release();
      p_ = o.p_;
      counters_ = o.counters_;
      o.p_ = nullptr;
      o.counters_ = nullptr;
    }
    return *this;
  }
  ~RefCntWeakPtr() { Release(); }
  void Release() {
    if (counters_) counters_->ReleaseWeakRef();
    counters_ = nullptr;
    p_ = nullptr;
  }
  // Whether the object still has a strong reference.
  bool IsValid() const { return counters_ && counters_->GetNumStrongRefs() > 0; }
  RefCntAutoPtr<T> Lock() const {
    RefCntAutoPtr<T> strong;
    if (!counters_) return strong;
    IObject* object = nullptr;
    counters_->GetObject(&object);
    if (object) strong.Attach(p_);  // the reference GetObject added
    return strong;
  }
  bool operator==(const RefCntWeakPtr& o) const { return counters_ == o.counters_; }
  bool operator!=(const RefCntWeakPtr& o) const { return counters_ != o.counters_; }

 private:
  void Reset(T* p) {
    p_ = p;
    counters_ = p ? p->GetReferenceCounters() : nullptr;
    if (counters_) counters_->AddWeakRef();
    else p_ = nullptr;
  }
  T* p_ = nullptr;
  IReferenceCounters* counters_ = nullptr;
};

// The shared counts of an ObjectBase: the object's own strong count (read
// through a pointer while the object lives) and the weak count, of which the
// living object holds one.
class ObjectReferenceCounters final : public IReferenceCounters {
 public:
  ObjectReferenceCounters(IObject* object, std::atomic<long>* strong) : object_(object), strong_(strong) {}
  void GetObject(IObject** pp) override {
    *pp = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!object_) return;
    long n = strong_->load();
    // Only a living count may grow: one that reached 0 is being destroyed.
    while (n > 0 && !strong_->compare_exchange_weak(n, n + 1)) {
    }
    if (n > 0) *pp = object_;
  }
  ReferenceCounterValueType AddWeakRef() override { return ++weak_; }
  ReferenceCounterValueType ReleaseWeakRef() override {
    long n = --weak_;
    if (n == 0) delete this;
    return n;
  }
  ReferenceCounterValueType GetNumStrongRefs() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return object_ ? strong_->load() : 0;
  }
  ReferenceCounterValueType GetNumWeakRefs() const override { return weak_.load() - (object_ ? 1 : 0); }
  // Called by the object once its count reached 0, before it is deleted.
  void ObjectDestroyed() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      object_ = nullptr;
    }
    ReleaseWeakRef();
  }

 private:
  mutable std::mutex mutex_;
  IObject* object_;
  std::atomic<long>* strong_;
  std::atomic<long> weak_{1};
};

// Implementation helper: the reference count of a class implementing the
// interface `Base`, and its shared counts for weak references (made at the
// first weak reference).
template <typename Base>
class ObjectBase : public Base {
 public:
  ReferenceCounterValueType AddRef() override { return ++refs_; }
  ReferenceCounterValueType Release() override {
    long n = --refs_;
    if (n == 0) {
      if (ObjectReferenceCounters* c = counters_.load()) c->ObjectDestroyed();
      delete this;
    }
    return n;
  }
  ReferenceCounterValueType GetReferenceCount() const { return refs_.load(); }
  IReferenceCounters* GetReferenceCounters() override {
    ObjectReferenceCounters* c = counters_.load();
    if (c) return c;
    auto* fresh = new ObjectReferenceCounters(this, &refs_);
    if (counters_.compare_exchange_strong(c, fresh)) return fresh;
    delete fresh;
    return c;
  }

 protected:
  ~ObjectBase() override = default;
  std::atomic<long> refs_{0};
  std::atomic<ObjectReferenceCounters*> counters_{nullptr};
};

}  // namespace Diligent
