// The peephole editor: its one state record, its modes, and the operations of each of its files
// (scene and modes, menu bar, canvas and pictures, mask and holes, colour picker, peephole file,
// bitmap export). The engine below knows nothing of it; the scene sequencer calls its three entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "resource/registry.h"
#include "sprite/objects.h"

constexpr int kMaxHoles = 1024;
constexpr int kMaxPatterns = 9999;
constexpr int kMenuRows = 13;

// Exactly one mode is current; 3 is not used.
enum EditorMode : int32_t {
  Idle = 0,
  CarryingHole = 1,
  AdjustingAdded = 2,
  SelectingRegion = 4,
  PickingColour = 5,
  PickingPattern = 6,
  Exporting = 7,
};

// Virtual keys the editor reads (mouse buttons are keys 1 and 2).
constexpr int kKeyLeftButton = 1;
constexpr int kKeyRightButton = 2;
constexpr int kKeyShift = 16;
constexpr int kKeyControl = 17;
constexpr int kKeyLeft = 37;
constexpr int kKeyUp = 38;
constexpr int kKeyRight = 39;
constexpr int kKeyDown = 40;
constexpr int kKeyDelete = 46;
constexpr int kKeyPadPlus = 107;
constexpr int kKeyPadMinus = 109;
constexpr int kKeyPlus = 187;
constexpr int kKeyMinus = 189;

// The editor's whole document and interaction state. Zeroed at scene init; every editor file writes
// the fields it owns (named beside each group) and reads the rest.
struct EditorStateRecord {
  uint8_t export_phase;  // 0 none, 1 requested, 2 running (export)
  ResourceMark texture_mark_all;       // taken before anything of the editor is loaded
  ResourceMark texture_mark_pictures;  // taken after the icons; the pictures are rebuilt above it
  OwnerId pool;                        // owner of every editor object but the menu items
  int32_t frame_count;

  // Pictures (canvas): the files as read, and their textures.
  uint8_t* base_bytes;  // owned (malloc)
  uint32_t base_size;
  int32_t base_texture;
  uint8_t* added_bytes;  // owned (malloc)
  // Set when the texture is the blank placeholder: no bytes, or bytes that did not decode.
  int32_t base_missing;
  uint32_t added_size;
  int32_t added_texture;
  int32_t added_missing;  // as base_missing, for the added picture

  // Hole patterns (holes).
  int32_t pattern_count;
  int32_t pattern_textures[kMaxPatterns];

  int32_t mask_on;      // holes, colour picker, file, export
  int32_t menu_hidden;  // menu, scene, export
  EditorMode mode;      // through enter_mode and leave_mode
  float pan_x, pan_y;
  float zoom;

  SpriteObject* holes[kMaxHoles];  // null = free slot (holes)
  SpriteObject* canvas_object;     // canvas

  // Added picture (canvas, file).
  float region_u0, region_v0, region_u1, region_v1;
  int32_t region_dragging;  // from the CTRL press on the picture until the left button is let go
  float added_x, added_y;
  float added_scale;
  float move_start_x, move_start_y;
  float added_angle;
  float rotate_start_angle;
  int32_t move_press_x, move_press_y;
  int32_t rotate_press_x, rotate_press_y;
  // Set by "CG2 DISP", a new added picture and a document; while clear the picture is not drawn but
  // can still be moved and cropped. (The canvas object's switch, added_switch(), is the other flag:
  // set once there has ever been an added picture, it lets the canvas run the added picture at all.)
  int32_t added_visible;

  int32_t mask_red, mask_green, mask_blue;  // 0..255 (colour picker, file)
  int32_t turning_holes;                    // menu "ROT", export

  // Export: the run's progress through its tiles (the rest of the run is EditorExport, below).
  int32_t export_done;
  int32_t export_tile;
  int32_t export_tiles_x, export_tiles_y;
};
extern EditorStateRecord EditorState;

// What the user is told of a failure: the title of its message box (OK button only) and its body.
struct FailureNotice {
  std::string title;
  std::string body;
};

// How the last export ended, or that it still runs; a failure carries what the user is (or would
// have been) told of it.
struct ExportResult {
  enum Status : int32_t { None, Running, Written, Failed };
  Status status = None;
  FailureNotice failure;
};

// The bitmap export is one run in one place: EditorState's export_phase (asked for, running) and
// export_done, export_tile, export_tiles_x, export_tiles_y (its tiles), the mode Exporting while the
// bitmap is open, and this record beside them. Written by editor_export.cpp, and put back to its
// start by the scene init as EditorState is zeroed.
struct ExportRecord {
  float saved_pan_x = 0, saved_zoom = 1, saved_pan_y = 0;  // the view as it was when the run began
  int32_t frames = 0;                                      // (unused: tiles are no longer paced by frames)
  int32_t iw = 0, ih = 0;                                  // the picture size the bitmap was begun with
  // Tiles drawn in one frame: as many as make this many pixels, at least one (tests lower it to see a
  // run of several frames).
  int64_t tile_pixels_per_frame = int64_t(4) << 20;
  std::string path;                                        // the bitmap, as the user named it
  bool tell_user = false;  // a run of the menu says its end in a box; one of export_document only keeps it
  ExportResult result;
};
extern ExportRecord EditorExport;

// ---------------------------------------------------------------------------------------------
// [SECTION] Scene and modes (editor_scene.cpp)
// ---------------------------------------------------------------------------------------------
void enter_mode(EditorMode m);  // only from Idle
void leave_mode(EditorMode m);  // only when m is current
// The layout size the editor draws in (the view's logical size).
int32_t editor_width();
int32_t editor_height();
// The cursor of this frame, in screen coordinates.
void editor_cursor(int32_t* x, int32_t* y);
// Tells the user of a failure in a box; when the caller keeps failures as a value instead (`kept` not
// null), the first one goes there and no box is shown.
void tell_failure(const std::string& title, const std::string& body, FailureNotice* kept);
// Screen point of a canvas point, and back, by the current pan and zoom.
float canvas_to_screen_x(float x);
float canvas_to_screen_y(float y);
float screen_to_canvas_x(float x);
float screen_to_canvas_y(float y);
// The screen point of the canvas centre (where the base picture's centre is drawn); the added picture's
// place is an offset from it in canvas pixels.
float canvas_centre_screen_x();
float canvas_centre_screen_y();
// The scale limits of a hole and of the added picture, and one wheel step of either: a notch away
// from the user grows it by 5 %, a notch toward shrinks it by 3 %, and it stays within the limits.
constexpr float kScaleMin = 0.01f;
constexpr float kScaleMax = 20.0f;
float scale_by_wheel(float scale);
float clamp_float(float x, float lo, float hi);  // lo when below, hi when above
// Whether (x, y) lies in the rectangle whose left and top edges belong to it and right and bottom not.
bool point_in_rect(float x, float y, float left, float top, float width, float height);
// Before a file is written over: true when there is no such file or the user agreed to replace it;
// otherwise says that nothing was saved and returns false.
bool confirm_overwrite(const std::string& path);
// Replaces a held picture with a copy of the given bytes (0 bytes = none); false when the memory
// cannot be had, and then nothing changes. Given &EditorState.base_bytes or &EditorState.added_bytes,
// the copy becomes the editor's shared picture (see PictureBytes).
bool hold_picture_bytes(uint8_t** bytes, uint32_t* size, const uint8_t* data, size_t count);

// A picture file's bytes, shared by the editor and every step of the document history that holds
// them: a picture is read once and never copied per step. Freed (std::free) by the last holder.
using PictureBytes = std::shared_ptr<uint8_t>;
// Takes ownership of memory from std::malloc (null = none).
PictureBytes adopt_picture_bytes(uint8_t* data);
// The editor's held picture, and its replacement (base_bytes/base_size or added_bytes/added_size
// follow it).
const PictureBytes& held_picture(bool added);
void set_held_picture(bool added, PictureBytes bytes, uint32_t size);

// ---------------------------------------------------------------------------------------------
// [SECTION] Menu bar (editor_menu.cpp)
// ---------------------------------------------------------------------------------------------
void build_menu();
bool update_menu(bool visible);  // true when the cursor lies within any item's area
void hide_menu_items();
void release_menu();
// The menu items' sprites and the menu's owner, for tests.
SpriteObject* menu_item(int row);
OwnerId menu_owner();
// The help box's exact text.
const char* help_text();

// ---------------------------------------------------------------------------------------------
// [SECTION] Canvas and pictures (editor_canvas.cpp)
// ---------------------------------------------------------------------------------------------
// A picture that does not decode becomes a blank placeholder and is told of (or kept, see
// tell_failure): only the picture named by `report`, whose box names `source` (the picture's or the
// document's file) and which of the two pictures it is. Both textures are built again either way.
enum class PictureReport { Both, Base, Added, None };
void rebuild_pictures(FailureNotice* kept = nullptr, PictureReport report = PictureReport::Both,
                      const std::string& source = "");
void fit_view();
void draw_canvas();
SpriteObject* create_canvas_object();
void set_added_switch(int32_t on);  // the canvas object's added-picture switch
int32_t added_switch();
void update_added_picture();
// The commands "CG1  ", "CG2  " and "CG2 DISP".
void command_load_base();
void command_load_added();
void command_toggle_added();
// Reads a picture file whole and makes it the base picture (the view fitted to it) or the added
// picture (whole, centred, shown); false, after a message naming the file, when it cannot be read.
bool load_picture_file(const std::string& path, bool added, FailureNotice* kept = nullptr);
// Opens a file given from outside the menu (the command line, a drop): a peephole document when it
// starts with the document magic or ends in ".sav", else a picture, the added one when `added`.
// Failures are told of, or kept (see tell_failure).
void open_outside_file(const std::string& path, bool added, FailureNotice* kept = nullptr);
// Whether open_outside_file would take the file as a peephole document.
bool is_document_file(const std::string& path);
// Picture size (the source size of a decoded texture; 0 x 0 for a placeholder or none).
void picture_size(int32_t texture, int32_t* width, int32_t* height);

// ---------------------------------------------------------------------------------------------
// [SECTION] Reduced copies of the pictures (editor_reduced.cpp)
// ---------------------------------------------------------------------------------------------
// The copies of the two pictures halved one to four times, for drawing them far zoomed out. A large
// picture's copies are made on a thread of their own while the frames go on; until a level is ready
// the picture is drawn from the finest level that is (or from itself).
// start_reduced_copies plans both pictures' copies (after they were rebuilt) and makes them: small
// pictures at once, large ones on the worker. stop_reduced_copies cancels and waits for the worker and
// forgets the copies; it comes before anything releases the pictures' textures, which the worker reads.
void start_reduced_copies();
void stop_reduced_copies();
// Each frame on the main thread: the levels the worker has finished become textures.
void adopt_reduced_copies();
// Waits for the worker to end (letting go of a test's hold) and takes every level it made.
void finish_reduced_copies();
bool reduced_copies_building();
// Tests: the worker halves at most `bands` more bands of rows, then waits until let go (-1) or
// given more (a cancel still ends it); the hold stays for the builds after this one. The wait returns
// once the worker waits at the hold or has ended.
void hold_reduced_copies_for_tests(int bands);
void wait_for_held_reduced_copies_for_tests();
// The texture to draw a picture with at this scale: itself from one half up, else the reduced level
// that brings the scale back between one half and one (or the smallest one ready).
int32_t texture_for_scale(int32_t texture, float scale);
// The texture of reduced level 1..4 of a picture, 0 while it is not ready or was not made.
int32_t reduced_copy_texture(int32_t texture, int level);

// ---------------------------------------------------------------------------------------------
// [SECTION] Mask and holes (editor_holes.cpp)
// ---------------------------------------------------------------------------------------------
void load_patterns();
SpriteObject* create_hole(int32_t pattern);
void place_hole(SpriteObject* hole, float x, float y, float scale);
void pick_up_hole(SpriteObject* hole);
void remove_hole(SpriteObject* hole);
void clear_holes();
float distance_to_hole(SpriteObject* hole, float mx, float my);
void draw_hole_overlay(SpriteObject* hole, uint32_t colour, int priority);
// The hole selection of the idle frame: deleted holes removed, the nearest highlighted and picked up.
void select_holes();
void update_pattern_picker();
void draw_mask();
// The commands "MASK MODE", "HOLE ", "ROT" and "CLEAR".
void command_toggle_mask();
void command_hole();
void command_toggle_turning();
void command_clear();

// The record each hole sprite carries in its user area. A hole is carried (placed 0) from its pattern
// choice or pick-up until the click that drops it; DELETE while carried sets delete_requested (and
// placed), and the next idle hole selection frees its slot and sets remove; a set remove makes the
// sprite's own callback release it in the next update pass.
struct HoleState {
  uint8_t placed;
  uint8_t remove;
  float scale;
  int32_t pattern;
  int32_t carried_frames;
  float x, y;
  float angle;
  int32_t delete_requested;
  int32_t glow;
};
HoleState* hole_state(SpriteObject* hole);

// ---------------------------------------------------------------------------------------------
// [SECTION] Mask colour picker (editor_picker.cpp)
// ---------------------------------------------------------------------------------------------
void update_colour_picker();
void command_mask_colour();

// ---------------------------------------------------------------------------------------------
// [SECTION] Peephole file (editor_file.cpp)
// ---------------------------------------------------------------------------------------------
// A peephole file taken apart: the pictures point into the bytes it was parsed from, the rest is copied.
struct PeepholeHole {
  int32_t pattern;  // kept as read, also when no pattern of that index is loaded
  float x, y;       // from the base picture's centre
  float scale;
};
struct PeepholeDocument {
  const uint8_t* base_bytes;
  uint32_t base_size;
  const uint8_t* added_bytes;
  uint32_t added_size;
  // Set by "CG2 DISP", a new added picture and a document; while clear the picture is not drawn but
  // can still be moved and cropped. (The canvas object's switch, added_switch(), is the other flag:
  // set once there has ever been an added picture, it lets the canvas run the added picture at all.)
  int32_t added_visible;
  float added_x, added_y, added_scale, added_angle;
  float region_u0, region_v0, region_u1, region_v1;
  int32_t mask_red, mask_green, mask_blue;
  int32_t hole_count;
  PeepholeHole holes[kMaxHoles];
};
// The fixed part of a file without pictures and holes: magic, version, two sizes, the settings, K.
constexpr size_t kPeepholeFixedBytes = 68;
constexpr size_t kPeepholeHoleBytes = 16;
// Takes a whole file apart without changing anything else; false and a reason (one sentence) when the
// file is not a sound peephole file. Bytes after the last hole record are ignored. Needs no memory
// beyond *document, whatever the file claims.
bool parse_peephole_bytes(const uint8_t* data, size_t size, PeepholeDocument* document, std::string* reason);

// Reads a file into the document in memory; a damaged file is refused with a message box and changes
// nothing. A file that does not exist changes nothing and says nothing (the sample at start).
// Failures are told of, or kept (see tell_failure).
int32_t load_peephole_file(const char* path, FailureNotice* kept = nullptr);
// Writes the document through a temporary file renamed over the target; false and a reason when the
// file could not be written whole (the old file is then as it was).
bool save_peephole_file(const char* path, std::string* error);
// Before the document is thrown away (the window closed, another document read): with unsaved
// changes, asks whether to save them ("SAVE DATA", going on only when it wrote the file), discard them
// or cancel; true to go on.
bool ask_before_discarding();
// The file the document was last read from or saved to ("" before either).
const std::string& document_path();
void set_document_path(const std::string& path);
// The commands "LOAD DATA" and "SAVE DATA".
void command_load_data();
void command_save_data();

// ---------------------------------------------------------------------------------------------
// [SECTION] The document and its history (editor_history.cpp)
// ---------------------------------------------------------------------------------------------
// One hole of a document, in canvas coordinates (as the hole record holds them).
struct DocumentHole {
  int32_t pattern;
  float x, y, scale;
  bool operator==(const DocumentHole& o) const;
};
using DocumentHoles = std::shared_ptr<const std::vector<DocumentHole>>;
// What a ".sav" holds, taken out of EditorState: the pictures shared, not copied; the holes in slot
// order (a hole deleted with DELETE is already gone). A step of the history is one of these; steps
// that leave the holes alone share one hole list.
struct EditorDocument {
  PictureBytes base;
  uint32_t base_size = 0;
  PictureBytes added;
  uint32_t added_size = 0;
  int32_t added_visible = 0;
  float added_x = 0, added_y = 0, added_scale = 0, added_angle = 0;
  float region_u0 = 0, region_v0 = 0, region_u1 = 0, region_v1 = 0;
  int32_t mask_red = 0, mask_green = 0, mask_blue = 0;
  DocumentHoles holes;
};
// The document as "SAVE DATA" writes it. `share` (may be null) lends its hole list when the holes are
// the same, so that an unchanged hole table costs nothing.
EditorDocument take_document(const EditorDocument* share = nullptr);
// Equal documents write the same bytes.
bool same_document(const EditorDocument& a, const EditorDocument& b);
// Puts a document into EditorState: pictures rebuilt only when they changed (always with
// `from_file`), holes made again only when they changed (always with `from_file`), every hole placed.
// Neither the view nor "MASK MODE" changes: the load does those itself.
void put_document(const EditorDocument& document, bool from_file, FailureNotice* kept = nullptr,
                  const std::string& source = "");
// Writes a document through a temporary file renamed over the target (any thread: it touches no
// editor state; the layout size it needs is given).
bool write_document(const EditorDocument& document, const std::string& path, int32_t width, int32_t height,
                    std::string* error);

// Each user action is one step: the history takes the document whenever the editor comes to rest
// (no button held, no hole carried, no picker open, no export, no wheel burst going on) and it
// differs from the last step. At least kHistorySteps steps can be undone.
constexpr int kHistorySteps = 1000;
// Starts a history whose one step is the document as it is now, counted as saved.
void history_reset();
// At the start of every update: takes a finished action as a step, then CTRL+Z / CTRL+Y /
// CTRL+SHIFT+Z (held keys repeat).
void history_frame();
// Takes the document as a step now, whatever the editor is doing (a load, a save).
void history_commit();
bool history_undo();
bool history_redo();
// The document now is the one last saved or loaded.
void history_mark_saved();
// No step is the saved document any more (a document brought back from a recovery file).
void history_forget_saved();
// The document differs from the one last saved or loaded (undoing back to it counts as unchanged).
bool document_changed();
// Steps that can be undone and redone; the memory the history holds beyond the pictures, in bytes.
int history_undo_count();
int history_redo_count();
size_t history_bytes();

// ---------------------------------------------------------------------------------------------
// [SECTION] Autosave and recovery (editor_autosave.cpp)
// ---------------------------------------------------------------------------------------------
// Unsaved changes are written at most every kAutosaveFrames frames, and within as many frames of
// the first change after a quiet spell, to this copy's recovery file in the user's state folder.
constexpr int kAutosaveFrames = 1800;
// At init: the writer started, the recovery file named (none when there is no state folder).
void autosave_start();
// At init, after the start: offers back a recovery file that a copy no longer running left.
void offer_recovery();
// At the end of every update: counts the frames and, when due, hands the document to the writer.
void autosave_frame();
// Hands the document to the writer now.
void autosave_now();
// After a clean save or a discard: the recovery file goes.
void recovery_discard();
// At the program's end: with `keep` (an end from outside) unsaved changes are written and the file
// kept; otherwise the file goes. The writer stops.
void autosave_stop(bool keep);
// This copy's recovery file ("" when there is none), and the writes the writer has finished.
std::string recovery_path();
uint64_t autosave_writes();

// ---------------------------------------------------------------------------------------------
// [SECTION] Bitmap export (editor_export.cpp)
// ---------------------------------------------------------------------------------------------
// True from the moment an export is asked for until it has ended. Nothing may change the document
// meanwhile (menu commands, dropped files, loads), since every tile is drawn from it: this is the one
// question the other parts of the editor ask.
bool editor_busy();
// The dialog of "SAVE AS CG FILE", then the run's set-up (the bitmap begun, the view saved).
void start_export();
bool export_step();  // true when finished
void finish_export();
// The command "SAVE AS CG FILE".
void command_save_cg();
// The export without dialogs, for a caller that names the document and the bitmap itself (the batch
// renderer): the document is opened as one named on the command line, then the run is set up as
// "SAVE AS CG FILE" sets it up after its dialog and asked for as the command asks for it. The tiles
// follow in the frames the caller lets run, exactly as in the menu's run; export_result() says when
// they are done. No box is shown: a document that cannot be read, a picture in it that does not
// decode or a bitmap that cannot be written ends the run with what the box would have said.
// Returns Running, or Failed when the run could not be set up. Needs a started editor in Idle.
ExportResult export_document(const std::string& document, const std::string& bitmap);
// The last run's result (None before the first run of this scene).
const ExportResult& export_result();
