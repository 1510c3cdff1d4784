// Modal message boxes and file dialogs on GTK3, for the desktop backend.
// GTK starts on the first dialog (start-up stays fast) and only ever runs on the main thread. While a
// dialog's modal loop runs, a GLib timeout keeps pumping SDL so the main window answers the window
// manager, repaints its last frame, and its procedure still sees size and mouse-move messages.
// Every dialog belongs to the main window: transient for it, centred on it, of the same class.
#include <SDL_syswm.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <wayland-client.h>
#endif

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sdl/sdl_backend.h"
#include "platform/translate.h"

namespace platform {

namespace {

// How often SDL is pumped while a dialog is open, in milliseconds.
constexpr guint kModalPumpMs = 10;

// GTK start-up. Written by EnsureGtk only.
struct GtkState {
  bool tried = false;
  bool ok = false;
};
GtkState gtkState;

// GTK complains about every dialog without a GTK parent; ours belong to a window GTK did not make.
void QuietLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (message != nullptr && std::strstr(message, "without a transient parent") != nullptr) return;
  g_log_default_handler(domain, level, message, nullptr);
}

bool EnsureGtk() {
  if (gtkState.tried) return gtkState.ok;
  gtkState.tried = true;
  // The program's own number formatting and parsing assume the C locale; GTK must not change it. The
  // toolkit's own texts (button labels) follow the user's language all the same.
  gtk_disable_setlocale();
  setlocale(LC_MESSAGES, "");
  // The dialogs carry the main window's identity (X11 class, Wayland app id).
  const std::string& identity = sdl::MainWindowClass();
  if (!identity.empty()) {
    g_set_prgname(identity.c_str());
    gdk_set_program_class(identity.c_str());
  }
  // Without a session bus the file chooser cannot store its settings; keep them in memory instead of
  // warning on every change.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) setenv("GSETTINGS_BACKEND", "memory", 0);
  // The dialogs go to the same display server as the main window, so that they can be kept above it.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver != nullptr && std::strcmp(driver, "x11") == 0) gdk_set_allowed_backends("x11,*");
  gtkState.ok = gtk_init_check(nullptr, nullptr);
  if (gtkState.ok) g_log_set_handler("Gtk", G_LOG_LEVEL_MESSAGE, QuietLog, nullptr);
  else std::fprintf(stderr, "%s", TR("tessalunde: GTK could not start; dialogs and message boxes are unavailable\n"));
  return gtkState.ok;
}

bool CanShowDialog() { return sdl::OnMainThread() && EnsureGtk(); }

gboolean PumpTick(gpointer dialog) {
  sdl::PumpEvents(sdl::PumpMode::DuringModal);
  // Closing the main window (or SIGTERM) ends the dialog as if it were closed: the close waits in the
  // queue and ends the program once the caller is back in the main loop.
  if (sdl::EndRequested()) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
  return G_SOURCE_CONTINUE;
}

// Places a dialog of the given size so that its client area is centred on the main window's; both
// windows wear the same decorations, so that centres the frames too.
void CentreOnMainWindow(GtkWidget* dialog, int dialogWidth, int dialogHeight) {
  SDL_Window* main = sdl::MainSdlWindow();
  if (main == nullptr) return;
  int x = 0, y = 0, width = 0, height = 0;
  int top = 0, left = 0, bottom = 0, right = 0;
  SDL_GetWindowPosition(main, &x, &y);
  SDL_GetWindowSize(main, &width, &height);
  SDL_GetWindowBordersSize(main, &top, &left, &bottom, &right);
  int dx = x + (width - dialogWidth) / 2 - left;
  int dy = y + (height - dialogHeight) / 2 - top;
  gtk_window_move(GTK_WINDOW(dialog), dx > 0 ? dx : 0, dy > 0 ? dy : 0);
  g_object_set_data(G_OBJECT(dialog), "tl-centred-size", GINT_TO_POINTER(dialogWidth << 16 | dialogHeight));
}

// Some dialogs (the file chooser) take their final size only once mapped: centred again at that size.
gboolean OnDialogConfigured(GtkWidget* dialog, GdkEventConfigure* event, gpointer) {
  int centred = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(dialog), "tl-centred-size"));
  if (centred != (event->width << 16 | event->height)) CentreOnMainWindow(dialog, event->width, event->height);
  return FALSE;
}

// [SECTION] Parent on Wayland
#ifdef GDK_WINDOWING_WAYLAND
// GTK's connection to the compositor is not SDL's, so a dialog names its parent by a handle the
// compositor gives out for SDL's surface (xdg-foreign, version 1, the one GTK 3 imports). The protocol's
// two interfaces we use, as wayland-scanner would write them.
extern const wl_interface kExportedInterface;
const wl_interface* kForeignTypes[] = {nullptr, &kExportedInterface, &wl_surface_interface};
const wl_message kExporterRequests[] = {{"destroy", "", kForeignTypes + 0}, {"export", "no", kForeignTypes + 1}};
const wl_message kExportedRequests[] = {{"destroy", "", kForeignTypes + 0}};
const wl_message kExportedEvents[] = {{"handle", "s", kForeignTypes + 0}};
const wl_interface kExporterInterface = {"zxdg_exporter_v1", 1, 2, kExporterRequests, 0, nullptr};
const wl_interface kExportedInterface = {"zxdg_exported_v1", 1, 1, kExportedRequests, 1, kExportedEvents};

// The main window's surface exported for the dialog being shown. Written by ExportMainWindow and
// EndExport only.
struct Export {
  wl_display* display = nullptr;  // SDL's connection
  wl_event_queue* queue = nullptr;
  wl_proxy* exporter = nullptr;
  wl_proxy* exported = nullptr;  // the handle stays valid while this lives
  std::string handle;
};
Export exportState;

void OnExportGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  if (std::strcmp(interface, kExporterInterface.name) == 0 && exportState.exporter == nullptr)
    exportState.exporter = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &kExporterInterface, 1));
}
void OnExportGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kExportRegistryListener = {OnExportGlobal, OnExportGlobalRemove};

void OnHandle(void*, wl_proxy*, const char* handle) { exportState.handle = handle; }
// A listener is an array of event handlers, in the order of the interface's events.
void (*kExportedListener[])(void) = {reinterpret_cast<void (*)(void)>(OnHandle)};

void EndExport() {
  Export& e = exportState;
  constexpr uint32_t kDestroy = 0;
  if (e.exported != nullptr) wl_proxy_marshal_flags(e.exported, kDestroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
  if (e.exporter != nullptr) wl_proxy_marshal_flags(e.exporter, kDestroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
  if (e.display != nullptr) wl_display_flush(e.display);
  if (e.queue != nullptr) wl_event_queue_destroy(e.queue);
  e = Export{};
}

// The handle of the main window's surface, or "" where the compositor gives none out.
std::string ExportMainWindow() {
  EndExport();
  SDL_Window* main = sdl::MainSdlWindow();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (main == nullptr || !SDL_GetWindowWMInfo(main, &info) || info.subsystem != SDL_SYSWM_WAYLAND) return "";
  Export& e = exportState;
  e.display = info.info.wl.display;
  e.queue = sdl::ScanGlobalsOnOwnQueue(e.display, &kExportRegistryListener);
  if (e.exporter == nullptr) {
    EndExport();
    return "";
  }
  constexpr uint32_t kExport = 1;
  e.exported = wl_proxy_marshal_flags(e.exporter, kExport, &kExportedInterface, 1, 0, nullptr, info.info.wl.surface);
  if (e.exported == nullptr) {
    EndExport();
    return "";
  }
  wl_proxy_add_listener(e.exported, kExportedListener, nullptr);
  // The handle comes with the compositor's answer to what was sent so far.
  for (int i = 0; i < 3 && e.handle.empty(); ++i)
    if (wl_display_roundtrip_queue(e.display, e.queue) < 0) break;
  std::string handle = e.handle;
  if (handle.empty()) EndExport();
  return handle;
}
#endif

// [SECTION] Belonging to the main window
// Makes a realized dialog transient for the main window and centres it on it (on Wayland the
// compositor places it); false where that cannot be done (no main window, or a compositor that gives
// out no handles for another program's surface).
bool BelongToMainWindow(GtkWidget* dialog) {
#ifdef GDK_WINDOWING_WAYLAND
  GdkWindow* own = gtk_widget_get_window(dialog);
  if (GDK_IS_WAYLAND_WINDOW(own)) {
    std::string handle = ExportMainWindow();
    return !handle.empty() && gdk_wayland_window_set_transient_for_exported(own, const_cast<char*>(handle.c_str()));
  }
#endif
#ifdef GDK_WINDOWING_X11
  SDL_Window* main = sdl::MainSdlWindow();
  GdkDisplay* display = gtk_widget_get_display(dialog);
  if (main == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(main, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  GdkWindow* parent = gdk_x11_window_foreign_new_for_display(display, info.info.x11.window);
  if (parent == nullptr) return false;
  gdk_window_set_transient_for(gtk_widget_get_window(dialog), parent);
  g_object_unref(parent);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(dialog), &width, &height);
  CentreOnMainWindow(dialog, width, height);
  g_signal_connect(dialog, "configure-event", G_CALLBACK(OnDialogConfigured), nullptr);
  return true;
#else
  (void)dialog;
  return false;
#endif
}

// GDK writes WM_NAME only in a text the C locale can encode, so a Japanese title would leave it out
// and older clients and tools would see an unnamed box: it is written in UTF-8, as _NET_WM_NAME is.
void NameForOldClients(GtkWidget* dialog) {
#ifdef GDK_WINDOWING_X11
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  GdkWindow* window = gtk_widget_get_window(dialog);
  if (title == nullptr || window == nullptr || !GDK_IS_X11_WINDOW(window)) return;
  bool ascii = true;
  for (const char* c = title; *c; ++c) ascii = ascii && static_cast<unsigned char>(*c) < 0x80;
  if (ascii) return;  // GDK wrote it already
  gdk_property_change(window, gdk_atom_intern_static_string("WM_NAME"), gdk_atom_intern_static_string("UTF8_STRING"),
                      8, GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(title),
                      static_cast<gint>(std::strlen(title)));
#else
  (void)dialog;
#endif
}

// Runs a dialog's modal loop with SDL pumped beside it; returns GTK's response. Once the program is
// ending no dialog is shown any more, and each answers as if closed.
int RunModal(GtkWidget* dialog) {
  if (sdl::EndRequested()) return GTK_RESPONSE_DELETE_EVENT;
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_widget_realize(dialog);
  if (!BelongToMainWindow(dialog)) {
    // With no window to belong to, the dialog at least stays in sight.
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  }
  NameForOldClients(dialog);
  sdl::NoteKeysBeforeDialog();
  gtk_window_present(GTK_WINDOW(dialog));
  guint pump = g_timeout_add(kModalPumpMs, PumpTick, dialog);
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  g_source_remove(pump);
  sdl::MatchInputToDevices();
#ifdef GDK_WINDOWING_WAYLAND
  EndExport();
#endif
  return response;
}

// A destroyed dialog stays on the screen until GTK has handled the unmapping.
void Dismiss(GtkWidget* dialog) {
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  gdk_display_flush(gdk_display_get_default());
}

// "*.jpg" matches "photo.JPG" too, as names do on the system the filters were written for; "*.*"
// matches every name, with or without a dot.
std::string CaseFreePattern(const std::string& pattern) {
  if (pattern == "*.*") return "*";
  std::string out;
  for (char c : pattern) {
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += g_ascii_tolower(c);
      out += g_ascii_toupper(c);
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

void AddFilters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    size_t start = 0;
    while (start <= f.patterns.size()) {
      size_t end = f.patterns.find(';', start);
      if (end == std::string::npos) end = f.patterns.size();
      std::string pattern = f.patterns.substr(start, end - start);
      size_t first = pattern.find_first_not_of(' ');
      size_t last = pattern.find_last_not_of(' ');
      if (first != std::string::npos) gtk_file_filter_add_pattern(filter, CaseFreePattern(pattern.substr(first, last - first + 1)).c_str());
      start = end + 1;
    }
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the reference
  }
}

void SetStartFolder(GtkFileChooser* chooser, const std::string& folder) {
  if (folder.empty()) return;
  std::string path = HostPath(folder);
  if (path[0] != '/') path = GetCurrentDirectory() + "/" + path;
  gchar* clean = g_canonicalize_filename(path.c_str(), nullptr);
  gtk_file_chooser_set_current_folder(chooser, clean);
  g_free(clean);
}

// A button label in the user's language, from the toolkit's own translations.
const char* ToolkitText(const char* text) { return g_dgettext("gtk30", text); }

bool RunFileDialog(const FileDialogRequest& request, bool save, std::string* path) {
  if (!CanShowDialog()) return false;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      request.title.c_str(), nullptr, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      ToolkitText("_Cancel"), GTK_RESPONSE_CANCEL, ToolkitText(save ? "_Save" : "_Open"), GTK_RESPONSE_ACCEPT,
      nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // The caller decides what to do about an existing file.
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  AddFilters(chooser, request.filters);
  SetStartFolder(chooser, request.startFolder);
  bool accepted = false;
  if (RunModal(dialog) == GTK_RESPONSE_ACCEPT) {
    gchar* chosen = gtk_file_chooser_get_filename(chooser);
    if (chosen != nullptr) {
      *path = chosen;
      g_free(chosen);
      accepted = true;
    }
  }
  Dismiss(dialog);
  if (accepted && save && !request.defaultExtension.empty()) {
    // A name typed without an extension gets the default one.
    size_t slash = path->find_last_of('/');
    std::string base = path->substr(slash == std::string::npos ? 0 : slash + 1);
    if (base.find('.') == std::string::npos) {
      std::string ext = request.defaultExtension;
      if (ext[0] != '.') ext = "." + ext;
      *path += ext;
    }
  }
  return accepted;
}

}  // namespace

namespace {
// Save, discard or cancel: the buttons in the order the desktop puts them, Save the default.
int SaveDiscardCancelBox(const std::string& title, const std::string& body) {
  if (!CanShowDialog()) return kIdCancel;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             title.c_str());
  if (!body.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
  // Alt with N, C or S answers from the keyboard; Return saves, Escape cancels.
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), TR("保存しない(_N)"), GTK_RESPONSE_NO, TR("キャンセル(_C)"),
                         GTK_RESPONSE_CANCEL, TR("保存する(_S)"), GTK_RESPONSE_YES, nullptr);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  int response = RunModal(dialog);
  Dismiss(dialog);
  if (response == GTK_RESPONSE_YES) return kIdYes;
  if (response == GTK_RESPONSE_NO) return kIdNo;
  return kIdCancel;
}
}  // namespace

int MessageBox(const std::string& title, const std::string& body, MessageBoxKind kind) {
  if (kind == MessageBoxKind::SaveDiscardCancel) return SaveDiscardCancelBox(title, body);
  bool okCancel = kind == MessageBoxKind::OkCancel;
  int dismissed = okCancel ? kIdCancel : kIdOk;  // closing a box without Cancel counts as OK
  if (!CanShowDialog()) return dismissed;
  // The title is also the headline inside the box and the body goes below it: most boxes carry their
  // message as the title with an empty body, and it must read the same where no caption is drawn.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                             okCancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", title.c_str());
  if (!body.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  int response = RunModal(dialog);
  Dismiss(dialog);
  return response == GTK_RESPONSE_OK ? kIdOk : dismissed;
}

bool OpenFileDialog(const FileDialogRequest& request, std::string* path) {
  return RunFileDialog(request, false, path);
}

bool SaveFileDialog(const FileDialogRequest& request, std::string* path) {
  return RunFileDialog(request, true, path);
}

}  // namespace platform
