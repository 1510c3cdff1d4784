// mkpack: writes a pack file from picture files and a region definition file.
//   mkpack [-k KEY] [-r regions.txt] -o out.bin picture...
// Pictures become "TEX " chunks in command-line order, named by their file name without folder;
// the regions become one "CROP" chunk after them. KEY is the four-character pack key text.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "resource/pack.h"
#include "resource/packwrite.h"

namespace {

// The bytes stay as read from disk: ReadRegions looks in them for the picture's size, and main
// hands the same bytes to PackAddTexture.
struct Picture {
  std::string fileName;  // without folder; the name stored in the pack
  std::string baseName;  // without extension; the texture's name in the registry
  std::vector<uint8_t> bytes;
};

// Replaces whatever the vector held. An empty file still counts as success and gives zero bytes;
// false means that the file could not be opened.
bool ReadAll(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Accepts both kinds of separator, so "art/icon.png" and "art\icon.png" both give "icon.png".
std::string WithoutFolder(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Usage() {
  std::fprintf(stderr,
               "usage: mkpack [-k KEY] [-r regions.txt] -o out.bin picture...\n"
               "  -k KEY   four-character pack key text (default \"%s\", the loader's \"PACKKEY\")\n"
               "  regions: one line per region, '#' starts a comment:\n"
               "    px NAME TEXTURE X Y WIDTH HEIGHT   pixels of the picture TEXTURE\n"
               "    uv NAME TEXTURE U V WIDTH HEIGHT   fractions of the texture\n",
               kPackKeyDefaultText);
}

// Reads the region file; pixel rectangles are turned into fractions of their picture's size.
bool ReadRegions(const std::string& path, const std::vector<Picture>& pictures,
                 std::vector<PackRegionDef>* regions) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "mkpack: cannot read %s\n", path.c_str());
    return false;
  }
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    size_t hash = line.find('#');
    // Cutting here lets a comment follow a region on the same line, and it also means that no name
    // can contain '#'.
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string kind;
    // Blank and comment-only lines end here, after they were counted, so line numbers in messages
    // match the file.
    if (!(words >> kind)) continue;
    PackRegionDef r;
    double a, b, c, d;
    if ((kind != "px" && kind != "uv") || !(words >> r.name >> r.texture >> a >> b >> c >> d)) {
      std::fprintf(stderr, "mkpack: %s:%d: expected px|uv NAME TEXTURE four numbers\n",
                   path.c_str(), lineNumber);
      return false;
    }
    if (kind == "px") {
      const Picture* picture = nullptr;
      // The loop does not stop at a match, so when several pictures fit the name the last one on
      // the command line decides the size.
      for (const Picture& p : pictures)
        if (p.baseName == r.texture || p.fileName == r.texture) picture = &p;
      int w = 0, h = 0;
      // Only px lines need their picture among the inputs; a uv line may name any texture. The
      // checks on w and h also keep the divisions below from dividing by zero.
      if (!picture || !PackPictureSize(picture->bytes.data(), picture->bytes.size(), &w, &h) ||
          w <= 0 || h <= 0) {
        std::fprintf(stderr, "mkpack: %s:%d: no picture size for %s\n", path.c_str(), lineNumber,
                     r.texture.c_str());
        return false;
      }
      // X and width scale by the picture's width, Y and height by its height. On a 256 x 256
      // sheet, "192 0 64 32" becomes 0.75, 0, 0.25, 0.125.
      a /= w;
      c /= w;
      b /= h;
      d /= h;
    }
    r.u = static_cast<float>(a);
    r.v = static_cast<float>(b);
    r.width = static_cast<float>(c);
    r.height = static_cast<float>(d);
    regions->push_back(r);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string keyText = kPackKeyDefaultText;
  std::string regionsPath, outPath;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option that comes last, with no value after it, fails this test and falls to the branch
    // below, which prints the usage and returns 2. A repeated option keeps its last value.
    if ((arg == "-k" || arg == "-r" || arg == "-o") && i + 1 < argc) {
      std::string value = argv[++i];
      (arg == "-k" ? keyText : arg == "-r" ? regionsPath : outPath) = value;
    } else if (arg == "-h" || arg == "--help" || arg[0] == '-') {
      Usage();
      // Asking for help is a success, while an unknown option is a usage error.
      return arg[0] == '-' && arg != "-h" && arg != "--help" ? 2 : 0;
    } else {
      inputs.push_back(arg);
    }
  }
  uint32_t key = 0;
  // A missing output path is tested first and skips the key check, so the key message appears only
  // when the key itself was refused.
  if (outPath.empty() || !PackKeyFromText(keyText.c_str(), &key)) {
    if (!outPath.empty()) std::fprintf(stderr, "mkpack: the key must be four characters\n");
    Usage();
    return 2;
  }

  std::vector<Picture> pictures;
  for (const std::string& path : inputs) {
    Picture p;
    p.fileName = WithoutFolder(path);
    // Cuts at the first dot, as mkicons does for the texture name it writes, so the two agree:
    // "icon.v2.png" gives "icon". A name without a dot is kept whole.
    p.baseName = p.fileName.substr(0, p.fileName.find('.'));
    if (!ReadAll(path, &p.bytes)) {
      std::fprintf(stderr, "mkpack: cannot read %s\n", path.c_str());
      return 1;
    }
    pictures.push_back(std::move(p));
  }
  std::vector<PackRegionDef> regions;
  // Must follow the loading loop, because px lines are resolved against the pictures' bytes.
  if (!regionsPath.empty() && !ReadRegions(regionsPath, pictures, &regions)) return 1;

  PackWriter writer;
  PackWriterInit(&writer, key);
  for (const Picture& p : pictures) PackAddTexture(&writer, p.fileName, p.bytes.data(), p.bytes.size());
  // With no regions the call is skipped, so the pack gets no region chunk.
  if (!regions.empty() && !PackAddCrop(&writer, regions)) {
    std::fprintf(stderr, "mkpack: a region name is empty or holds the key's character '%c'\n",
                 static_cast<char>(key & 0xFF));
    return 1;
  }
  if (!PackWriteFile(writer, outPath)) {
    std::fprintf(stderr, "mkpack: cannot write %s\n", outPath.c_str());
    return 1;
  }
  std::printf("mkpack: %s: %zu pictures, %zu regions, %zu bytes\n", outPath.c_str(),
              pictures.size(), regions.size(), writer.bytes.size());
  return 0;
}
