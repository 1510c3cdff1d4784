// A small program on the desktop backend that the end-to-end tests drive from outside with xdotool:
// it opens one dialog or message box and prints the answer, or prints the virtual-key table as it
// changes, or times the presentation of full frames. Each answer is one "NAME value" line on stdout.
// While a dialog is open it also reports what GTK shows, so that a test can wait for the dialog to be
// ready instead of guessing how long that takes.
#include <libintl.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "platform/platform.h"
#include "platform/realtime.h"

namespace {

using namespace platform;

// What the probe's window procedure saw. Written by ProbeProc only.
struct Seen {
  int mouseMoves = 0;
  int sizes = 0;
  int lastX = -1, lastY = -1;
  int lastWidth = -1, lastHeight = -1;
};
Seen seen;
bool printMessages = false;  // the "keys" and dialog modes print every message the procedure receives

intptr_t ProbeProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (printMessages) {
    // The wheel's delta is the signed high word of wParam; sizes and positions pack x | y << 16.
    std::printf("MSG %u %d %ld %ld\n", message, static_cast<int16_t>((wParam >> 16) & 0xFFFF),
                static_cast<long>(wParam & 0xFFFF), static_cast<long>(lParam));
    std::fflush(stdout);
  }
  if (message == kMsgMouseMove) {
    seen.mouseMoves++;
    seen.lastX = static_cast<int>(lParam & 0xFFFF);
    seen.lastY = static_cast<int>((lParam >> 16) & 0xFFFF);
  }
  if (message == kMsgSize) {
    seen.sizes++;
    seen.lastWidth = static_cast<int>(lParam & 0xFFFF);
    seen.lastHeight = static_cast<int>((lParam >> 16) & 0xFFFF);
  }
  if (message == kMsgDestroy) PostQuitMessage(0);
  return DefWindowProc(window, message, wParam, lParam);
}

WindowHandle MakeWindow(int width, int height) {
  constexpr uint32_t kStyle = kStyleVisible | kStyleSysMenu | kStyleThickFrame | kStyleMinimizeBox | kStyleMaximizeBox;
  WindowHandle window = CreateMainWindow("KV", "Main window", kStyle, 0, 0, width, height, ProbeProc);
  if (window == nullptr) {
    std::printf("ERROR no window\n");
    std::exit(1);
  }
  return window;
}

// A frame of four coloured quadrants: red, green / blue, white.
std::vector<uint32_t> Quadrants(int width, int height) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      bool right = x >= width / 2, bottom = y >= height / 2;
      pixels[static_cast<size_t>(y) * width + x] =
          bottom ? (right ? 0xFFFFFFFFu : 0xFF0000FFu) : (right ? 0xFF00FF00u : 0xFFFF0000u);
    }
  return pixels;
}

// Handles whatever waits and shows the quadrant frame, so the window is on the screen before a dialog.
void ShowOneFrame(WindowHandle window, int width, int height) {
  std::vector<uint32_t> pixels = Quadrants(width, height);
  Message m;
  for (int i = 0; i < 10; ++i) {
    while (PeekMessage(&m)) DispatchMessage(m);
    PresentPixels(window, pixels.data(), width, height, width * 4);
    Sleep(10);
  }
}

void Line(const char* name, const std::string& value) {
  std::printf("%s %s\n", name, value.c_str());
  std::fflush(stdout);
}

// [SECTION] What an open dialog shows
// "DIALOG active accepts path" whenever one of them changes: whether the dialog has the keyboard focus
// (GTK has taken it, so keys sent now reach the dialog), whether its accept button would answer now,
// and the file a file dialog would answer with now ("" when none, and for message boxes). GTK settles
// the last two a while after the keys that change them: the starting folder and the typed name are
// taken in asynchronously. Runs in the dialog's own modal loop, from a GLib timeout.
gboolean ReportDialog(gpointer) {
  static std::string previous;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (!GTK_IS_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    GtkWindow* dialog = GTK_WINDOW(w->data);
    GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    std::string chosen;
    if (GTK_IS_FILE_CHOOSER(dialog)) {
      gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      if (file != nullptr) chosen = file;
      g_free(file);
    }
    std::string state = std::string(gtk_window_is_active(dialog) ? "1" : "0") + " " +
                        (accept != nullptr && gtk_widget_is_sensitive(accept) ? "1" : "0") + " " + chosen;
    if (state != previous) Line("DIALOG", state);
    previous = state;
    break;
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

void ReportDialogs() { g_timeout_add(10, ReportDialog, nullptr); }

int RunFileDialog(bool save, const std::string& folder) {
  // The dialog is centred on the main window: a main window larger than the dialog leaves its top-left
  // corner free for the pointer.
  WindowHandle window = MakeWindow(1280, 960);
  ShowOneFrame(window, 320, 240);
  FileDialogRequest request;
  request.title = save ? "probe save" : "probe open";
  request.filters = {{"画像ファイル", "*.jpg;*.bmp;*.png;*.tga;"}, {"すべてのファイル", "*.*"}};
  request.startFolder = folder;
  // The messages the procedure takes while the dialog is open, as they come, so the test can wait for them.
  printMessages = true;
  ReportDialogs();
  Line("READY", request.title);
  std::string path;
  bool accepted = save ? SaveFileDialog(request, &path) : OpenFileDialog(request, &path);
  Line("RESULT", accepted ? "OK " + path : "CANCEL");
  Line("MOVES", std::to_string(seen.mouseMoves) + " " + std::to_string(seen.lastX) + " " + std::to_string(seen.lastY));
  Line("SIZES", std::to_string(seen.sizes) + " " + std::to_string(seen.lastWidth) + " " + std::to_string(seen.lastHeight));
  return 0;
}

// After the answer, the toolkit's OK and Cancel labels as the process now translates them, and the
// locale numbers are formatted in.
int RunBox(const std::string& kind, const std::string& title, const std::string& body) {
  ReportDialogs();
  Line("READY", title);
  int id = MessageBox(title, body, kind == "okcancel" ? MessageBoxKind::OkCancel : MessageBoxKind::Ok);
  Line("RESULT", std::to_string(id));
  Line("LABELS", std::string(dgettext("gtk30", "_OK")) + " " + dgettext("gtk30", "_Cancel"));
  Line("NUMERIC", setlocale(LC_NUMERIC, nullptr));
  return 0;
}

// Prints the keys that are down each time the set changes, and every message as "MSG number
// wParam-high wParam-low lParam", until the window is closed.
// The key table as it changes, as "KEYS" lines of the codes down ("-" for none). With a trigger, the
// first time that code goes down a dialog opens, a message box or an open-file dialog ("BOX" once it
// is asked for, "RESULT" with its answer), and the table goes on after it.
enum class Trigger { None, BoxOnB, OpenOnLeftButton };
int RunKeys(Trigger trigger = Trigger::None) {
  WindowHandle window = MakeWindow(320, 240);
  ShowOneFrame(window, 320, 240);
  printMessages = true;
  Line("READY", "keys");
  bool triggered = false;
  std::string previous = "?";
  Message m;
  for (;;) {
    while (PeekMessage(&m)) {
      if (m.message == kMsgQuit) {
        Line("QUIT", std::to_string(m.wParam));
        return 0;
      }
      DispatchMessage(m);
    }
    uint8_t table[256];
    GetKeyboardState(table);
    std::string down;
    for (int vk = 0; vk < 256; ++vk)
      if (table[vk] & 0x80) down += (down.empty() ? "" : " ") + std::to_string(vk);
    if (down != previous) Line("KEYS", down.empty() ? "-" : down);
    previous = down;
    const int code = trigger == Trigger::BoxOnB ? 'B' : 1;
    if (trigger != Trigger::None && !triggered && (table[code] & 0x80)) {
      triggered = true;
      ReportDialogs();
      Line("BOX", "keys box");
      if (trigger == Trigger::BoxOnB) {
        Line("RESULT", std::to_string(MessageBox("keys box", "", MessageBoxKind::Ok)));
      } else {
        FileDialogRequest request;
        request.title = "keys open";
        std::string path;
        Line("RESULT", OpenFileDialog(request, &path) ? "OK " + path : "CANCEL");
      }
    }
    Sleep(5);
  }
}

// Takes the style a window gets back after a device reset, then waits to be closed.
int RunRestyle() {
  WindowHandle window = MakeWindow(320, 240);
  ShowOneFrame(window, 320, 240);
  SetWindowStyle(window, kStyleVisible | kStyleCaption | kStyleSysMenu | kStyleMinimizeBox);
  ShowOneFrame(window, 320, 240);
  Line("READY", std::to_string(GetWindowStyle(window)));
  Message m;
  for (;;) {
    while (PeekMessage(&m)) {
      if (m.message == kMsgQuit) return 0;
      DispatchMessage(m);
    }
    Sleep(16);
  }
}

// Presents a frame of four coloured quadrants (red, green / blue, white) into a client area of the
// given size every 16 ms until the window is closed.
int RunShow(int width, int height, int clientWidth, int clientHeight) {
  WindowHandle window = MakeWindow(clientWidth, clientHeight);
  std::vector<uint32_t> pixels = Quadrants(width, height);
  Line("READY", "show");
  Message m;
  for (;;) {
    while (PeekMessage(&m)) {
      if (m.message == kMsgQuit) return 0;
      DispatchMessage(m);
    }
    PresentPixels(window, pixels.data(), width, height, width * 4);
    Sleep(16);
  }
}

// A main window of the given client size showing the 320x240 quadrant frame, then a message box
// ("box") or an open-file dialog ("open") over it; the frame loop stops while the dialog is open.
int RunDialogOverFrame(const std::string& kind, int clientWidth, int clientHeight, const std::string& title) {
  WindowHandle window = MakeWindow(clientWidth, clientHeight);
  ShowOneFrame(window, 320, 240);
  Line("READY", title);
  std::string answer;
  if (kind == "open") {
    FileDialogRequest request;
    request.title = title;
    std::string path;
    answer = OpenFileDialog(request, &path) ? "OK " + path : "CANCEL";
  } else {
    answer = std::to_string(MessageBox(title, "", MessageBoxKind::Ok));
  }
  Line("RESULT", answer);
  return 0;
}

// Median time of PresentPixels for full frames of the given size, each frame a different picture,
// into a client area of its own size or of the size given, with a pause of paceMs after each frame
// (0 = none; a compositor that is given frames faster than it shows them makes the presenter drop some).
int RunPresent(int width, int height, int frames, int clientWidth, int clientHeight, int paceMs) {
  WindowHandle window = MakeWindow(clientWidth, clientHeight);
  int cw = 0, ch = 0;
  GetClientSize(window, &cw, &ch);
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  std::vector<double> times;
  Message m;
  double cpuStart = realtime::ProcessCpuSeconds();
  int64_t wallStart = realtime::CounterNow();
  for (int f = 0; f < frames; ++f) {
    while (PeekMessage(&m)) DispatchMessage(m);
    for (size_t i = 0; i < pixels.size(); i += 61) pixels[i] = 0xFF000000u | static_cast<uint32_t>(f * 2654435761u + i);
    int64_t t0 = realtime::CounterNow();
    PresentPixels(window, pixels.data(), width, height, width * 4);
    int64_t t1 = realtime::CounterNow();
    times.push_back(static_cast<double>(t1 - t0) / 1e6);
    if (paceMs > 0) Sleep(static_cast<uint32_t>(paceMs));
  }
  double wall = static_cast<double>(realtime::CounterNow() - wallStart) / 1e9 - frames * paceMs / 1000.0;
  double cpu = realtime::ProcessCpuSeconds() - cpuStart;
  std::sort(times.begin(), times.end());
  std::printf("present.client: %dx%d\n", cw, ch);
  std::printf("present.median_ms: %.3f ms\n", times[times.size() / 2]);
  std::printf("present.p99_ms: %.3f ms\n", times[times.size() * 99 / 100]);
  std::printf("present.cpu_per_frame_ms: %.3f ms\n", cpu * 1000.0 / frames);
  std::printf("present.wall_per_frame_ms: %.3f ms\n", wall * 1000.0 / frames);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "open" || mode == "save") return RunFileDialog(mode == "save", argc > 2 ? argv[2] : "");
  if (mode == "box" && argc > 4) return RunBox(argv[2], argv[3], argv[4]);
  if (mode == "keys") return RunKeys();
  if (mode == "keysbox") return RunKeys(Trigger::BoxOnB);
  if (mode == "clickopen") return RunKeys(Trigger::OpenOnLeftButton);
  if (mode == "restyle") return RunRestyle();
  if (mode == "show" && argc > 5)
    return RunShow(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  if (mode == "present") {
    int w = argc > 2 ? std::atoi(argv[2]) : 1280;
    int h = argc > 3 ? std::atoi(argv[3]) : 1024;
    int frames = argc > 4 ? std::atoi(argv[4]) : 600;
    int cw = argc > 6 ? std::atoi(argv[5]) : w;
    int ch = argc > 6 ? std::atoi(argv[6]) : h;
    int pace = argc > 7 ? std::atoi(argv[7]) : 0;
    return RunPresent(w, h, std::max(frames, 1), cw, ch, pace);
  }
  if (mode == "dialog" && argc > 5)
    return RunDialogOverFrame(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  std::fprintf(stderr,
               "usage: desktop_probe open|save FOLDER | box ok|okcancel TITLE BODY | keys | keysbox | clickopen | restyle | show W H CLIENTW CLIENTH | present [W H FRAMES [CLIENTW CLIENTH [PACE_MS]]] | dialog box|open CLIENTW CLIENTH TITLE\n");
  return 2;
}
