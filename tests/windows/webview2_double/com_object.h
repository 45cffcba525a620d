#pragma once
// COM objects of the double, built on the C view of the WebView2 interfaces:
// every object starts with its vtable pointer, and every vtable starts out
// with a stub in each slot that records the call and answers E_NOTIMPL, so
// an interface is implemented only as far as the shell uses it. (On x64 the
// caller cleans up after any call, so one stub fits every signature.)
#ifndef CINTERFACE
#define CINTERFACE
#endif
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "WebView2.h"

namespace webview2_double {

void record_unimplemented(const char* interface_name, std::size_t slot);

struct Object {
  const void* vtbl;
  const char* interface_name;
  std::vector<const IID*> iids;  // what QueryInterface answers with this object
  std::atomic<ULONG> references{1};
  void (*destroy)(Object*);
};

template <std::size_t Slot>
HRESULT STDMETHODCALLTYPE not_implemented(Object* self) {
  record_unimplemented(self->interface_name, Slot);
  return E_NOTIMPL;
}

template <class Interface>
ULONG STDMETHODCALLTYPE add_ref(Interface* self) {
  return ++reinterpret_cast<Object*>(self)->references;
}

template <class Interface>
ULONG STDMETHODCALLTYPE release(Interface* self) {
  auto* object = reinterpret_cast<Object*>(self);
  const ULONG left = --object->references;
  if (left == 0) object->destroy(object);
  return left;
}

template <class Interface>
HRESULT STDMETHODCALLTYPE query_interface(Interface* self, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  auto* object = reinterpret_cast<Object*>(self);
  bool known = IsEqualIID(iid, IID_IUnknown);
  for (const IID* own : object->iids) known = known || IsEqualIID(iid, *own);
  if (!known) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ++object->references;
  *out = self;
  return S_OK;
}

template <class Vtbl, std::size_t... Slots>
Vtbl stub_vtable(std::index_sequence<Slots...>) {
  using Stub = HRESULT(STDMETHODCALLTYPE*)(Object*);
  const Stub stubs[] = {&not_implemented<Slots>...};
  static_assert(sizeof stubs == sizeof(Vtbl));
  Vtbl vtbl;
  std::memcpy(&vtbl, stubs, sizeof vtbl);
  return vtbl;
}

// A vtable of stubs with IUnknown filled in; the caller fills what it uses.
template <class Vtbl, class Interface>
Vtbl base_vtable() {
  Vtbl vtbl = stub_vtable<Vtbl>(std::make_index_sequence<sizeof(Vtbl) / sizeof(void*)>());
  vtbl.QueryInterface = &query_interface<Interface>;
  vtbl.AddRef = &add_ref<Interface>;
  vtbl.Release = &release<Interface>;
  return vtbl;
}

// Makes a T (derived from Object) with one reference, owned by the caller.
template <class T, class Vtbl>
T* make_object(const Vtbl& vtbl, const char* name, std::initializer_list<const IID*> iids) {
  T* object = new T();
  object->vtbl = &vtbl;
  object->interface_name = name;
  object->iids.assign(iids);
  object->destroy = [](Object* self) { delete static_cast<T*>(self); };
  return object;
}

template <class Interface>
Interface* as(Object* object) {
  return reinterpret_cast<Interface*>(object);
}

// The IUnknown part of any interface pointer of the C view.
template <class Interface>
void release_interface(Interface* pointer) {
  if (pointer) pointer->lpVtbl->Release(pointer);
}

}  // namespace webview2_double
