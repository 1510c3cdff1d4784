// The frame driver: starts and stops the whole engine and runs one frame of it.
// The main loop calls InitEngine once, RunFrame once per frame and ShutdownEngine at the end;
// the views it advances every frame are in frame/views.h.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// What the scenes lay out against; each 0 means the client size.
struct ScreenDescription {
  int32_t screenWidth = 0;   // size of the composite target
  int32_t screenHeight = 0;
  int32_t layoutWidth = 0;   // the coordinate space of the scenes
  int32_t layoutHeight = 0;
  int32_t reserved = 0;
};

// Written by InitEngine (and the two setters); read by every module through the getters.
struct EngineScreenRecord {
  platform::WindowHandle window = nullptr;
  int32_t clientWidth = 0;
  int32_t clientHeight = 0;
  int32_t colourDepth = 0;
  int32_t screenWidth = 0;
  int32_t screenHeight = 0;
  int32_t layoutWidth = 0;
  int32_t layoutHeight = 0;
  int32_t fontTextBuffer = -1;
  int32_t glyphTextBuffer = -1;
  bool renderingEnabled = false;
  uint32_t backgroundColour = 0;
};
extern EngineScreenRecord EngineScreen;

// Returns false when the engine could not start (no graphics device); the caller must not go on.
bool InitEngine(platform::WindowHandle window, int clientWidth, int clientHeight, int colourDepth,
                const ScreenDescription* description);
void ShutdownEngine();
void ResetEngineScene();
void RunFrame();
// One more drawing of the scene inside a frame, for a capture that takes many pictures a frame (the
// export's tiles): the objects' update pass, then the composite pass and the direct priorities drawn
// whole into the back buffer as a whole frame draws them, without the text and without presenting;
// then the pending capture is carried out against it and the one-frame objects are released. The
// frame's own drawing afterwards starts afresh (the next presented frame is drawn whole).
void DrawFrameForCapture();
void SetRenderingEnabled(bool enabled);
void SetBackgroundColor(uint32_t colour);

int32_t EngineClientWidth();
int32_t EngineClientHeight();
int32_t EngineScreenWidth();
int32_t EngineScreenHeight();
int32_t EngineLayoutWidth();
int32_t EngineLayoutHeight();
int32_t FontTextBuffer();
int32_t GlyphTextBuffer();

// The texture id of the composite target ("1" in group "tgt"), 0 while the engine is stopped.
int32_t CompositeTargetId();
// A step run after each presentation (InitEngine puts the screen capture's here; a benchmark may put
// its own in its place); null = none.
void SetFrameCaptureStep(void (*step)());

// How the frames since InitEngine were drawn. A frame is drawn whole, in the rectangles where it can
// differ from the frame before, or not at all when nothing changed; TESSALUNDE_REDRAW=full in the
// environment at InitEngine draws every frame whole.
struct FrameRedrawStats {
  int wholeFrames = 0;
  int partFrames = 0;
  int unchangedFrames = 0;
  int64_t pixelsDrawn = 0;  // pixels of the rectangles drawn, whole frames included
  int keptLayerFrames = 0;  // composite passes (a whole frame, or a rectangle of one) begun from the kept layer
};
const FrameRedrawStats& GetFrameRedrawStats();
// Whether frames may begin their composite pass from a copy of the first draws of the frames before
// (on unless turned off, for comparisons).
void SetKeptLayer(bool on);
// Whole frames whose list is recorded move the composite's pixels onto the back buffer instead of
// copying them (on by default); tests turn it off to hold the frames to those of the copy.
void SetCompositeMoves(bool on);
