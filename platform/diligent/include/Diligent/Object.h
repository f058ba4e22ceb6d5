// Reference-counted interfaces in the engine's style: every object is reached
// through an abstract interface derived from IObject, asked for other
// interfaces by identifier, and kept alive by counted references
// (RefCntAutoPtr). Counts are atomic, so references may move between threads.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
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

class IObject {
 public:
  // Stores the object's interface of that identifier (with a new reference)
  // in *ppInterface, or null when the object has none.
  virtual void QueryInterface(const INTERFACE_ID& IID, IObject** ppInterface) = 0;
  virtual ReferenceCounterValueType AddRef() = 0;
  virtual ReferenceCounterValueType Release() = 0;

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

// Implementation helper: the reference count and interface lookup for a class
// implementing the interfaces `Ifaces...` (the first one is the primary).
template <typename Base>
class ObjectBase : public Base {
 public:
  ReferenceCounterValueType AddRef() override { return ++refs_; }
  ReferenceCounterValueType Release() override {
    long n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  ReferenceCounterValueType GetReferenceCount() const { return refs_.load(); }

 protected:
  std::atomic<long> refs_{0};
};

}  // namespace Diligent
