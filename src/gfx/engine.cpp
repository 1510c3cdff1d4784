// Placeholder frame driver: keeps the engine's screen record and presents nothing, so the main loop
// runs (and the window shows black) until the device and the frame passes are filled in.
#include "gfx/engine.h"

EngineScreenRecord EngineScreen;

bool InitEngine(platform::WindowHandle window, int clientWidth, int clientHeight, int colourDepth,
                const ScreenDescription* description) {
  EngineScreen = {};
  EngineScreen.window = window;
  EngineScreen.clientWidth = clientWidth;
  EngineScreen.clientHeight = clientHeight;
  EngineScreen.colourDepth = colourDepth;
  ScreenDescription d = description ? *description : ScreenDescription{};
  EngineScreen.screenWidth = d.screenWidth ? d.screenWidth : clientWidth;
  EngineScreen.screenHeight = d.screenHeight ? d.screenHeight : clientHeight;
  EngineScreen.layoutWidth = d.layoutWidth ? d.layoutWidth : clientWidth;
  EngineScreen.layoutHeight = d.layoutHeight ? d.layoutHeight : clientHeight;
  EngineScreen.renderingEnabled = true;
  return true;
}

void ShutdownEngine() {}
void ResetEngineScene() {}
void RunFrame() {}
void SetRenderingEnabled(bool enabled) { EngineScreen.renderingEnabled = enabled; }
void SetBackgroundColor(uint32_t colour) { EngineScreen.backgroundColour = colour; }

int32_t EngineClientWidth() { return EngineScreen.clientWidth; }
int32_t EngineClientHeight() { return EngineScreen.clientHeight; }
int32_t EngineScreenWidth() { return EngineScreen.screenWidth; }
int32_t EngineScreenHeight() { return EngineScreen.screenHeight; }
int32_t EngineLayoutWidth() { return EngineScreen.layoutWidth; }
int32_t EngineLayoutHeight() { return EngineScreen.layoutHeight; }
int32_t FontTextBuffer() { return EngineScreen.fontTextBuffer; }
int32_t GlyphTextBuffer() { return EngineScreen.glyphTextBuffer; }
