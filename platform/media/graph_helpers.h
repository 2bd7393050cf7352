// Small helpers of the graph services (graph manager, capture graph builder): an owning
// interface pointer and the questions they ask of filters and pins through their interfaces
// only, since the filters of a graph may come from any module.
#pragma once

#include <utility>
#include <vector>

#include "streams.h"

namespace plat::media {

// Holds one reference; Release on destruction or reset.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller owns.
  static ComPtr Adopt(T* p) {
    ComPtr c;
    c.m_p = p;
    return c;
  }
  // Adds a reference of its own.
  static ComPtr Share(T* p) {
    if (p) p->AddRef();
    return Adopt(p);
  }
  ComPtr(const ComPtr& o) : m_p(o.m_p) {
    if (m_p) m_p->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(m_p, o.m_p);
    return *this;
  }
  ~ComPtr() { Reset(); }
  void Reset() {
    if (m_p) std::exchange(m_p, nullptr)->Release();
  }
  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // For out-parameters: the slot, emptied first.
  T** Out() {
    Reset();
    return &m_p;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(m_p, nullptr); }

 private:
  T* m_p = nullptr;
};

// The object's IUnknown: what identity comparisons use.
ComPtr<IUnknown> Identity(IUnknown* p);
bool SameObject(IUnknown* a, IUnknown* b);

// The filter's pins in its own order; with `dir`, only that direction.
std::vector<ComPtr<IPin>> FilterPins(IBaseFilter* filter);
std::vector<ComPtr<IPin>> FilterPins(IBaseFilter* filter, PIN_DIRECTION dir);
PIN_DIRECTION PinDirection(IPin* pin);
bool IsConnected(IPin* pin);
// The filter that owns the pin (null when it says none).
ComPtr<IBaseFilter> PinOwner(IPin* pin);

// The media types the pin proposes, as (major type, subtype) pairs.
std::vector<std::pair<GUID, GUID>> ProposedTypes(IPin* pin);

}  // namespace plat::media
