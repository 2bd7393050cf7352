// Questions the graph services ask of filters and pins.
#include "graph_helpers.h"

namespace plat::media {

ComPtr<IUnknown> Identity(IUnknown* p) {
  ComPtr<IUnknown> unknown;
  if (p) p->QueryInterface(IID_IUnknown, unknown.OutVoid());
  return unknown;
}

bool SameObject(IUnknown* a, IUnknown* b) {
  if (!a || !b) return a == b;
  return Identity(a).Get() == Identity(b).Get();
}

std::vector<ComPtr<IPin>> FilterPins(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> e;
  if (!filter || FAILED(filter->EnumPins(e.Out())) || !e) return pins;
  for (;;) {
    IPin* pin = nullptr;
    ULONG fetched = 0;
    if (e->Next(1, &pin, &fetched) != S_OK || fetched != 1 || !pin) break;
    pins.push_back(ComPtr<IPin>::Adopt(pin));
  }
  return pins;
}

std::vector<ComPtr<IPin>> FilterPins(IBaseFilter* filter, PIN_DIRECTION dir) {
  std::vector<ComPtr<IPin>> pins;
  for (ComPtr<IPin>& pin : FilterPins(filter))
    if (PinDirection(pin.Get()) == dir) pins.push_back(std::move(pin));
  return pins;
}

PIN_DIRECTION PinDirection(IPin* pin) {
  PIN_DIRECTION dir = PINDIR_INPUT;
  pin->QueryDirection(&dir);
  return dir;
}

bool IsConnected(IPin* pin) {
  ComPtr<IPin> peer;
  return SUCCEEDED(pin->ConnectedTo(peer.Out())) && peer;
}

ComPtr<IBaseFilter> PinOwner(IPin* pin) {
  PIN_INFO info{};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return {};
  return ComPtr<IBaseFilter>::Adopt(info.pFilter);
}

std::vector<std::pair<GUID, GUID>> ProposedTypes(IPin* pin) {
  std::vector<std::pair<GUID, GUID>> types;
  ComPtr<IEnumMediaTypes> e;
  if (FAILED(pin->EnumMediaTypes(e.Out())) || !e) return types;
  for (;;) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    if (e->Next(1, &mt, &fetched) != S_OK || fetched != 1 || !mt) break;
    types.emplace_back(mt->majortype, mt->subtype);
    DeleteMediaType(mt);
  }
  return types;
}

}  // namespace plat::media
