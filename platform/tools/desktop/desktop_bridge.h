// The desktop bridge, the product's tool behind movrin-open: the registry's shell verbs of ZMV
// movies (HKCR\.zmv\Shell, which the front-end writes on every start) shown to the
// freedesktop desktop, so that a movie opens from the file manager as a double click in the
// shell would open it.
//
// It keeps, for the current user ($XDG_DATA_HOME, else ~/.local/share):
//   mime/packages/movrin-zmv.xml        the MIME types video/x-zmv (*.zmv) and audio/x-zau
//                                       (*.zau), the content types the codec package gives them
//   applications/movrin-zmv.desktop     an entry for video/x-zmv: its Exec line is the default
//                                       verb, every other verb is a desktop action
//   $XDG_CONFIG_HOME/mimeapps.list      the entry as the default application of video/x-zmv,
//                                       edited in place of `xdg-mime default` (a linked list
//                                       is written through its link)
// and updates the MIME and desktop databases (update-mime-database, update-desktop-database)
// when those tools are on PATH.
//
// The entry holds no command of the registry's: each Exec line runs the platform's program
// movrin-open (beside the platform library) with the prefix, the verb's key name and %f, and
// movrin-open reads the verb's command from the registry when it is launched (RunVerb). So a
// command never goes stale in the entry, and nothing passes through a shell. What can go stale
// is movrin-open's own place, which moves with the application directory: the front-end's
// start rewrites the association with its current folder and then tells the shell that
// associations changed (SHChangeNotify), which runs `movrin-open --refresh`, so the entry
// follows the application. The files are rewritten
// only when their text changes, so an unchanged association costs a few reads.
//
// Which prefixes own the desktop: a prefix's setting file <prefix>/desktop-integration says
// "on" or "off"; without it (or with any other text) the bridge works only for the user's own
// prefix, $XDG_DATA_HOME/movrin (the default place), so that a private or temporary prefix (a
// test's, say) never takes over the user's file manager. Install writes "on", Uninstall "off".
// Nor does it without a setting when a system package serves the desktop already: the
// package's entry kPackageEntryId in one of $XDG_DATA_DIRS/applications runs this very
// movrin-open (its TryExec), so the package's entries, MIME types and default stay the
// user's rather than a copy of them in the user's home.
//
// Thread-safe; refreshes of one prefix are serialised between processes by a lock file in it,
// and each file is written beside its place and renamed over it.
#pragma once

#include <string>
#include <vector>

namespace plat::desktop {

inline constexpr char kMovieType[] = "video/x-zmv";
inline constexpr char kAudioType[] = "audio/x-zau";
inline constexpr char kEntryId[] = "movrin-zmv.desktop";
inline constexpr char kMimePackage[] = "movrin-zmv.xml";
inline constexpr char kOpenProgram[] = "movrin-open";
// The entry of the Debian package's default verb (packaging/), which tells that the package
// serves the desktop.
inline constexpr char kPackageEntryId[] = "movrin-play.desktop";
// The class whose verbs are bridged.
inline constexpr char kMovieExtension[] = ".zmv";

// One verb of the movie class that has a command.
struct Verb {
  std::string key;       // the verb's key name below Shell (".default", "Convert to AVI")
  std::string menuText;  // the key's default value, else the key name
};

// The verbs of .zmv that have a command, the default verb first: the one the Shell key's
// default value names, else "open", else the first in the registry's order (name order, so
// ".default" comes before "Convert to AVI"). A file type named by HKCR\.zmv's default value
// is asked first, as ShellExecuteA does. Verbs whose names hold control characters or a
// backslash are left out; the desktop could not carry them.
std::vector<Verb> ShellVerbs();

// The texts of the two files. DesktopEntryText is empty when there is no verb.
std::string MimeDefinition();
std::string DesktopEntryText(const std::vector<Verb>& verbs, const std::string& openProgram, const std::string& prefix);

// One argument of an Exec line as the Desktop Entry rules read it back (quoted when it holds a
// reserved character, "%" doubled), before the string escapes of the file are applied.
std::string ExecArgument(const std::string& argument);

// The folders the files go to (host paths).
std::string DataHome();    // $XDG_DATA_HOME when absolute, else $HOME/.local/share
std::string ConfigHome();  // $XDG_CONFIG_HOME when absolute, else $HOME/.config

// Whether the current prefix owns the desktop (see above).
bool Enabled();
// Whether a system package's entry runs this application's movrin-open (see above).
bool PackageServes();

struct Outcome {
  bool ok = true;
  std::string message;  // what was done, or what failed and where
};

// Brings the files up to date with the registry when Enabled(): the MIME definition always;
// the entry when the registry has verbs (removed when it has none), left alone when
// movrin-open is not beside the platform library.
Outcome Refresh();
// Install: "on" for this prefix, then Refresh, and the entry made the default again.
// Uninstall: "off", then the files, their databases' entries and the default application set
// for video/x-zmv are removed. Each says what it changed.
Outcome Install();
Outcome Uninstall();

// Runs the command of `verb` (a key name below HKCR\.zmv\Shell, as ShellExecuteA finds it)
// for the file at `hostFile`: the file's DOS path goes into the command's %1 as the shell puts
// it, the command line starts as CreateProcessA starts it (never through a shell), in the
// file's folder, and the call waits for the program. Returns its exit status, or -1 with
// `error` set when it could not be started. A file whose path holds a backslash in one of its
// names has no DOS path (a Windows program would split the name there and open another file):
// it is refused and nothing is started.
int RunVerb(const std::string& verb, const std::string& hostFile, std::string& error);

}  // namespace plat::desktop
