// JPEG files that cost more than their picture shows: scans that go over the whole picture again and
// again are held to a budget of decoding work, the coefficients a file of several scans needs are
// counted from its header before anything is allocated, and a file cut short stays refused when an
// end marker is put back after the cut.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "fixtures.h"
#include "platform/image/image.h"
#include "platform/translate.h"

using fixtures::Bytes;
using fixtures::Decoded;
using fixtures::DecodeBytes;
using fixtures::PeakGrowthKb;
using fixtures::JpegScan;

namespace {


// The scan the refusal names, or 0.
int RefusedAtScan(const std::string& error) {
  const size_t at = error.find("scan ");
  return at == std::string::npos ? 0 : std::atoi(error.c_str() + at + 5);
}

// Successive approximation one bit at a time from bit 10 of every coefficient, over the whole
// band (`narrow` false) or one coefficient at a time: sound progressions libjpeg writes, the
// first the most work any progression of whole bands takes, the second hundreds of scans.
std::vector<JpegScan> BitByBit(bool narrow) {
  std::vector<JpegScan> script = {{1, {0}, 0, 0, 0, 10}};
  for (int al = 9; al >= 0; --al) script.push_back({1, {0}, 0, 0, al + 1, al});
  for (int k = 1; k <= (narrow ? 63 : 1); ++k) {
    const int se = narrow ? k : 63;
    script.push_back({1, {0}, k, se, 0, 10});
    for (int al = 9; al >= 0; --al) script.push_back({1, {0}, k, se, al + 1, al});
  }
  return script;
}

}  // namespace

// Files as libjpeg and cjpeg -progressive write them, and the heaviest sound progression of
// whole bands, decode; libjpeg's own grey script leaves room for nine more passes of refinement
// over the whole picture, the tenth is refused.
TEST(ImageJpeg, RealProgressiveFilesFitTheWorkBudget) {
  const Bytes grey = fixtures::WriteJpegScans(2048, 2048, 1, {});
  const std::vector<std::pair<const char*, Bytes>> files = {
      {"grey, libjpeg's script", grey},
      {"colour 4:2:0, libjpeg's script", fixtures::WriteJpegScans(1536, 1024, 3, {})},
      {"colour 4:4:4, libjpeg's script", fixtures::WriteJpeg(fixtures::Pattern(640, 480, false), 90, true)},
      {"cmyk, libjpeg's script", fixtures::WriteJpegScans(512, 512, 4, {})},
      {"grey, every bit of every coefficient in turn", fixtures::WriteJpegScans(512, 512, 1, BitByBit(false))},
      {"grey + 9 refinements", fixtures::RepeatLastJpegScan(grey, 9)},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    Decoded d;
    DecodeBytes(bytes, &d);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.texture.info.kind, image::FileKind::kJpeg);
  }
  Decoded over;
  DecodeBytes(fixtures::RepeatLastJpegScan(grey, 10), &over);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(RefusedAtScan(over.error), 6 + 10) << over.error;
}

// Crafted files: a refinement scan repeated hundreds of times (each one goes over every block),
// or a sound progression split into one scan per coefficient and bit. Each is refused at the scan
// that would take it past the budget, before that scan's data is decoded, whatever the picture's
// size; one within the budget gives the same picture as the plain file.
TEST(ImageJpeg, ScansBeyondTheWorkBudgetAreRefusedAtTheScanThatCrossesIt) {
  struct Case {
    const char* name;
    Bytes file;
    int last_scan_within;  // the refusal comes at the scan after this one, or sooner
  };
  const Bytes grey = fixtures::WriteJpegScans(1024, 1024, 1, {});
  const std::vector<Case> cases = {
      {"grey 1024, 500 refinements", fixtures::RepeatLastJpegScan(grey, 500), 6 + 9},
      {"grey 16 x 16, 5000 refinements", fixtures::RepeatLastJpegScan(fixtures::WriteJpegScans(16, 16, 1, {}), 5000), 1150},
      {"colour 4:2:0, 500 refinements", fixtures::RepeatLastJpegScan(fixtures::WriteJpegScans(768, 512, 3, {}), 500), 40},
      {"grey 1024, one scan per coefficient and bit", fixtures::WriteJpegScans(1024, 1024, 1, BitByBit(true)), 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d;
    DecodeBytes(c.file, &d);
    EXPECT_FALSE(d.ok);
    EXPECT_NE(d.error.find("JPEG: scan "), std::string::npos) << d.error;
    EXPECT_NE(d.error.find("passes over the picture"), std::string::npos) << d.error;
    const int scan = RefusedAtScan(d.error);
    EXPECT_GT(scan, 1) << d.error;
    EXPECT_LE(scan, c.last_scan_within + 1) << d.error;
  }
  Decoded plain, within;
  DecodeBytes(grey, &plain);
  DecodeBytes(fixtures::RepeatLastJpegScan(grey, 5), &within);
  ASSERT_TRUE(plain.ok) << plain.error;
  ASSERT_TRUE(within.ok) << within.error;
  EXPECT_EQ(std::memcmp(plain.texture.pixels, within.texture.pixels, size_t(1024) * 1024 * 4), 0);
}

// A progressive decode holds the coefficients of the whole picture (two bytes a sample) beside
// the texture; no more than those and the work area. A file whose coefficients would take the
// decode past what a picture at the pixel limit needs is refused, naming the figures, before
// anything is allocated.
TEST(ImageJpeg, ProgressiveDecodeTakesTheTextureItsCoefficientsAndTheWorkArea) {
  constexpr int kSide = 4096;
  const Bytes file = fixtures::WriteJpegScans(kSide, kSide, 1, {});
  Decoded d;
  const long growth = PeakGrowthKb([&] { DecodeBytes(file, &d); });
  ASSERT_TRUE(d.ok) << d.error;
  const long texture_kb = long(kSide) * kSide * 4 / 1024;
  const long coefficients_kb = long(kSide / 8) * (kSide / 8) * 128 / 1024;
  if (growth >= 0) {
    EXPECT_LE(growth, texture_kb + coefficients_kb + 64 * 1024) << "KiB above the start";
  }

  // 16384 x 16384 CMYK: four channels of 512 MiB of coefficients each. Comments pad the file past
  // the size its claimed picture needs.
  Bytes cmyk = fixtures::WriteJpegScans(16, 16, 4, {});
  for (size_t i = 2; i + 8 < cmyk.size(); ++i)
    if (cmyk[i] == 0xFF && cmyk[i + 1] == 0xC2) {
      cmyk[i + 5] = cmyk[i + 7] = 0x40;
      cmyk[i + 6] = cmyk[i + 8] = 0x00;
      break;
    }
  for (int i = 0; i < 5; ++i) cmyk = fixtures::PadJpegWithComment(cmyk, 60000);
  int asked = 0;
  const image::PixelSink sink{[](void* user, int, int, size_t*) -> uint32_t* {
                                ++*static_cast<int*>(user);
                                return nullptr;
                              },
                              &asked};
  image::DecodeError error{};
  bool ok = true;
  const long refused_growth = PeakGrowthKb(
      [&] { ok = image::DecodeTextureInto(cmyk.data(), cmyk.size(), sink, nullptr, &error); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(asked, 0);
  const std::string text = error.text;
  EXPECT_NE(text.find("16384 x 16384"), std::string::npos) << text;
  EXPECT_NE(text.find("2048 MiB of coefficients"), std::string::npos) << text;
  if (refused_growth >= 0) {
    EXPECT_LT(refused_growth, 16 * 1024) << "KiB above the start";
  }
}

// Cut inside the scan data: refused as truncated with or without an end marker put back after
// the cut (libjpeg would fill the rest in grey), and a header claiming a large picture with
// comments for bulk and a few bytes of data is no different.
TEST(ImageJpeg, FileCutShortIsTruncatedWithOrWithoutAnEndMarker) {
  const fixtures::Picture picture = fixtures::Pattern(256, 192, false);
  std::vector<std::pair<std::string, Bytes>> files;
  for (bool progressive : {false, true}) {
    const Bytes whole = fixtures::WriteJpeg(picture, 90, progressive);
    const size_t data = fixtures::JpegScanStarts(whole).front();
    const size_t cut = data + (whole.size() - data) / 3;
    Bytes plain(whole.begin(), whole.begin() + long(cut));
    Bytes marked = plain;
    marked.insert(marked.end(), {0xFF, 0xD9});
    const std::string kind = progressive ? "progressive" : "baseline";
    files.emplace_back(kind + " cut", plain);
    files.emplace_back(kind + " cut, end marker after", marked);
  }
  // 16384 x 16384 grey: 300 KB of comments, the scan header and 16 bytes of its data.
  Bytes claim = fixtures::WriteJpegGrey(fixtures::Pattern(64, 64, false));
  for (size_t i = 2; i + 8 < claim.size(); ++i)
    if (claim[i] == 0xFF && claim[i + 1] == 0xC0) {
      claim[i + 5] = claim[i + 7] = 0x40;
      claim[i + 6] = claim[i + 8] = 0x00;
      break;
    }
  for (int i = 0; i < 5; ++i) claim = fixtures::PadJpegWithComment(claim, 60000);
  const size_t sos = fixtures::JpegScanStarts(claim).front();
  Bytes padded(claim.begin(), claim.begin() + long(sos + 2 + (claim[sos + 2] << 8 | claim[sos + 3]) + 16));
  padded.insert(padded.end(), {0xFF, 0xD9});
  files.emplace_back("16384 x 16384 of comments and 16 bytes of data", padded);
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    Decoded d;
    DecodeBytes(bytes, &d);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, "JPEG: file is truncated");
  }
}

// The reason is written in English and shown in Japanese under a Japanese locale (this program runs
// under C.UTF-8).
TEST(ImageJpeg, TheReasonSpeaksTheLanguageOfTheLocale) {
  const Bytes whole = fixtures::WriteJpegGrey(fixtures::Pattern(64, 64, false));
  const Bytes cut(whole.begin(), whole.begin() + long(whole.size() / 2));
  const std::pair<const char*, const char*> cases[] = {{"ja_JP.UTF-8", "JPEG: ファイルが途中で終わっています"},
                                                       {"C.UTF-8", "JPEG: file is truncated"}};
  for (const auto& [locale, reason] : cases) {
    SCOPED_TRACE(locale);
    platform::SelectLanguage(locale);
    Decoded d;
    DecodeBytes(cut, &d);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, reason);
  }
  platform::SelectLanguage(nullptr);
}

// What cameras and editors leave in real files is taken as libjpeg takes it: here bytes that
// belong to no segment before a marker. The picture is the same as the clean file's.
TEST(ImageJpeg, ExtraneousBytesBeforeAMarkerAreAccepted) {
  const fixtures::Picture picture = fixtures::Pattern(64, 32, false);
  const Bytes clean = fixtures::WriteJpeg(picture, 90);
  const size_t sos = fixtures::JpegScanStarts(clean).front();
  Bytes stray(clean.begin(), clean.begin() + long(sos));
  stray.insert(stray.end(), {0x00, 0x13, 0x37});
  stray.insert(stray.end(), clean.begin() + long(sos), clean.end());
  Decoded a, b;
  DecodeBytes(clean, &a);
  DecodeBytes(stray, &b);
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(std::memcmp(a.texture.pixels, b.texture.pixels, size_t(64) * 32 * 4), 0);
}
