// movrin.exe, the command-line converter: one ZMV movie to one AVI file. It does no media
// processing of its own: it builds a graph out of the Vok source filter (tsvoksrc.ax, created
// through the component registry), the platform's AVI multiplexer and file writer (made by the
// capture graph builder) and, when the movie has sound, a file source for the companion ZAU
// file; then it runs the graph once and waits for its end. The front-end starts it with two
// quoted paths and judges the result by the output file; a user can run it from a shell.
//
// Single-threaded: the platform's streaming threads move the data while the main thread waits.
// Information goes to standard output, failures to standard error, one flushed line each. Exit
// status 0 once the graph has run to its end, 1 after any failure, setup or streaming.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "companion_path.h"
#include "dshow.h"
#include "find_pin.h"
#include "kernel/kernel.h"
#include "resource.h"
#include "vok_source.h"
#include "windows.h"

namespace {

constexpr LONG kModeVok1 = 2;           // SetMode: 2 selects VOK1
constexpr LONG kAudioStream = 1;        // the second stream connected to the multiplexer
constexpr int kBannerBufferSize = 512;  // the banner's two lines fit with room to spare

void WriteLine(FILE* stream, const char* text) {
  std::fputs(text, stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}
void Inform(const char* text) { WriteLine(stdout, text); }
void Complain(const char* text) { WriteLine(stderr, text); }

// A setup failure: its line on standard error, then the run ends with exit status 1.
int Fail(const char* text) {
  Complain(text);
  return 1;
}

// A failure that has a result code worth showing, for the steps that have no fixed message.
int FailWithCode(const char* text, HRESULT hr) {
  char line[256];
  std::snprintf(line, sizeof line, "%s (hr=0x%08X)", text, static_cast<unsigned>(hr));
  return Fail(line);
}

// Paths reach the platform's interfaces as wide strings, converted from the ANSI code page.
std::wstring Widen(const std::string& text) {
  const int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), size);
  wide.resize(static_cast<size_t>(size - 1));  // the converted NUL
  return wide;
}

template <typename T>
void SafeRelease(T*& p) {
  if (p != nullptr) {
    p->Release();
    p = nullptr;
  }
}

// What a run holds, in the order it is acquired. Every slot starts empty; at the end of the
// run, whatever ended it, the slots are released last row first.
struct GraphObjects {
  IGraphBuilder* pGraph = nullptr;             // 1  the graph manager
  ICaptureGraphBuilder2* pBuilder = nullptr;   // 2  the capture graph builder
  IBaseFilter* pMux = nullptr;                 // 3  the AVI multiplexer
  IFileSinkFilter* pFileSink = nullptr;        // 4  the file writer
  IBaseFilter* pSource = nullptr;              // 5  the movie source filter
  IPin* pSourcePin = nullptr;                  // 6  its output pin
  IVokSource* pVokSource = nullptr;            // 7  the control interface, from that pin
  std::string audioPath;                       // 8  the companion audio path
  IBaseFilter* pAudioSource = nullptr;         // 9  the audio file source
  IConfigAviMux* pConfigMux = nullptr;         // 10 the multiplexer's settings
  IMediaControl* pControl = nullptr;           // 11 run control
  IMediaEvent* pEvent = nullptr;               // 12 graph events

  GraphObjects() = default;
  GraphObjects(const GraphObjects&) = delete;
  GraphObjects& operator=(const GraphObjects&) = delete;
  ~GraphObjects() {
    SafeRelease(pEvent);
    SafeRelease(pControl);
    SafeRelease(pConfigMux);
    SafeRelease(pAudioSource);
    audioPath.clear();
    SafeRelease(pVokSource);
    SafeRelease(pSourcePin);
    SafeRelease(pSource);
    SafeRelease(pFileSink);
    SafeRelease(pMux);
    SafeRelease(pBuilder);
    SafeRelease(pGraph);
  }
};

const char* EventName(LONG code) {
  switch (code) {
    case EC_COMPLETE: return "EC_COMPLETE";
    case EC_USERABORT: return "EC_USERABORT";
    case EC_ERRORABORT: return "EC_ERRORABORT";
    case EC_STREAM_ERROR_STOPPED: return "EC_STREAM_ERROR_STOPPED";
    case EC_ERRORABORTEX: return "EC_ERRORABORTEX";
    default: return nullptr;
  }
}

// The result code an error event carries, looked for among the events still queued.
bool FindErrorCode(IMediaEvent* pEvent, HRESULT* pHr) {
  LONG code = 0;
  LONG_PTR param1 = 0, param2 = 0;
  bool found = false;
  while (pEvent->GetEvent(&code, &param1, &param2, 0) == S_OK) {
    if (!found && (code == EC_ERRORABORT || code == EC_ERRORABORTEX || code == EC_STREAM_ERROR_STOPPED)) {
      *pHr = static_cast<HRESULT>(param1);
      found = true;
    }
    pEvent->FreeEventParams(code, param1, param2);
  }
  return found;
}

// The wait has returned: only EC_COMPLETE means the AVI file was written to its end. Anything
// else (an error or user abort, a wait that failed) is a failed conversion.
int JudgeCompletion(IMediaControl* pControl, IMediaEvent* pEvent, HRESULT waitResult, LONG eventCode) {
  char line[256];
  if (FAILED(waitResult)) {
    std::snprintf(line, sizeof line, "Conversion failed: waiting for the graph failed (hr=0x%08X)",
                  static_cast<unsigned>(waitResult));
    return Fail(line);
  }
  if (eventCode == EC_COMPLETE) {
    // A source whose stream fails delivers end-of-stream before it posts its error, so the
    // renderers can complete first. Once the graph has stopped, every thread is joined and every
    // event of the run is in the queue: an error there fails the conversion all the same.
    pControl->Stop();
    HRESULT hr = S_OK;
    if (!FindErrorCode(pEvent, &hr)) return 0;
    std::snprintf(line, sizeof line, "Conversion failed: the graph stopped on an error (EC_ERRORABORT, hr=0x%08X)",
                  static_cast<unsigned>(hr));
    return Fail(line);
  }

  char name[32];
  if (const char* known = EventName(eventCode))
    std::snprintf(name, sizeof name, "%s", known);
  else
    std::snprintf(name, sizeof name, "event 0x%X", static_cast<unsigned>(eventCode));
  HRESULT hr = S_OK;
  if (FindErrorCode(pEvent, &hr))
    std::snprintf(line, sizeof line, "Conversion failed: the graph stopped on an error (%s, hr=0x%08X)", name,
                  static_cast<unsigned>(hr));
  else if (eventCode == EC_USERABORT)
    std::snprintf(line, sizeof line, "Conversion failed: the graph was aborted (%s)", name);
  else
    std::snprintf(line, sizeof line, "Conversion failed: the graph stopped on an error (%s)", name);
  return Fail(line);
}

// Steps 4 to 22 of a conversion. `g` holds what was acquired; the caller releases it.
// *pOutputHandedOver turns true once the file writer owns the output path, *pRunStarted once
// the graph was asked to run (from then on the writer has begun the file anew).
int BuildAndRunGraph(GraphObjects& g, const std::string& input, const std::string& output,
                     bool* pOutputHandedOver, bool* pRunStarted) {
  CoInitialize(nullptr);  // its result is not examined

  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                IID_IGraphBuilder, reinterpret_cast<void**>(&g.pGraph));
  if (FAILED(hr)) return FailWithCode("Cannot create the filter graph manager", hr);
  hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                        IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(&g.pBuilder));
  if (FAILED(hr)) return FailWithCode("Cannot create the capture graph builder", hr);
  hr = g.pBuilder->SetFiltergraph(g.pGraph);
  if (FAILED(hr)) return FailWithCode("Cannot hand the filter graph to the capture graph builder", hr);

  const std::wstring wideOutput = Widen(output);
  hr = g.pBuilder->SetOutputFileName(&MEDIASUBTYPE_Avi, wideOutput.c_str(), &g.pMux, &g.pFileSink);
  if (FAILED(hr)) return Fail("Cannot set output file");
  *pOutputHandedOver = true;

  hr = CoCreateInstance(CLSID_VokSource, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                        IID_IBaseFilter, reinterpret_cast<void**>(&g.pSource));
  if (FAILED(hr)) return Fail("Failed to load TSVOKSRC filter");
  if (FAILED(g.pGraph->AddFilter(g.pSource, L"ZMVSRC"))) return Fail("Failed to add TSVOKSRC filter to graph");
  if (FAILED(FindPinByDirection(g.pSource, PINDIR_OUTPUT, &g.pSourcePin)))
    return Fail("Cannot obtain the output pin from VOK source filter");
  if (FAILED(g.pSourcePin->QueryInterface(IID_IVokSource, reinterpret_cast<void**>(&g.pVokSource))))
    return Fail("Cannot obtain TSVOKSRC interface");

  const std::wstring wideInput = Widen(input);
  if (FAILED(g.pVokSource->LoadFile(wideInput.c_str()))) return Fail("Failed to load source ZMV file");
  g.pVokSource->SetMode(kModeVok1);  // its result is not examined
  if (FAILED(g.pBuilder->RenderStream(nullptr, nullptr, g.pSource, nullptr, g.pMux)))
    return Fail("Failed to connect source filter to mux");

  g.audioPath = CompanionAudioPath(input);
  LONG audioKind = ZMV_AUDIO_NONE;
  g.pVokSource->GetAudioKind(&audioKind);  // its result is not examined
  bool wantAudio = true;
  if (audioKind == ZMV_AUDIO_NONE) {
    Inform("No audio stream found");
    wantAudio = false;
  } else if (audioKind == ZMV_AUDIO_EMBEDDED) {
    Inform("Audio is embedded. Exporting to zau file.");
    const std::wstring wideAudio = Widen(g.audioPath);
    g.pVokSource->ExportAudio(wideAudio.c_str());  // its result is not examined
  } else {
    Inform("Audio is linked to external file.");
  }
  if (wantAudio) {
    const std::wstring wideAudio = Widen(g.audioPath);
    if (FAILED(g.pGraph->AddSourceFilter(wideAudio.c_str(), L"AudioSrc", &g.pAudioSource))) {
      SafeRelease(g.pAudioSource);  // nothing was added
      Complain("Failed to render audio stream");
    } else if (FAILED(g.pBuilder->RenderStream(nullptr, nullptr, g.pAudioSource, nullptr, g.pMux))) {
      Complain("Failed to connect audio source to mux");
    }
  }

  if (g.pMux->QueryInterface(IID_IConfigAviMux, reinterpret_cast<void**>(&g.pConfigMux)) == S_OK) {
    g.pConfigMux->SetOutputCompatibilityIndex(TRUE);
    if (g.pAudioSource != nullptr) g.pConfigMux->SetMasterStream(kAudioStream);
  }

  if (FAILED(g.pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&g.pControl))))
    return Fail("Failed to obtain media control interface");
  if (FAILED(g.pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&g.pEvent))))
    return Fail("Failed to obtain event interface");
  *pRunStarted = true;
  if (FAILED(g.pControl->Run())) return Fail("Failed to run the graph");
  Inform("Converting...");

  LONG eventCode = 0;
  hr = g.pEvent->WaitForCompletion(static_cast<LONG>(INFINITE), &eventCode);
  return JudgeCompletion(g.pControl, g.pEvent, hr, eventCode);
}

// A failed run leaves no AVI file behind that it made or began to write: the front-end takes
// an output file that exists for a finished conversion. A file that was there before is kept
// when the graph never ran (nothing was written to it), and nothing that is not a plain file
// (an output on a device) is removed.
void RemoveUnfinishedOutput(const std::string& output) {
  // The file attributes do not tell a device from a file, so ask the host.
  const std::string host = plat::HostPath(output);
  struct stat st {};
  if (host.empty() || ::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  DeleteFileA(output.c_str());
}

int ConvertMovie(const std::string& input, const std::string& output) {
  const bool outputExisted = GetFileAttributesA(output.c_str()) != INVALID_FILE_ATTRIBUTES;
  bool outputHandedOver = false;
  bool runStarted = false;
  int status = 0;
  {
    GraphObjects g;
    status = BuildAndRunGraph(g, input, output, &outputHandedOver, &runStarted);
  }  // released here, row 12 down to row 1: the graph stops and the file is closed
  if (status != 0 && outputHandedOver && (runStarted || !outputExisted)) RemoveUnfinishedOutput(output);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // The framework start-up: the program's string resources. Without the banner there is no
  // framework to speak of.
  char banner[kBannerBufferSize];
  if (LoadStringA(GetModuleHandleA(nullptr), IDS_BANNER, banner, sizeof banner) <= 0)
    return Fail("Fatal Error: MFC initialization failed");
  Inform(banner);  // the banner ends with its own line feed, so an empty line follows it

  if (argc <= 2) {
    Inform("Usage: movrin <Input File> <Output File>");
    Inform("  Input File - The .ZMV file to be converted");
    Inform("  Output File - The name of the output AVI file");
    Inform("Example: movrin c:\\temp\\1.zmv c:\\videos\\1.avi");
    return 0;
  }
  return ConvertMovie(argv[1], argv[2]);  // later arguments are ignored
}
