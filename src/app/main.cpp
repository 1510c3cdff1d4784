// The desktop program: the command line, then the whole work in AppMain, linked here against the
// desktop backend, with the editor's scene table. A document named on the command line is resolved against the caller's folder
// before the program makes its own folder the current directory.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.h"
#include "editor/editor_scene.h"
#include "platform/platform.h"
#include "platform/translate.h"

namespace {

// The text `--version` prints; the exit status does not depend on it.
constexpr const char* kVersion = "1.00";

// The literals join into one string, so TR receives the whole help as a single text. `fputs` adds
// no newline of its own, so the last `\n` belongs to the text.
void PrintUsage() {
  std::fputs(TR(
      "Usage: tessalunde [FILE]\n"
      "Composes peephole pictures: a mask with holes over a base and an added picture.\n"
      "\n"
      "  FILE        a peephole document (.sav) to open instead of the sample, or a picture\n"
      "              (JPEG, PNG, BMP, TGA) to take as the base picture\n"
      "  --help      print this help and exit\n"
      "  --version   print the version and exit\n"
      "\n"
      "Keys and mouse:\n"
      "  arrow keys          move the canvas\n"
      "  + and -             zoom the canvas in and out\n"
      "  SHIFT + left drag   move the added picture\n"
      "  SHIFT + right drag  turn the added picture\n"
      "  SHIFT + wheel       scale the added picture\n"
      "  CTRL + left drag    choose the shown region of the added picture\n"
      "  left click          pick up a hole; while carrying, place it\n"
      "  wheel               scale the carried hole\n"
      "  DELETE              delete the carried hole\n"
      "  CTRL + Z            undo; CTRL + Y or CTRL + SHIFT + Z redo\n"
      "  F11                 the window on the whole screen, and back\n"
      "The icons at the left edge load and save documents, load the pictures, export the picture,\n"
      "switch the added picture and the mask, choose the mask colour, add, turn and clear holes,\n"
      "hide the menu (a click anywhere shows it again) and show the help.\n"),
      stdout);
}

}  // namespace

// Arguments are taken from left to right, and the first one that ends the program decides the
// status: 0 for help or version, 2 for a bad command line. Otherwise the status is AppMain's.
int main(int argc, char** argv) {
  std::string file;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Only the first `--` is swallowed. After it everything is a file name, so `-- --help` opens a
    // file called `--help`.
    if (options && std::strcmp(arg, "--") == 0) {
      options = false;
    } else if (options && std::strcmp(arg, "--help") == 0) {
      PrintUsage();
      return 0;
    } else if (options && std::strcmp(arg, "--version") == 0) {
      std::printf("Tessalunde %s\n", kVersion);
      return 0;
    } else if (options && arg[0] == '-' && arg[1] != '\0') {
      // A lone `-` does not come here, because its second character is the terminator; it is taken
      // as a file name.
      std::fprintf(stderr, TR("tessalunde: unknown option '%s' (see tessalunde --help)\n"), arg);
      return 2;
    } else if (!file.empty()) {
      std::fprintf(stderr, "%s", TR("tessalunde: only one file can be opened (see tessalunde --help)\n"));
      return 2;
    } else {
      file = arg;
    }
  }
  // AppMain returns only when the program is over, so the document has to be handed to the editor
  // first.
  if (!file.empty()) EditorSetStartupFile(platform::AbsolutePath(file));
  return AppMain(kEditorScenes);
}
