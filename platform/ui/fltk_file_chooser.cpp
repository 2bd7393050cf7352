// The FLTK back end's file chooser (see fltk_file_chooser.h).
//
// FLTK's own chooser takes the pattern of a filter from its menu label, between the first "("
// and the last ")", so a description with parentheses of its own ("Audio Video Interleave
// (AVI) File") would become its pattern and hide every file; its menu is therefore made
// here, labelled with the descriptions alone, and each choice sets its pattern directly.
// FLTK's native chooser reads its GTK filters the same way, so GTK's chooser is driven here
// directly, through the handful of GTK calls it needs, with each filter named by its
// description and matched without regard to letter case, as Windows matches.
#include "fltk_file_chooser.h"

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_File_Browser.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <FL/fl_draw.H>
#include <dlfcn.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "fltk_owner.h"
#include "window.h"

namespace plat::ui::detail {

namespace {

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Leaf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CurrentFolder() {
  char cwd[4096];
  return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string(".");
}

// The first widget of type T below `g`, depth first.
template <class T>
T* FindWidget(Fl_Group* g) {
  for (int i = 0; i < g->children(); ++i) {
    Fl_Widget* c = g->child(i);
    if (auto* t = dynamic_cast<T*>(c)) return t;
    if (Fl_Group* sub = c->as_group())
      if (T* t = FindWidget<T>(sub)) return t;
  }
  return nullptr;
}

// The few GTK 2 calls the chooser makes, looked up in the library at run time. GTK's types
// are opaque here; the constants are GTK's own values.
struct Gtk {
  using Widget = void;
  struct FilterInfo {
    int contains;
    const char* filename;
    const char* uri;
    const char* displayName;
    const char* mimeType;
  };
  using FilterFunc = int (*)(const FilterInfo*, void*);
  using ResponseFunc = void (*)(void*, int, void*);
  static constexpr int kActionOpen = 0, kActionSave = 1;
  static constexpr int kResponseAccept = -3, kResponseCancel = -6;
  static constexpr int kFilterDisplayName = 1 << 2;

  int (*init_check)(int*, char***);
  Widget* (*file_chooser_dialog_new)(const char*, void*, int, const char*, ...);
  void* (*file_filter_new)();
  void (*file_filter_set_name)(void*, const char*);
  void (*file_filter_add_custom)(void*, int, FilterFunc, void*, void (*)(void*));
  void (*file_chooser_add_filter)(void*, void*);
  void (*file_chooser_set_filter)(void*, void*);
  int (*file_chooser_set_current_folder)(void*, const char*);
  void (*file_chooser_set_current_name)(void*, const char*);
  int (*file_chooser_set_filename)(void*, const char*);
  void (*window_set_modal)(void*, int);
  void (*widget_realize)(Widget*);
  void* (*widget_get_window)(Widget*);
  unsigned long (*x11_drawable_get_xid)(void*);
  void (*gdk_flush)();
  char* (*file_chooser_get_filename)(void*);
  void (*widget_show)(Widget*);
  void (*widget_destroy)(Widget*);
  int (*events_pending)();
  int (*main_iteration_do)(int);
  unsigned long (*signal_connect_data)(void*, const char*, void (*)(), void*, void*, int);
  void (*free)(void*);

  // Null when the library or one of its calls is missing, or GTK cannot start on the display.
  static const Gtk* Get() {
    static const Gtk* gtk = []() -> const Gtk* {
      void* lib = ::dlopen("libgtk-x11-2.0.so.0", RTLD_LAZY | RTLD_GLOBAL);
      if (!lib) return nullptr;
      auto* g = new Gtk;
      bool all = true;
      const auto find = [&](auto& fn, const char* name) {
        void* p = ::dlsym(lib, name);
        if (!p) all = false;
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
      };
      find(g->init_check, "gtk_init_check");
      find(g->file_chooser_dialog_new, "gtk_file_chooser_dialog_new");
      find(g->file_filter_new, "gtk_file_filter_new");
      find(g->file_filter_set_name, "gtk_file_filter_set_name");
      find(g->file_filter_add_custom, "gtk_file_filter_add_custom");
      find(g->file_chooser_add_filter, "gtk_file_chooser_add_filter");
      find(g->file_chooser_set_filter, "gtk_file_chooser_set_filter");
      find(g->file_chooser_set_current_folder, "gtk_file_chooser_set_current_folder");
      find(g->file_chooser_set_current_name, "gtk_file_chooser_set_current_name");
      find(g->file_chooser_set_filename, "gtk_file_chooser_set_filename");
      find(g->window_set_modal, "gtk_window_set_modal");
      find(g->widget_realize, "gtk_widget_realize");
      find(g->widget_get_window, "gtk_widget_get_window");
      find(g->x11_drawable_get_xid, "gdk_x11_drawable_get_xid");
      find(g->gdk_flush, "gdk_flush");
      find(g->file_chooser_get_filename, "gtk_file_chooser_get_filename");
      find(g->widget_show, "gtk_widget_show");
      find(g->widget_destroy, "gtk_widget_destroy");
      find(g->events_pending, "gtk_events_pending");
      find(g->main_iteration_do, "gtk_main_iteration_do");
      find(g->signal_connect_data, "g_signal_connect_data");
      find(g->free, "g_free");
      if (!all || !g->init_check(nullptr, nullptr)) {
        delete g;
        return nullptr;
      }
      return g;
    }();
    return gtk;
  }
};

// A filter's patterns ("*.avi", "*.zmv;*.zau"), matched as Windows matches them: letter case
// does not count, and "*.*" is every name.
int MatchesFilter(const Gtk::FilterInfo* info, void* data) {
  const auto* patterns = static_cast<const std::vector<std::string>*>(data);
  const char* name = info->displayName ? info->displayName : info->filename;
  if (!name) return 0;
  for (const std::string& p : *patterns)
    if (p == "*.*" || ::fnmatch(p.c_str(), name, FNM_CASEFOLD) == 0) return 1;
  return 0;
}

std::vector<std::string> SplitPatterns(const std::string& pattern) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= pattern.size()) {
    size_t end = pattern.find(';', start);
    if (end == std::string::npos) end = pattern.size();
    if (end > start) out.push_back(pattern.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Input to the FLTK windows is dropped while GTK's chooser is up, as a modal dialog's owner
// takes none; drawing and the rest go on.
int DropInput(int event, Fl_Window* window) {
  switch (event) {
    case FL_PUSH:
    case FL_RELEASE:
    case FL_DRAG:
    case FL_KEYDOWN:
    case FL_KEYUP:
    case FL_SHORTCUT:
    case FL_MOUSEWHEEL:
    case FL_PASTE:
    case FL_DND_ENTER:
    case FL_DND_DRAG:
    case FL_DND_RELEASE: return 1;
    default: return Fl::handle_(event, window);
  }
}

std::optional<std::string> ChooseWithGtk(const Gtk& gtk, const FileDialogRequest& req, const std::string& initialHost,
                                         Fl_Window* owner) {
  void* dialog = gtk.file_chooser_dialog_new(req.title.c_str(), nullptr, req.save ? Gtk::kActionSave : Gtk::kActionOpen,
                                             "gtk-cancel", Gtk::kResponseCancel, req.save ? "gtk-save" : "gtk-open",
                                             Gtk::kResponseAccept, static_cast<const char*>(nullptr));
  if (!dialog) return std::nullopt;
  std::vector<std::vector<std::string>> patterns;
  patterns.reserve(req.filters.size());
  for (const FileFilter& f : req.filters) {
    patterns.push_back(SplitPatterns(f.pattern));
    void* filter = gtk.file_filter_new();
    gtk.file_filter_set_name(filter, f.description.c_str());
    gtk.file_filter_add_custom(filter, Gtk::kFilterDisplayName, MatchesFilter, &patterns.back(), nullptr);
    gtk.file_chooser_add_filter(dialog, filter);
    if (patterns.size() == 1) gtk.file_chooser_set_filter(dialog, filter);
  }
  const std::string folder = initialHost.empty() ? CurrentFolder() : Folder(initialHost);
  gtk.file_chooser_set_current_folder(dialog, folder.empty() ? CurrentFolder().c_str() : folder.c_str());
  if (!initialHost.empty()) {
    if (req.save)
      gtk.file_chooser_set_current_name(dialog, Leaf(initialHost).c_str());
    else
      gtk.file_chooser_set_filename(dialog, initialHost.c_str());
  }
  int response = 0;
  gtk.signal_connect_data(dialog, "response", reinterpret_cast<void (*)()>(+[](void*, int id, void* p) {
                            *static_cast<int*>(p) = id == 0 ? -1 : id;
                          }),
                          &response, nullptr, 0);
  // Modal to its owner and kept above it: the owner's X window is another toolkit's, so the
  // hint is set on the dialog's own X window once the server has it (GTK's connection
  // flushed), before it is mapped; the window manager then centres it on the owner, as it
  // places a dialog over its parent.
  gtk.window_set_modal(dialog, 1);
  gtk.widget_realize(dialog);
  gtk.gdk_flush();
  if (void* gdkWindow = gtk.widget_get_window(dialog)) KeepAbove(gtk.x11_drawable_get_xid(gdkWindow), owner);
  gtk.widget_show(dialog);
  const Fl_Event_Dispatch previous = Fl::event_dispatch();
  Fl::event_dispatch(DropInput);
  while (response == 0) {
    while (gtk.events_pending()) gtk.main_iteration_do(0);
    Core::Get().DispatchQueued();
    Fl::wait(0.01);
  }
  Fl::event_dispatch(previous);
  std::optional<std::string> chosen;
  if (response == Gtk::kResponseAccept) {
    if (char* name = gtk.file_chooser_get_filename(dialog)) {
      chosen = name;
      gtk.free(name);
    }
  }
  gtk.widget_destroy(dialog);
  while (gtk.events_pending()) gtk.main_iteration_do(0);
  return chosen;
}

std::optional<std::string> ChooseWithFltk(const FileDialogRequest& req, const std::string& initialHost,
                                          Fl_Window* owner,
                                          const std::function<void(const std::function<bool()>&)>& runModal) {
  Fl_Group::current(nullptr);
  const std::string folder = initialHost.empty() ? CurrentFolder() : Folder(initialHost);
  // CREATE in both directions: FLTK's own "choose an existing file" alert would come before
  // the caller's own check; the caller tells the user.
  Fl_File_Chooser chooser(folder.empty() ? CurrentFolder().c_str() : folder.c_str(), "*", Fl_File_Chooser::CREATE,
                          req.title.c_str());
  chooser.preview(0);
  if (!initialHost.empty()) chooser.value(initialHost.c_str());
  // Modal to its owner, centred on it and kept above it. Showing puts the chooser where the
  // pointer is, so it is placed again once shown.
  Fl_Window* window = chooser.newButton->window();
  window->set_modal();
  PlaceOver(*window, owner);
  chooser.show();
  PlaceOver(*window, owner);
  KeepAbove(fl_xid(window), owner);

  // The chooser's window is the one just shown that holds a file list.
  Fl_Choice* choice = nullptr;
  struct Filters {
    Fl_File_Chooser* chooser = nullptr;
    Fl_File_Browser* list = nullptr;
    std::vector<std::string> patterns;
  } filters;
  filters.chooser = &chooser;
  for (Fl_Window* w = Fl::first_window(); w && !filters.list; w = Fl::next_window(w)) {
    filters.list = FindWidget<Fl_File_Browser>(w);
    if (filters.list) choice = FindWidget<Fl_Choice>(w);
  }
  // The name field completes and follows folders at every keystroke, which garbles a full path
  // typed or pasted into it: it is read when Enter or OK ends the entry instead.
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
    if (FindWidget<Fl_File_Browser>(w) == filters.list && filters.list)
      if (auto* name = FindWidget<Fl_File_Input>(w)) name->when(FL_WHEN_ENTER_KEY_ALWAYS);
  std::vector<Fl_Menu_Item> items;
  if (choice && filters.list && !req.filters.empty()) {
    for (const FileFilter& f : req.filters) {
      filters.patterns.push_back(FltkPattern(f.pattern));
      Fl_Menu_Item item{};
      item.text = f.description.c_str();  // shown as it is: no menu syntax is read from it
      items.push_back(item);
    }
    items.push_back(Fl_Menu_Item{});
    choice->menu(items.data());
    choice->value(0);
    // The whole of a long description shows: the menu's text is drawn smaller when needed.
    fl_font(choice->textfont(), choice->textsize());
    int widest = 0;
    for (const FileFilter& f : req.filters)
      widest = std::max(widest, static_cast<int>(fl_width(f.description.c_str())));
    const int room = choice->w() - 24;
    if (widest > room && room > 0) choice->textsize(std::max(9, choice->textsize() * room / widest));
    choice->callback(
        [](Fl_Widget* w, void* p) {
          auto* f = static_cast<Filters*>(p);
          const int i = static_cast<Fl_Choice*>(w)->value();
          if (i < 0 || i >= static_cast<int>(f->patterns.size())) return;
          f->list->filter(f->patterns[static_cast<size_t>(i)].c_str());
          f->chooser->rescan_keep_filename();
        },
        &filters);
    filters.list->filter(filters.patterns[0].c_str());
    chooser.rescan_keep_filename();
    choice->redraw();
  }
  runModal([&] { return !chooser.shown(); });
  const char* v = chooser.value();
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::string FltkPattern(const std::string& pattern) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= pattern.size()) {
    size_t end = pattern.find(';', start);
    if (end == std::string::npos) end = pattern.size();
    std::string p = pattern.substr(start, end - start);
    if (p == "*.*") p = "*";
    if (!p.empty()) parts.push_back(p);
    start = end + 1;
  }
  if (parts.empty()) return "*";
  if (parts.size() == 1) return parts[0];
  std::string out = "{";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
  return out + "}";
}

ChooserKind FileChooserKind() {
  const char* forced = std::getenv("MOVRIN_FILE_CHOOSER");
  if (forced && std::strcmp(forced, "fltk") == 0) return ChooserKind::Fltk;
  return Gtk::Get() ? ChooserKind::Gtk : ChooserKind::Fltk;
}

std::optional<std::string> ChooseFile(const FileDialogRequest& req, const std::string& initialHost, Fl_Window* owner,
                                      const std::function<void(const std::function<bool()>&)>& runModal) {
  if (FileChooserKind() == ChooserKind::Gtk) return ChooseWithGtk(*Gtk::Get(), req, initialHost, owner);
  return ChooseWithFltk(req, initialHost, owner, runModal);
}

}  // namespace plat::ui::detail
