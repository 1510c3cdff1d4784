// Writes the seed corpus of every harness: small pictures of each format from the image tests'
// own writers, packs from the pack writer (and the shipped icon pack), configuration files and
// texture lists by hand. Usage: fuzz_seeds <corpus folder> <source folder>.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures.h"
#include "resource/pack.h"
#include "resource/packwrite.h"

namespace fs = std::filesystem;
using fixtures::Bytes;

namespace {

fs::path corpus;

void Put(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(corpus / target);
  std::ofstream(corpus / target / ("seed-" + name), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An input that once found a fault, kept so that the mended fault stays mended.
void PutFault(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(corpus / target);
  std::ofstream(corpus / target / ("fault-" + name), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void PutText(const std::string& target, const std::string& name, const std::string& text) {
  Put(target, name, Bytes(text.begin(), text.end()));
}

Bytes Blocks(int count, std::initializer_list<uint8_t> block) {
  Bytes b;
  for (int i = 0; i < count; ++i) b.insert(b.end(), block);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus folder> <source folder>\n");
    return 2;
  }
  corpus = argv[1];
  const fs::path source = argv[2];
  const fixtures::Picture p = fixtures::Pattern(12, 6, true);
  const fixtures::Picture flat = fixtures::Pattern(9, 5, false);

  Put("jpeg", "baseline", fixtures::WriteJpeg(p, 80));
  Put("jpeg", "progressive", fixtures::WriteJpeg(p, 80, true));
  Put("jpeg", "grey", fixtures::WriteJpegGrey(p));
  const uint8_t cmyk[4] = {10, 200, 30, 90};
  Put("jpeg", "cmyk", fixtures::WriteJpegCmyk(8, 8, cmyk));

  Put("png", "rgba", fixtures::WritePng(p, true));
  Put("png", "rgb", fixtures::WritePng(flat, false));
  Put("png", "interlaced", fixtures::WritePng(p, true, true));
  Put("png", "grey1", fixtures::WritePngGrey1(19, 7, false, 3));
  Put("png", "grey1-interlaced", fixtures::WritePngGrey1(19, 7, true, 3));

  // A text chunk claiming 0x7FFFFFF0 bytes made libpng reserve and clear 2 GiB.
  const uint8_t text_chunk[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                0x44, 0x52, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x00,
                                0x00, 0x69, 0x71, 0x18, 0xdb, 0x7f, 0xff, 0xff, 0xf0, 0x74, 0x45, 0x58, 0x74};
  PutFault("png", "text-chunk-length", Bytes(text_chunk, text_chunk + sizeof text_chunk));
  // An interlaced 16384 x 16384 picture of 33 KB was held whole: 1 GiB.
  PutFault("png", "interlaced-16384", fixtures::WritePngGrey1(16384, 16384, true, 0));
  // Run-length pictures were expanded whole at their claimed size.
  PutFault("bmp", "rle8-claims-65535", fixtures::ClaimingBmp(65535, 65535, 8, 1));
  PutFault("tga", "rle-claims-65535", fixtures::ClaimingTga(65535, 65535, 10));
  // A progressive file whose one refinement scan is repeated: each repeat went over the whole
  // picture again (minutes at 8192 x 8192); here at 16 x 16, past the work budget.
  PutFault("jpeg", "repeated-refinement", fixtures::RepeatLastJpegScan(fixtures::WriteJpegScans(16, 16, 1, {}), 1200));
  // Sound progressions one coefficient and bit at a time, within the budget at this size.
  {
    std::vector<fixtures::JpegScan> script = {{1, {0}, 0, 0, 0, 2}, {1, {0}, 0, 0, 2, 1}, {1, {0}, 0, 0, 1, 0}};
    for (int k = 1; k <= 63; k += 9) {
      script.push_back({1, {0}, k, k + 8, 0, 1});
      script.push_back({1, {0}, k, k + 8, 1, 0});
    }
    Put("jpeg", "progressive-bands", fixtures::WriteJpegScans(24, 16, 1, script));
  }
  Put("jpeg", "progressive-420", fixtures::WriteJpegScans(40, 24, 3, {}));
  // A file cut inside its scan with an end marker put back decoded with a grey tail.
  {
    const Bytes whole = fixtures::WriteJpeg(p, 80);
    const size_t data = fixtures::JpegScanStarts(whole).front();
    Bytes cut(whole.begin(), whole.begin() + long(data + (whole.size() - data) / 3));
    cut.insert(cut.end(), {0xFF, 0xD9});
    PutFault("jpeg", "cut-end-marker", cut);
  }
  // Run-length bitmaps whose runs overran their row or the picture, and a top-down one.
  PutFault("bmp", "rle8-run-past-row", fixtures::WriteBmpRle(8, 3, 2, {2, 1, 2, 3, 0, 0, 3, 4, 0, 1}));
  PutFault("bmp", "rle4-run-past-row", fixtures::WriteBmpRle(4, 3, 2, {3, 0x12, 0, 0, 0, 4, 0x12, 0x34, 0, 1}));
  PutFault("bmp", "rle8-delta-below", fixtures::WriteBmpRle(8, 3, 2, {3, 1, 0, 2, 0, 4, 3, 2, 0, 1}));
  PutFault("bmp", "rle8-top-down", fixtures::WriteBmpRle(8, 3, -2, {3, 1, 0, 0, 3, 2, 0, 1}));
  // A PNG whose end chunk's checksum is cut off.
  {
    const Bytes png = fixtures::WritePng(flat, false);
    PutFault("png", "iend-checksum-cut", Bytes(png.begin(), png.end() - 4));
  }

  Put("bmp", "24", fixtures::WriteBmp24(flat));
  Put("bmp", "32-alpha", fixtures::WriteBmp32Alpha(p, false));
  Put("bmp", "32-top-down", fixtures::WriteBmp32Alpha(p, true));
  Put("bmp", "8-palette", fixtures::WriteBmp8(fixtures::Pattern(6, 4, false), false));
  Put("bmp", "rle8", fixtures::WriteBmp8(fixtures::Pattern(6, 4, false), true));
  Put("bmp", "rle8-delta", fixtures::WriteBmpRle(8, 4, 3, {2, 1, 0, 2, 1, 1, 1, 2, 0, 0, 0, 3, 3, 4, 5, 0, 0, 1}));
  Put("bmp", "rle4", fixtures::WriteBmpRle(4, 5, 2, {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 2, 1, 0, 1, 0x60, 0, 1}));

  Put("tga", "32", fixtures::WriteTga32(p));
  for (int descriptor : {0x00, 0x10, 0x20, 0x30})
    Put("tga", "rle24-" + std::to_string(descriptor), fixtures::WriteTgaRle24Origin(flat, descriptor));

  Put("dds", "32", fixtures::WriteDds32(p));
  Put("dds", "dxt1", fixtures::WriteDdsBlocks("DXT1", 8, 4, Blocks(2, {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF})));
  Put("dds", "dxt3", fixtures::WriteDdsBlocks("DXT3", 4, 4, Blocks(1, {0x50, 0xFA, 0x50, 0xFA, 0x50, 0xFA, 0x50, 0xFA, 0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF})));
  Put("dds", "dxt5", fixtures::WriteDdsBlocks("DXT5", 4, 8, Blocks(2, {255, 0, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA, 0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF})));

  PutText("config", "window", "CLIENTW 800\nCLIENTH 600\n");
  PutText("config", "folders", "# data folders\nMDATAP .\\bin\\\nMDATAPJ .\\bin\\j\\\nTEXP .\\tex\\\nPACKKEY abcd\n");
  PutText("config", "odd", "CLIENTW -12a\n#CLIENTH\nCLIENTH 99999999999\x1a trailing\n");

  PutText("texlist", "groups",
          "# two groups\n-c icon\n-t a.bmp\n-r 0 0 1 1 first\n-s 4 4\n-r 2 2 2 2 second\n"
          "-c other\n-t b.bmp\n-t missing.png\n-r 0 0 2 2 whole\n");
  PutText("texlist", "sizes", "-c g\n-s 0 0\n-r 0 0 0 0 none\n-t a.bmp\n-r -1 -1 99999 3 far\n");

  uint32_t key = 0;
  PackKeyFromText(kPackKeyDefaultText, &key);
  const Bytes bmp = fixtures::WriteBmp24(fixtures::Pattern(4, 4, false));
  PackWriter w;
  PackWriterInit(&w, key);
  PackAddTexture(&w, "sheet", bmp.data(), bmp.size());
  PackAddCrop(&w, {{"left", "sheet", 0, 0, 0.5f, 1}, {"right", "sheet", 0.5f, 0, 0.5f, 1}});
  Put("pack", "texture-and-regions", w.bytes);
  PackWriter odd;
  PackWriterInit(&odd, key);
  const uint8_t nothing[4] = {};
  PackAddChunk(&odd, kTagModel, 1, nothing, sizeof nothing);
  PackAddCrop(&odd, {{"alone", "absent", 0, 0, 1, 1}});
  Put("pack", "model-and-region", odd.bytes);
  std::ifstream icons(source / "data/bin/icon.bin", std::ios::binary);
  Put("pack", "icon", Bytes{std::istreambuf_iterator<char>(icons), std::istreambuf_iterator<char>()});
  return 0;
}
