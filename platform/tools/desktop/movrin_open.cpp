// movrin-open: what the desktop runs for a ZMV movie. The desktop entry that the bridge keeps
// (desktop_bridge.h) runs it with the prefix, a verb's key name and the file; it reads
// that verb's command from the registry now and runs it for the file as the shell would, then
// waits for the program and passes on its exit status. It also installs and removes the
// desktop files for the current user:
//   movrin-open [--prefix DIR] [--] VERB FILE
//   movrin-open [--prefix DIR] --install | --uninstall | --refresh
//   movrin-open --mime-definition
// --mime-definition prints the MIME types' definition that --install writes (the Debian
// package ships it, made at build time), touching no prefix.
// --prefix is the prefix whose registry holds the verbs (MOVRIN_PREFIX for this program and
// the one it starts); the desktop entry always names it, since a desktop session does not
// carry the environment the association was written in.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop_bridge.h"

namespace {

constexpr char kUsage[] =
    "usage: movrin-open [--prefix DIR] [--] VERB FILE\n"
    "       movrin-open [--prefix DIR] --install | --uninstall | --refresh\n"
    "       movrin-open --mime-definition\n"
    "Runs the command of VERB (a key below HKEY_CLASSES_ROOT\\.zmv\\Shell) for FILE, or installs,\n"
    "removes or refreshes the desktop's entry and MIME types for ZMV movies, or prints their\n"
    "MIME definition.\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "movrin-open: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

int Report(const plat::desktop::Outcome& outcome) {
  if (!outcome.message.empty()) std::fprintf(outcome.ok ? stdout : stderr, "%s\n", outcome.message.c_str());
  return outcome.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode;
  std::vector<std::string> positional;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && arg == "--prefix") {
      if (++i >= argc || !*argv[i]) return Usage("--prefix needs a folder");
      std::error_code ec;
      std::string prefix = std::filesystem::absolute(argv[i], ec).string();
      if (ec) return Usage("cannot read the folder " + std::string(argv[i]));
      setenv("MOVRIN_PREFIX", prefix.c_str(), 1);
    } else if (options &&
               (arg == "--install" || arg == "--uninstall" || arg == "--refresh" || arg == "--mime-definition")) {
      if (!mode.empty()) return Usage("only one of --install, --uninstall, --refresh and --mime-definition");
      mode = arg;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }

  if (!mode.empty()) {
    if (!positional.empty()) return Usage(mode + " takes no verb or file");
    if (mode == "--mime-definition") {
      const std::string text = plat::desktop::MimeDefinition();
      return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (mode == "--install") return Report(plat::desktop::Install());
    if (mode == "--uninstall") return Report(plat::desktop::Uninstall());
    return Report(plat::desktop::Refresh());
  }
  if (positional.size() != 2) return Usage("a verb and one file are needed");
  std::string error;
  int status = plat::desktop::RunVerb(positional[0], positional[1], error);
  if (status < 0) {
    std::fprintf(stderr, "movrin-open: %s\n", error.c_str());
    return 1;
  }
  return status;
}
