// What the files of the desktop backend share among themselves: the one main window record, the
// event translation used by the message queue and by the dialogs' modal loops, and the presenter.
// Nothing outside src/platform/sdl includes this header.
#pragma once

#include <wayland-client.h>

#include <SDL.h>

#include <string>

#include "platform/platform.h"

namespace platform {

// The main window. Written by CreateMainWindow, DestroyWindow and the window functions of window.cpp.
struct Window {
  SDL_Window* sdl = nullptr;  // null once destroyed
  WindowProc procedure = nullptr;
  std::string className;
  uint32_t style = 0;
  bool enabled = true;
};

namespace sdl {

// Starts SDL's video (and event) subsystem once; false when there is no display.
bool EnsureVideo();
// Whether the caller is the thread that first used the backend; dialogs refuse every other thread.
bool OnMainThread();

// How events met while a dialog's modal loop runs are handled.
enum class PumpMode {
  Queue,        // every message goes to the queue (the main loop takes them one at a time)
  DuringModal,  // size and mouse-move messages go straight to the window procedure, the rest waits
};
// Takes every waiting SDL event and turns it into messages.
void PumpEvents(PumpMode mode);
// Whether the user closed the main window or the process was told to end (SIGTERM, end of session);
// an open dialog is then dismissed and later ones are not shown, so that the program can end.
bool EndRequested();
// Called when a dialog's modal loop starts: which keys the X server holds then.
void NoteKeysBeforeDialog();
// Called when a dialog's modal loop ends: the key table is made to match the devices again. A press
// that opened a dialog may have its release taken by the dialog, so SDL would go on reporting the
// button held and the next press in the window would be no press at all: for each button SDL holds
// down that the X server has up, the window is sent the release it missed (it arrives with the next
// events). Keys are matched one by one: SDL lets go of every key, and the window is sent a press for
// each key the server held when the dialog started and still holds; a key let go inside the dialog
// stays up, a key pressed inside it is the dialog's. A press that came and went during the dialog is
// forgotten. On Wayland the compositor gives SDL the button's release itself; every key is let go
// (no server to ask which are still down).
void MatchInputToDevices();
// The main window's SDL window (null before it is made and once destroyed), and its class name, which
// is the identity of every window of the program (X11 class, Wayland app id).
SDL_Window* MainSdlWindow();
const std::string& MainWindowClass();

// Presenter (present.cpp): forgets every SDL object it holds for the window (before it is destroyed).
void ReleasePresenter();
// Shows the last presented frame again (after an expose while no frame runs).
void RepaintLastFrame();
// Marks the presenter's device as lost (SDL reported that its renderer was reset).
void MarkDeviceLost();

// Announces the compositor's globals to `listener` on an event queue of our own (made here, returned),
// so that none of their events, now or later, reaches SDL's dispatch; the registry is gone afterwards.
wl_event_queue* ScanGlobalsOnOwnQueue(wl_display* display, const wl_registry_listener* listener);

}  // namespace sdl
}  // namespace platform
