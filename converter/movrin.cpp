// movrin.exe, the command-line converter: one ZMV movie to one AVI file. It does no media
// processing of its own: it builds a graph out of the Vok source filter (tsvoksrc.ax, created
// through the component registry), the platform's AVI multiplexer and file writer (made by the
// capture graph builder) and, when the movie has sound, a file source for the companion ZAU
// file; then it runs the graph once and waits for its end. The front-end starts it with two
// quoted paths and judges the result by the output file; a user can run it from a shell.
//
// The main thread does the work: the platform's streaming threads move the data while it
// waits. A console control event (Ctrl-C, the terminal closing, a shutdown request) comes on a
// thread of its own: it aborts the wait, and the main thread stops the graph, which leaves the
// destination as it was, and ends with 128 + the signal's number, as a shell reports a program
// its signal ended. Information goes to standard output, failures to standard error, one
// flushed line each; a standard output nobody reads any more never fails a conversion. Exit
// status 0 once the graph has run to its end, 1 after any failure, setup or streaming.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "companion_path.h"
#include "dshow.h"
#include "file_identity.h"
#include "find_pin.h"
#include "interrupted_status.h"
#include "kernel/kernel.h"
#include "progress.h"
#include "resource.h"
#include "terminal_notes.h"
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
std::wstring WidePath(const std::string& text) {
  const int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), size);
  wide.resize(static_cast<size_t>(size - 1));  // the converted NUL
  return wide;
}

// --- interruption -----------------------------------------------------------------------------

constexpr DWORD kNotInterrupted = 0xFFFFFFFFu;
std::atomic<DWORD> g_interruption{kNotInterrupted};  // the first console event that came
std::mutex g_abortLock;
IMediaEventSink* g_abortSink = nullptr;  // the running graph, while the main thread waits on it

bool Interrupted() { return g_interruption.load() != kNotInterrupted; }

BOOL WINAPI OnConsoleEvent(DWORD event) {
  DWORD none = kNotInterrupted;
  g_interruption.compare_exchange_strong(none, event);
  {
    std::lock_guard<std::mutex> lock(g_abortLock);
    if (g_abortSink != nullptr) g_abortSink->Notify(EC_USERABORT, E_ABORT, 0);
  }
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The process ends when a close or shutdown handler returns: the main thread ends it
  // instead, once the graph has stopped and the destination is as it was.
  for (;;) Sleep(INFINITE);
}

// While the main thread waits, an event aborts the wait through the graph.
void AllowAbort(IGraphBuilder* pGraph) {
  std::lock_guard<std::mutex> lock(g_abortLock);
  if (g_abortSink != nullptr) return;
  pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&g_abortSink));
}
void EndAbort() {
  std::lock_guard<std::mutex> lock(g_abortLock);
  if (g_abortSink != nullptr) g_abortSink->Release();
  g_abortSink = nullptr;
}

// The line of an interrupted run. Releasing the graph then removes its unfinished output.
int ReportInterruption() {
  Complain("Conversion interrupted: the output file was not written");
  return InterruptedStatus(g_interruption.load());
}

template <typename T>
void SafeRelease(T*& p) {
  if (p != nullptr) {
    p->Release();
    p = nullptr;
  }
}

// What a run holds, in the order it is acquired. Every slot starts empty; at the end of the
// run, whatever ended it, the slots are released in the opposite order, the last acquired
// first.
struct GraphObjects {
  IGraphBuilder* pGraph = nullptr;            // the graph manager
  ICaptureGraphBuilder2* pBuilder = nullptr;  // the capture graph builder
  IBaseFilter* pMux = nullptr;                // the AVI multiplexer
  IFileSinkFilter* pFileSink = nullptr;       // the file writer
  IBaseFilter* pSource = nullptr;             // the movie source filter
  IPin* pSourcePin = nullptr;                 // its output pin
  IVokSource* pVokSource = nullptr;           // the control interface, from that pin
  std::string audioPath;                      // the companion audio path
  IBaseFilter* pAudioSource = nullptr;        // the audio file source
  IConfigAviMux* pConfigMux = nullptr;        // the multiplexer's settings
  IMediaControl* pControl = nullptr;          // run control
  IMediaEvent* pEvent = nullptr;              // graph events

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

constexpr DWORD kErrorFileTooLarge = 223;  // ERROR_FILE_TOO_LARGE
constexpr DWORD kErrorWriteProtect = 19;   // ERROR_WRITE_PROTECT

// What a run's failure code means, in the words a user acts on.
const char* CauseOf(HRESULT hr) {
  switch (hr) {
    case HRESULT_FROM_WIN32(ERROR_DISK_FULL): return "the disk is full";
    case HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED): return "access to the output file was denied";
    case HRESULT_FROM_WIN32(kErrorFileTooLarge): return "the output file grew past what its disk allows";
    case HRESULT_FROM_WIN32(ERROR_WRITE_FAULT): return "the output file could not be written";
    case VFW_E_BUFFER_OVERFLOW: return "a frame of the movie is larger than the stream's buffers";
    case E_OUTOFMEMORY: return "out of memory";
    default: return "the graph stopped on an error";
  }
}

// The line of an export of the embedded sound that failed: where and why, and what follows.
void ReportFailedExport(const std::string& path, HRESULT hr) {
  const char* cause = "it could not be written";
  switch (hr) {
    case HRESULT_FROM_WIN32(ERROR_DISK_FULL): cause = "the disk is full"; break;
    case HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED):
    case HRESULT_FROM_WIN32(kErrorWriteProtect):
      cause = "its folder cannot be written (a read-only card or folder)";
      break;
    case HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND): cause = "its folder is not there"; break;
    default: break;
  }
  char line[1024];
  std::snprintf(line, sizeof line, "Cannot export the embedded sound to %s: %s (hr=0x%08X); the AVI has no sound",
                path.c_str(), cause, static_cast<unsigned>(hr));
  Complain(line);
}

// The first error event of the run among the events still queued: its code, its result and,
// for a stream error, the movie offset of the chunk it stopped at.
struct RunError {
  LONG code = 0;
  HRESULT hr = S_OK;
  LONG_PTR chunkOffset = -1;
};
bool FindError(IMediaEvent* pEvent, RunError* error) {
  LONG code = 0;
  LONG_PTR param1 = 0, param2 = 0;
  bool found = false;
  while (pEvent->GetEvent(&code, &param1, &param2, 0) == S_OK) {
    if (code == EC_STREAM_ERROR_STOPPED && error->chunkOffset < 0) error->chunkOffset = param2;
    if (!found && (code == EC_ERRORABORT || code == EC_ERRORABORTEX || code == EC_STREAM_ERROR_STOPPED)) {
      error->code = code;
      error->hr = static_cast<HRESULT>(param1);
      found = true;
    }
    pEvent->FreeEventParams(code, param1, param2);
  }
  return found;
}

int FailOnError(const RunError& error, LONG waitCode) {
  const char* name = EventName(error.code);
  char offset[64] = "";
  if (error.chunkOffset >= 0)
    std::snprintf(offset, sizeof offset, " (the chunk at offset %lld)", static_cast<long long>(error.chunkOffset));
  char line[320];
  std::snprintf(line, sizeof line, "Conversion failed: %s%s (%s, hr=0x%08X)", CauseOf(error.hr), offset,
                name ? name : EventName(waitCode), static_cast<unsigned>(error.hr));
  return Fail(line);
}

// The wait has returned: only EC_COMPLETE means the AVI file was written to its end. Anything
// else (an error or user abort, a wait that failed) is a failed conversion. The wait leaves
// every event in the queue, so the error's cause is read there once the graph has stopped.
int JudgeCompletion(IMediaControl* pControl, IMediaEvent* pEvent, HRESULT waitResult, LONG eventCode) {
  char line[256];
  if (FAILED(waitResult)) {
    std::snprintf(line, sizeof line, "Conversion failed: waiting for the graph failed (hr=0x%08X)",
                  static_cast<unsigned>(waitResult));
    return Fail(line);
  }
  // A source whose stream fails delivers end-of-stream before it posts its error, so the
  // renderers can complete first. Once the graph has stopped, every thread is joined, every
  // event of the run is in the queue and the file writer has put the file in place (or not).
  pControl->Stop();
  if (Interrupted()) return ReportInterruption();
  RunError error;
  if (FindError(pEvent, &error)) return FailOnError(error, eventCode);
  if (eventCode == EC_COMPLETE) return 0;
  if (eventCode == EC_USERABORT) return Fail("Conversion failed: the graph was aborted (EC_USERABORT)");
  std::snprintf(line, sizeof line, "Conversion failed: the graph stopped on an error (event 0x%X)",
                static_cast<unsigned>(eventCode));
  return Fail(line);
}

// The conversion itself, from creating the graph to its end: build the graph, load the movie,
// connect its sound, run and wait. `g` holds what was acquired; the caller releases it.
int BuildAndRunGraph(GraphObjects& g, const std::string& input, const std::string& output) {
  CoInitialize(nullptr);  // its result is not examined

  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                IID_IGraphBuilder, reinterpret_cast<void**>(&g.pGraph));
  if (FAILED(hr)) return FailWithCode("Cannot create the filter graph manager", hr);
  hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                        IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(&g.pBuilder));
  if (FAILED(hr)) return FailWithCode("Cannot create the capture graph builder", hr);
  hr = g.pBuilder->SetFiltergraph(g.pGraph);
  if (FAILED(hr)) return FailWithCode("Cannot hand the filter graph to the capture graph builder", hr);

  const std::wstring wideOutput = WidePath(output);
  hr = g.pBuilder->SetOutputFileName(&MEDIASUBTYPE_Avi, wideOutput.c_str(), &g.pMux, &g.pFileSink);
  if (FAILED(hr)) {
    Complain("Cannot set output file");
    NoteOnTerminal(OutputProblem(output));
    return 1;
  }

  hr = CoCreateInstance(CLSID_VokSource, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                        IID_IBaseFilter, reinterpret_cast<void**>(&g.pSource));
  if (FAILED(hr)) return Fail("Failed to load TSVOKSRC filter");
  if (FAILED(g.pGraph->AddFilter(g.pSource, L"ZMVSRC"))) return Fail("Failed to add TSVOKSRC filter to graph");
  if (FAILED(FindPinByDirection(g.pSource, PINDIR_OUTPUT, &g.pSourcePin)))
    return Fail("Cannot obtain the output pin from VOK source filter");
  if (FAILED(g.pSourcePin->QueryInterface(IID_IVokSource, reinterpret_cast<void**>(&g.pVokSource))))
    return Fail("Cannot obtain TSVOKSRC interface");

  const std::wstring wideInput = WidePath(input);
  if (FAILED(g.pVokSource->LoadFile(wideInput.c_str()))) {
    Complain("Failed to load source ZMV file");
    NoteOnTerminal(MovieProblem(input));
    return 1;
  }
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
    const std::wstring wideAudio = WidePath(g.audioPath);
    // A sound file left from before under the companion's name is not this movie's sound:
    // after a failed export the AVI is written without sound, and the line says why.
    hr = g.pVokSource->ExportAudio(wideAudio.c_str());
    if (FAILED(hr)) {
      ReportFailedExport(g.audioPath, hr);
      wantAudio = false;
    }
  } else {
    Inform("Audio is linked to external file.");
  }
  if (wantAudio) {
    const std::wstring wideAudio = WidePath(g.audioPath);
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
  if (Interrupted()) return ReportInterruption();
  if (FAILED(g.pControl->Run())) return Fail("Failed to run the graph");
  AllowAbort(g.pGraph);
  if (Interrupted()) return ReportInterruption();  // it came before the abort could reach the wait
  Inform("Converting...");

  LONG eventCode = 0;
  hr = WaitForCompletionShowingProgress(g.pEvent, g.pMux, input, &eventCode);  // progress on a terminal only
  return JudgeCompletion(g.pControl, g.pEvent, hr, eventCode);
}

int ConvertMovie(const std::string& input, const std::string& output) {
  // Before anything is created or exported: an output that is the movie, or its sound (the
  // companion that is there, or the one an export would write), would destroy it.
  if (SameFile(output, input)) return Fail("The output file is the input movie itself: choose another output file");
  if (SameFile(output, CompanionAudioPath(input)))
    return Fail("The output file is the movie's sound file: choose another output file");

  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  int status = 0;
  {
    GraphObjects g;
    status = BuildAndRunGraph(g, input, output);
    EndAbort();
  }  // released here, last acquired first: the graph stops, an unfinished output goes with it
  if (status == 0) NoteOnTerminal(WrittenNote(input, output));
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
