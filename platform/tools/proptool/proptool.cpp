// proptool: shows the property pages of a filter's pins, so a person can use them.
//   proptool {CLSID}
// Creates the filter by its class identifier (through the registry), prints each pin's first
// offered media type, shows one property frame per pin that names pages (ISpecifyPropertyPages),
// and once the frames are closed prints the pins' types again, so what a page applied can be
// seen. Exit status 0, or 1 with a line on standard error when the filter cannot be made or
// no pin has pages.
#include <cstdio>
#include <string>
#include <vector>

#include "com/com.h"
#include "dshow.h"
#include "ui/property_frame.h"
#include "ui/ui.h"
#include "windows.h"

namespace {

std::string Hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

void FreeType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  CoTaskMemFree(mt->pbFormat);
  if (mt->pUnk) mt->pUnk->Release();
  CoTaskMemFree(mt);
}

// "VOK1 160x120", the subtype's text when it is no FOURCC, or "no media type".
std::string Describe(IPin* pin) {
  IEnumMediaTypes* types = nullptr;
  if (FAILED(pin->EnumMediaTypes(&types)) || !types) return "no media type";
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG got = 0;
  std::string out = "no media type";
  // A pin with nothing to offer may still hand out one empty type.
  if (types->Next(1, &mt, &got) == S_OK && got == 1 && mt && mt->majortype != GUID_NULL) {
    const DWORD fourcc = FourCCFromMediaSubtype(mt->subtype);
    if (fourcc) {
      out.assign(reinterpret_cast<const char*>(&fourcc), 4);
    } else {
      out = plat::GuidToString(mt->subtype);
    }
    if (mt->formattype == FORMAT_VideoInfo && mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
      const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
      out += " " + std::to_string(vih->bmiHeader.biWidth) + "x" + std::to_string(vih->bmiHeader.biHeight);
    }
  }
  FreeType(mt);
  types->Release();
  return out;
}

std::vector<IPin*> Pins(IBaseFilter* filter) {
  std::vector<IPin*> pins;
  IEnumPins* e = nullptr;
  if (FAILED(filter->EnumPins(&e)) || !e) return pins;
  IPin* pin = nullptr;
  ULONG got = 0;
  while (e->Next(1, &pin, &got) == S_OK && got == 1) pins.push_back(pin);
  e->Release();
  return pins;
}

std::string PinName(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return "?";
  if (info.pFilter) info.pFilter->Release();
  return plat::Narrow(info.achName);
}

void PrintTypes(const char* when, const std::vector<IPin*>& pins) {
  for (IPin* pin : pins) std::printf("%s %s: %s\n", when, PinName(pin).c_str(), Describe(pin).c_str());
  std::fflush(stdout);
}

// Shows the pages of one pin; false when it names none.
bool ShowPages(IPin* pin) {
  ISpecifyPropertyPages* specify = nullptr;
  if (FAILED(pin->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify)))) return false;
  CAUUID pages{};
  const HRESULT hr = specify->GetPages(&pages);
  specify->Release();
  if (FAILED(hr) || pages.cElems == 0) {
    CoTaskMemFree(pages.pElems);
    return false;
  }
  IUnknown* object = pin;
  const std::wstring caption = plat::Widen(PinName(pin));
  const HRESULT shown =
      OleCreatePropertyFrame(nullptr, 40, 40, caption.c_str(), 1, &object, pages.cElems, pages.pElems, 0, 0, nullptr);
  CoTaskMemFree(pages.pElems);
  if (FAILED(shown))
    std::fprintf(stderr, "proptool: the pages of pin %s cannot be shown: %s\n", PinName(pin).c_str(),
                 Hex(shown).c_str());
  return SUCCEEDED(shown);
}

}  // namespace

int main(int argc, char** argv) {
  CLSID clsid{};
  if (argc != 2 || !plat::GuidFromString(argv[1], clsid)) {
    std::fprintf(stderr, "usage: proptool {CLSID}\n");
    return 1;
  }
  CoInitialize(nullptr);
  IBaseFilter* filter = nullptr;
  const HRESULT hr =
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
  if (FAILED(hr)) {
    std::fprintf(stderr, "proptool: cannot create the filter %s: %s\n", argv[1], Hex(hr).c_str());
    CoUninitialize();
    return 1;
  }
  const std::vector<IPin*> pins = Pins(filter);
  PrintTypes("before", pins);
  bool any = false;
  for (IPin* pin : pins) any = ShowPages(pin) || any;
  PrintTypes("after", pins);
  for (IPin* pin : pins) pin->Release();
  filter->Release();
  CoUninitialize();
  if (!any) {
    std::fprintf(stderr, "proptool: no pin of the filter %s has property pages\n", argv[1]);
    return 1;
  }
  return 0;
}
