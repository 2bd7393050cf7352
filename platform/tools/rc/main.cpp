// movrin_rc: the resource compiler the build runs on every resource script.
//
//   movrin_rc [-I dir]... [--depfile file.d] script.rc out.cpp
//
// Writes out.cpp (the script's resources as one blob in the ".movrin_rsrc" section) and,
// when asked, a make-style dependency file naming the script, its includes and its icons.
// A fault in the script is reported as "file:line: error: message" with exit status 1;
// the output files are then left as they were, and are never half written.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "blob_writer.h"
#include "lexer.h"
#include "script_parser.h"

namespace {

namespace fs = std::filesystem;

int Usage() {
  std::cerr << "usage: movrin_rc [-I dir]... [--depfile file.d] script.rc out.cpp\n";
  return 2;
}

// Writes beside the target and renames over it, so a reader never sees half a file.
void WriteWhole(const std::string& path, const std::string& bytes) {
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(tmp, ec);
      throw std::runtime_error("cannot write " + path);
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw std::runtime_error("cannot write " + path);
  }
}

std::string DepfileQuote(const std::string& path) {
  std::string s;
  for (char c : path) {
    if (c == ' ' || c == '#' || c == '\\') s += '\\';
    if (c == '$') s += '$';
    s += c;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> includeDirs, positional;
  std::string depfile;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-I" && i + 1 < argc) {
      includeDirs.push_back(argv[++i]);
    } else if (a.rfind("-I", 0) == 0 && a.size() > 2) {
      includeDirs.push_back(a.substr(2));
    } else if (a == "--depfile" && i + 1 < argc) {
      depfile = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return Usage();
  const std::string& script = positional[0];
  const std::string& output = positional[1];

  try {
    std::vector<std::string> files;
    rc::ParsedScript parsed = rc::CompileScript(script, includeDirs, &files);
    std::vector<uint8_t> blob = rc::BuildBlob(parsed.script);
    WriteWhole(output, rc::BlobToCpp(blob, fs::path(script).filename().string()));
    if (!depfile.empty()) {
      std::string deps = DepfileQuote(output) + ":";
      for (const std::string& f : files) deps += " \\\n  " + DepfileQuote(f);
      WriteWhole(depfile, deps + "\n");
    }
  } catch (const rc::ScriptError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << script << ": error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
