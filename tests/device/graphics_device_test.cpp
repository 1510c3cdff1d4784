// The engine's graphics device: creation and its fall-backs, clears, the state caches counted in device
// calls, device loss with and without reset, render targets across a reset, texture writes.
#include <string>
#include <utility>

#include "device_fixture.h"

// Device kinds are tried from 0 upwards and the first that can be created is kept: with 0 and 1
// failing the start ends on kind 2, while a failing kind 1 alone changes nothing because kind 0
// already succeeded.
TEST_F(DeviceTest, CreationFallsBackInOrderAndFailsCleanly) {
  struct Case {
    std::vector<int> failing;
    bool starts;
    // Compared with GraphicsDevice.deviceKind only when the start succeeds; the -1 of the failing
    // case is just a filler.
    int kind;
  } cases[] = {
      {{}, true, 0}, {{0}, true, 1}, {{0, 1}, true, 2}, {{1}, true, 0}, {{0, 1, 2}, false, -1},
  };
  for (const Case& c : cases) {
    // Each flag is set back first, so a case depends only on its own list and not on the one
    // before it.
    for (int k = 0; k < 3; ++k) headless::SetDeviceKindFails(k, false);
    for (int k : c.failing) headless::SetDeviceKindFails(k, true);
    ASSERT_EQ(Start(), c.starts);
    if (c.starts) {
      EXPECT_EQ(GraphicsDevice.deviceKind, c.kind);
      EXPECT_NE(GetDevice(), nullptr);
      EXPECT_EQ(headless::PresentCount(), 2) << "two warm-up frames";
    } else {
      EXPECT_EQ(GetDevice(), nullptr);
      EXPECT_EQ(DisplaySemaphore(), nullptr) << "nothing half-made stays behind";
    }
    // Also runs after a failed start, so the shutdown has to cope with a device that was never
    // made.
    ShutdownGraphicsDevice();
    headless::ResetGraphics();
  }
  // After a failed start a later one still works (the semaphore and the API object were given back).
  EXPECT_TRUE(Start());
}

TEST_F(DeviceTest, WindowedBackBufferFollowsTheDisplayFormat) {
  // Must come before Start, since the back buffer takes its format when the device is created.
  headless::SetDisplayFormat(platform::DisplayFormat::R5G6B5);
  ASSERT_TRUE(Start());
  raster::Surface* bb = CurrentTargetSurface();
  ASSERT_NE(bb, nullptr);
  EXPECT_EQ(bb->format, raster::kFormatR5G6B5);
  EXPECT_EQ(bb->width, kWidth);
  EXPECT_EQ(bb->height, kHeight);
  ClearTarget(0, 0xFFFF0000);
  raster::LockedRect locked;
  ASSERT_TRUE(raster::Succeeded(raster::LockRect(bb, &locked, nullptr, 0)));
  // The clear colour's red 255 keeps its top five bits, 31, which shifted left by 11 give 0xF800;
  // green and blue are 0 and the format has no room for alpha.
  EXPECT_EQ(static_cast<const uint16_t*>(locked.bits)[0], 0xF800);  // 16-bit red
  raster::UnlockRect(bb);
}

TEST_F(DeviceTest, ClearWithoutDepthSurfaceClearsTheColour) {
  ASSERT_TRUE(Start());
  ClearTarget(5, 0x00123456);
  const auto frame = Present();
  // Checked before the loop, which would pass without comparing anything if the frame were empty.
  ASSERT_EQ(frame.size(), size_t(kWidth) * kHeight);
  for (uint32_t p : frame) ASSERT_EQ(p, 0x00123456u);
}

TEST_F(DeviceTest, UnbindingATextureShowsTheWhiteTexelAndIsNotRepeated) {
  ASSERT_TRUE(Start());
  raster::Device* d = GetDevice();
  DeviceTexture tex{};
  ASSERT_TRUE(CreateManagedTexture(&tex, raster::kFormatA8R8G8B8, 4, 4));
  // With this flag a binding sets the mip filter to linear, so the change back to none shows that
  // unbinding wrote the sampler state too.
  tex.samplingFlags |= kSampleMipmaps;
  for (int stage : {0, 1}) {
    BindTexture(stage, &tex, 1);
    EXPECT_EQ(raster::GetTexture(d, stage), tex.texture);
    EXPECT_EQ(raster::GetSamplerState(d, stage, raster::SamplerState::MipFilter), raster::kFilterLinear);
    BindTexture(stage, nullptr, 1);
    EXPECT_EQ(raster::GetSamplerState(d, stage, raster::SamplerState::MipFilter), raster::kFilterNone);
    EXPECT_EQ(raster::GetTexture(d, stage), stage == 0 ? GraphicsDevice.DefaultWhiteTexture.texture : nullptr);
    // Counted after the first unbinding, so that the second one is measured alone.
    const int calls = raster::Counts(d).Total();
    BindTexture(stage, nullptr, 1);
    EXPECT_EQ(raster::Counts(d).Total(), calls) << "a second unbinding issues no device call";
  }
  // Binding the same texture again writes nothing; a record refilled with a new texture is bound anew.
  BindTexture(0, &tex, 1);
  int calls = raster::Counts(d).Total();
  BindTexture(0, &tex, 1);
  EXPECT_EQ(raster::Counts(d).Total(), calls);
  // The record keeps its address while its texture is replaced, so a cache that compared only
  // record pointers would take the next binding for a repeat and leave the old texture on the
  // stage.
  ReleaseDeviceTexture(&tex);
  ASSERT_TRUE(CreateManagedTexture(&tex, raster::kFormatA8R8G8B8, 8, 8));
  BindTexture(0, &tex, 1);
  EXPECT_EQ(raster::GetTexture(d, 0), tex.texture);
  ReleaseDeviceTexture(&tex);
}

TEST_F(DeviceTest, CachedRenderStatesAreWrittenOnlyOnChange) {
  ASSERT_TRUE(Start());
  raster::Device* d = GetDevice();
  // With the cache emptied, the next call has to report a change whatever states Start left
  // behind.
  ResetRenderStateCache();
  EXPECT_TRUE(SetCachedRenderStates(1, 0, 7, 0, 1, 2, 0, 0, 1));
  // The request and the device's state are kept apart: the request still reads 1 while the device
  // holds 0.
  EXPECT_EQ(RequestedLighting(), 1);
  EXPECT_EQ(raster::GetRenderState(d, raster::RenderState::Lighting), 0u) << "lightingOff forces lighting off";
  EXPECT_EQ(raster::GetRenderState(d, raster::RenderState::CullMode), uint32_t(raster::kCullNone));
  EXPECT_EQ(raster::GetRenderState(d, raster::RenderState::ZFunc), uint32_t(raster::kCompareAlways));
  const int calls = raster::Counts(d).setRenderState;
  EXPECT_FALSE(SetCachedRenderStates(1, 0, 7, 0, 1, 2, 0, 0, 1));
  EXPECT_EQ(raster::Counts(d).setRenderState, calls);
  EXPECT_TRUE(SetCachedRenderStates(1, 0, 7, 1, 1, 2, 0, 0, 1)) << "fog changed";
  EXPECT_TRUE(SetCachedRenderStates(1, 0, 7, 1, 1, 2, 0, 0, 0)) << "lightingOff changed";
  // Only the fifth argument, the blend index, differs here. A false result therefore does not mean
  // that no state was written: a new blend index still reaches the device, as the next test reads
  // back.
  EXPECT_FALSE(SetCachedRenderStates(1, 0, 7, 1, 5, 2, 0, 0, 0)) << "a blend change alone reports nothing";
}

TEST_F(DeviceTest, BlendIndexOutsideTheTableActsAsPlainCopy) {
  ASSERT_TRUE(Start());
  raster::Device* d = GetDevice();
  for (int index : {13, 20, -1}) {
    ResetRenderStateCache();
    // Index 1 first puts other factors in the device. If the bad index in the next call were
    // simply ignored, those would remain and the checks for ONE and ZERO would fail.
    SetCachedRenderStates(0, 0, 7, 0, 1, 2, 0, 0, 1);
    SetCachedRenderStates(0, 0, 7, 0, index, 2, 0, 0, 1);
    EXPECT_EQ(raster::GetRenderState(d, raster::RenderState::SrcBlend), uint32_t(raster::kBlendOne)) << index;
    EXPECT_EQ(raster::GetRenderState(d, raster::RenderState::DestBlend), uint32_t(raster::kBlendZero)) << index;
  }
}

// One frame the way the frame driver runs it: drawn unless SkipNextRender, then presented.
static bool RunOneFrame(uint32_t colour) {
  bool drawn = false;
  // A scene that cannot begin counts as not drawn, and EndScene is then not called either.
  if (!GraphicsDevice.SkipNextRender && raster::Succeeded(raster::BeginScene(GetDevice()))) {
    SetRenderTargets(0, 0, nullptr);
    ClearTarget(5, colour);
    raster::EndScene(GetDevice());
    drawn = true;
  }
  // Presented even when nothing was drawn. The tests below only run frames after making the device
  // lost, so noticing the loss and recovering from it must happen within these calls.
  PresentFrame();
  return drawn;
}

TEST_F(DeviceTest, DeviceLostAndRecoveredSkipsExactlyOneFrame) {
  ASSERT_TRUE(Start());
  int drawn = 0;
  for (int frame = 1; frame <= 6; ++frame) {
    // The device is lost but reports the level Ok, so recovery is expected without any reset.
    if (frame == 3) headless::MakeDeviceLost(platform::CooperativeLevel::Ok);
    // The colour carries the frame number, so the last presented pixel tells which frame it came
    // from: 0xFF000006 is the sixth.
    drawn += RunOneFrame(0xFF000000u + frame);
  }
  EXPECT_EQ(drawn, 5);
  EXPECT_EQ(headless::ResetDeviceCount(), 0);
  EXPECT_EQ(headless::LastFrame()[0], 0xFF000006u);
  EXPECT_FALSE(GraphicsDevice.SkipNextRender);
}

TEST_F(DeviceTest, DeviceNeedingResetRecoversThroughTheHandlers) {
  struct Case {
    platform::CooperativeLevel level;
    // When false, recovery is expected to take two resets instead of one, and must still be
    // complete by the end of the eight frames.
    bool resetSucceeds;
    int resets;
  } cases[] = {
      {platform::CooperativeLevel::DeviceNotReset, true, 1},
      {platform::CooperativeLevel::DeviceNotReset, false, 2},
      {platform::CooperativeLevel::DeviceLost, true, 1},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Start());
    RunOneFrame(0xFF000001);
    headless::MakeDeviceLost(c.level, c.resetSucceeds, 2);
    for (int frame = 0; frame < 8; ++frame) RunOneFrame(0xFF0000A0 + frame);
    EXPECT_FALSE(headless::DeviceLossPending());
    EXPECT_EQ(headless::ResetDeviceCount(), c.resets);
    EXPECT_EQ(headless::LastFrame()[0], 0xFF0000A7u) << "drawing and presenting resumed";
    // The caches were emptied with the device's states: the next binding reaches the device.
    BindTexture(0, nullptr, 0);
    ShutdownGraphicsDevice();
    headless::ResetGraphics();
  }
}

TEST_F(DeviceTest, RenderTargetSurvivesAResetWithItsSizeAndSampling) {
  ASSERT_TRUE(Start());
  RegistryInit();  // the device's texture owner, which remakes the target after the reset
  const int id = TexCreateTarget("tgt", "1", 64, 32, 0);
  ASSERT_NE(id, 0);
  DeviceTexture* before = TexGet(id);
  ASSERT_NE(before, nullptr);
  // Copied by value, because the registry's record is filled again after the reset and the old
  // pointer could no longer show the earlier values.
  const DeviceTexture saved = *before;
  EXPECT_EQ(saved.renderTarget, 1);
  headless::MakeDeviceLost(platform::CooperativeLevel::DeviceNotReset);
  RunOneFrame(0);
  RunOneFrame(0);
  EXPECT_EQ(headless::ResetDeviceCount(), 1);
  // Looked up again by id, which stays valid across the reset; the earlier pointer is not relied
  // on.
  DeviceTexture* after = TexGet(id);
  ASSERT_NE(after, nullptr);
  ASSERT_NE(after->texture, nullptr);
  ASSERT_NE(after->surface, nullptr);
  EXPECT_EQ(after->width, 64);
  EXPECT_EQ(after->height, 32);
  EXPECT_EQ(after->samplingFlags, saved.samplingFlags);
  EXPECT_EQ(after->renderTarget, 1);
  // And it can be drawn into again.
  SetRenderTargets(id, 0, nullptr);
  EXPECT_EQ(CurrentTargetSurface(), after->surface);
  SetRenderTargets(0, 0, nullptr);
  EXPECT_EQ(CurrentTargetSurface(), GraphicsDevice.backBufferRecord);
}

TEST_F(DeviceTest, TextureWritesStayInsideTheTexture) {
  ASSERT_TRUE(Start());
  DeviceTexture tex{};
  ASSERT_TRUE(CreateManagedTexture(&tex, raster::kFormatA8R8G8B8, 4, 2));
  EXPECT_EQ(tex.width, 4);
  EXPECT_EQ(tex.bitsPerPixel, 32);
  EXPECT_EQ(tex.samplingFlags, 0);
  const uint32_t green = 0xFF00FF00;
  // Column 3 of row 1 is the last texel of a 4 x 2 texture, so the refused writes that follow are
  // tested right at the limit.
  EXPECT_TRUE(WriteTexturePixels(&tex, 3, 1, 1, 1, &green));
  EXPECT_FALSE(WriteTexturePixels(&tex, 4, 0, 1, 1, &green));
  // Starts inside, but 3 + 2 = 5 passes the width of 4: the write is refused as a whole, not
  // clipped.
  EXPECT_FALSE(WriteTexturePixels(&tex, 3, 1, 2, 1, &green));
  EXPECT_FALSE(WriteTexturePixels(&tex, -1, 0, 1, 1, &green));
  EXPECT_FALSE(WriteTexturePixels(&tex, 0, 0, 1, 1, nullptr));
  // Texels lie row by row, so row 1, column 3 is index 1 * 4 + 3 = 7, the last of eight.
  EXPECT_EQ(tex.texture->levels[0].argb[1 * 4 + 3], green);
  ReleaseDeviceTexture(&tex);
  EXPECT_EQ(tex.texture, nullptr);
  // A zero size gives an empty record and succeeds; a 16-bit format is written two bytes a texel.
  EXPECT_TRUE(CreateManagedTexture(&tex, raster::kFormatA8R8G8B8, 0, 5));
  EXPECT_EQ(tex.texture, nullptr);
  ASSERT_TRUE(CreateManagedTexture(&tex, raster::kFormatR5G6B5, 2, 1));
  EXPECT_EQ(tex.bitsPerPixel, 16);
  const uint16_t texels[2] = {0xF800, 0x001F};
  EXPECT_TRUE(WriteTexturePixels(&tex, 0, 0, 2, 1, texels));
  // Full five-bit red widens to 255, and alpha reads as 255 because the format stores none.
  EXPECT_EQ(tex.texture->levels[0].argb[0], 0xFFFF0000u);
  EXPECT_EQ(tex.texture->levels[0].argb[1], 0xFF0000FFu);
  ReleaseDeviceTexture(&tex);
}

// A 24-bit bottom-up bitmap file of the given pixels (0xRRGGBB), written here so the test needs no fixture.
static std::vector<uint8_t> Bitmap(int w, int h, const std::vector<uint32_t>& pixels) {
  // Bitmap rows are padded to a multiple of four bytes: 3 pixels take 9 bytes and a stride of 12,
  // 1 pixel takes 3 bytes and a stride of 4.
  const int stride = (3 * w + 3) / 4 * 4;
  // The pixels follow a 14-byte file header and a 40-byte information header. The zero fill
  // supplies the row padding and every header field not set below, among them the compression
  // field, where 0 means uncompressed.
  std::vector<uint8_t> f(54 + size_t(stride) * h, 0);
  // Writes the value lowest byte first, as the format wants, whatever the byte order of the
  // machine.
  auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i)); };
  f[0] = 'B';
  f[1] = 'M';
  put32(2, uint32_t(f.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(w));
  // A positive height marks the rows as stored from the bottom up, which the row flip below relies
  // on.
  put32(22, uint32_t(h));
  f[26] = 1;
  f[28] = 24;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = pixels[size_t(y) * w + x];
      // The top row goes last: for a 3 x 2 picture, row 0 starts at 54 + 1 * 12 = 66 and row 1 at
      // 54.
      uint8_t* out = &f[54 + size_t(h - 1 - y) * stride + 3 * x];
      // The file holds blue, green, red, so the low byte of 0xRRGGBB comes first.
      out[0] = uint8_t(p);
      out[1] = uint8_t(p >> 8);
      out[2] = uint8_t(p >> 16);
    }
  return f;
}

TEST_F(DeviceTest, PicturesBecomeTexturesOrFailWithAReason) {
  ASSERT_TRUE(Start());
  const std::vector<uint8_t> file = Bitmap(3, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x808080});
  DeviceTexture tex{};
  ASSERT_TRUE(CreateTextureFromMemory(&tex, file.data(), file.size(), true)) << LastTextureError();
  EXPECT_STREQ(LastTextureError(), "");
  // The texture is wider than the picture: it has 4 columns, while sourceWidth keeps the picture's
  // own 3.
  EXPECT_EQ(tex.width, 4);
  EXPECT_EQ(tex.height, 2);
  EXPECT_EQ(tex.sourceWidth, 3);
  EXPECT_EQ(tex.sourceHeight, 2);
  EXPECT_EQ(tex.samplingFlags, kSampleMipmaps);
  EXPECT_EQ(tex.renderTarget, 0);
  ReleaseDeviceTexture(&tex);
  // Forty bytes end inside the headers, before the first pixel at 54.
  const std::vector<uint8_t> truncated(file.begin(), file.begin() + 40);
  // A value planted so that the 0 found afterwards proves the failing call cleared the record.
  tex.width = 99;
  EXPECT_FALSE(CreateTextureFromMemory(&tex, truncated.data(), truncated.size(), false));
  EXPECT_EQ(tex.texture, nullptr);
  EXPECT_EQ(tex.width, 0) << "a failed creation leaves the record cleared";
  EXPECT_STRNE(LastTextureError(), "");
  EXPECT_FALSE(CreateTextureFromFile(&tex, "/nonexistent/picture.png", false));
  EXPECT_STRNE(LastTextureError(), "");
}

// What the decoder refuses reaches the caller in its own words, for a message box to show.
TEST_F(DeviceTest, RefusedPicturesSayWhyThroughTheLastTextureError) {
  ASSERT_TRUE(Start());
  // A PNG whose text chunk claims more bytes than the file holds.
  const std::vector<uint8_t> png = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                    0x44, 0x52, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x00,
                                    0x00, 0x69, 0x71, 0x18, 0xdb, 0x7f, 0xff, 0xff, 0xf0, 0x74, 0x45, 0x58, 0x74};
  // A bitmap header of 65535 x 65535 pixels.
  std::vector<uint8_t> bmp = Bitmap(1, 1, {0});
  // Sets the low two bytes of the width at 18 and the height at 22; the upper bytes stay 0, so
  // both read 0xFFFF = 65535. Their product, 4294836225, is far above the limit of 268435456
  // pixels.
  for (int at : {18, 22}) bmp[size_t(at)] = bmp[size_t(at) + 1] = 0xFF;
  // The PNG's chunk length bytes 7F FF FF F0 are read highest first, which gives the 2147483632 in
  // the expected message.
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {png, "PNG: chunk \"tEXt\" claims 2147483632 bytes"},
      {bmp, "BMP: picture of 65535 x 65535 pixels is larger than the limit of 268435456 pixels"},
  };
  for (const auto& [file, reason] : cases) {
    SCOPED_TRACE(reason);
    DeviceTexture tex{};
    EXPECT_FALSE(CreateTextureFromMemory(&tex, file.data(), file.size(), false));
    EXPECT_EQ(tex.texture, nullptr);
    // Searched for as a part of the message, so other words may stand around the decoder's reason.
    EXPECT_NE(std::string(LastTextureError()).find(reason), std::string::npos) << LastTextureError();
  }
}
