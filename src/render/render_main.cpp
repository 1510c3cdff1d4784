// tessalunde-render: renders peephole documents to pictures without a window. It runs the real
// program on the headless backend and hands each document to the editor's export_document, the same
// set-up and tiles as "SAVE AS CG FILE" without its dialog, so the pictures are those the desktop
// program exports, byte for byte. Many documents run in separate processes, a given number at a time.
#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "platform/platform.h"
#include "app/sequencer.h"
#include "editor/editor.h"
#include "editor/editor_scene.h"
#include "platform/headless/backend.h"
#include "platform/translate.h"

namespace {

// A translated sentence with one number in it.
std::string StatusText(const char* format, int value) __attribute__((format(printf, 1, 0)));
std::string StatusText(const char* format, int value) {
  char text[256];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

constexpr int kMaxFrames = 2000000;  // a document of 65535 x 65535 on 640 x 480 needs about 56,000 tiles

void Usage(std::FILE* to) {
  std::fprintf(to,
               TR("Usage: tessalunde-render [--data DIR] DOC.sav OUT.bmp|OUT.png\n"
               "       tessalunde-render [--data DIR] [--png] [-j N] -o DIR DOC.sav...\n"
               "Renders peephole documents to pictures exactly as \"SAVE AS CG FILE\" exports them.\n"
               "  --data DIR  the program's data folder (bin/ with the hole patterns, KV01.CF);\n"
               "              default: the folder of this program\n"
               "  -o DIR      write DIR/NAME.bmp (or .png with --png) for each DOC/NAME.sav;\n"
               "              DIR is made if it does not exist\n"
               "  -j N        render N documents at a time, each in a process of its own\n"));
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] One document
// ---------------------------------------------------------------------------------------------
struct RenderJob {
  std::string document;  // absolute
  std::string picture;   // absolute path the export writes (a name ending in .png is written as PNG)
  bool progress = false;
  // Results.
  bool started = false;
  bool finished = false;
  std::string error;
};

RenderJob* CurrentJob = nullptr;

// Between two frames: the export is handed to the editor once it runs, and the frames go on until
// the editor says how it ended.
void FrameHook(int) {
  RenderJob& job = *CurrentJob;
  if (job.finished) return;
  if (SceneSequencer.state != kSeqRun) return;  // the editor has not started yet
  const ExportResult result = job.started ? export_result() : export_document(job.document, job.picture);
  job.started = true;
  if (result.status == ExportResult::Running) {
    if (job.progress && EditorState.export_tiles_x > 0)
      std::fprintf(stderr, TR("\r%s: tile %d of %d "), BaseName(job.document).c_str(), EditorState.export_tile,
                   EditorState.export_tiles_x * EditorState.export_tiles_y);
    return;
  }
  job.finished = true;
  if (result.status != ExportResult::Written)
    job.error = result.failure.title.empty() ? std::string(TR("the picture was not written"))
                                             : OneLine(result.failure.title + " " + result.failure.body);
  platform::PostQuitMessage(0);
}

// Renders one document; true when the picture was written. `reason` says why not.
bool RenderDocument(const std::string& dataDir, const std::string& document, const std::string& out,
                    bool progress, std::string* reason) {
  RenderJob job;
  job.document = document;
  job.picture = out;
  job.progress = progress;
  CurrentJob = &job;
  headless::Reset();
  headless::SetModulePath(dataDir + "/tessalunde");
  headless::SetFrameHook(FrameHook);
  headless::EndAfterFrames(kMaxFrames);
  EditorStartEmpty();  // the document comes through export_document, not as the one opened at start
  const int status = AppMain(kEditorScenes);
  headless::SetFrameHook(nullptr);
  CurrentJob = nullptr;
  if (progress) std::fprintf(stderr, "\r\033[K");

  bool ok = status == 0 && job.finished && job.error.empty();
  if (!ok) {
    *reason = !job.error.empty() ? job.error
              : status != 0      ? StatusText(TR("the program could not start (status %d)"), status)
                                 : std::string(TR("the export did not finish"));
  }
  return ok;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Many documents
// ---------------------------------------------------------------------------------------------
int RenderMany(const std::string& dataDir, const std::vector<std::string>& documents, const std::string& outDir,
               bool png, int jobs) {
  const bool terminal = isatty(2) != 0;
  const int total = static_cast<int>(documents.size());
  int next = 0, running = 0, done = 0, failed = 0;
  std::vector<std::pair<pid_t, int>> children;
  auto report = [&]() {
    if (terminal) std::fprintf(stderr, TR("\r%d of %d documents rendered "), done, total);
  };
  report();
  while (done < total) {
    while (running < jobs && next < total) {
      const int index = next++;
      std::fflush(stderr);
      const pid_t pid = fork();
      if (pid == 0) {
        const std::string& doc = documents[index];
        const std::string out = outDir + "/" + BaseName(doc) + (png ? ".png" : ".bmp");
        std::string reason;
        // A child's tile progress would mix with the others' on one line: only the count shows.
        if (!RenderDocument(dataDir, doc, out, false, &reason)) {
          if (terminal) std::fprintf(stderr, "\r\033[K");
          std::fprintf(stderr, "tessalunde-render: %s: %s\n", doc.c_str(), reason.c_str());
          std::fflush(stderr);
          _exit(1);
        }
        _exit(0);
      }
      if (pid < 0) {
        std::fprintf(stderr, TR("tessalunde-render: %s: cannot start a process: %s\n"), documents[index].c_str(),
                     std::strerror(errno));
        ++done;
        ++failed;
        continue;
      }
      children.emplace_back(pid, index);
      ++running;
    }
    if (running == 0) break;
    int status = 0;
    const pid_t pid = wait(&status);
    if (pid < 0) break;
    --running;
    ++done;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
      if (!WIFEXITED(status)) {
        for (const auto& child : children)
          if (child.first == pid)
            std::fprintf(stderr, TR("tessalunde-render: %s: the renderer ended by signal %d\n"),
                         documents[child.second].c_str(), WTERMSIG(status));
      }
    }
    report();
  }
  if (terminal) std::fprintf(stderr, "\r\033[K");
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dataDir, outDir;
  bool png = false;
  int jobs = 1;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* option) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, TR("tessalunde-render: %s needs a value (see --help)\n"), option);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--help") {
      Usage(stdout);
      return 0;
    } else if (arg == "--data") {
      dataDir = value("--data");
    } else if (arg == "-o") {
      outDir = value("-o");
    } else if (arg == "-j") {
      const char* text = value("-j");
      char* end = nullptr;
      const long n = std::strtol(text, &end, 10);
      if (!end || *end != '\0' || n < 1 || n > 256) {
        std::fprintf(stderr, TR("tessalunde-render: -j takes a number from 1 to 256, not '%s'\n"), text);
        return 2;
      }
      jobs = static_cast<int>(n);
    } else if (arg == "--png") {
      png = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, TR("tessalunde-render: unknown option '%s' (see --help)\n"), arg.c_str());
      return 2;
    } else {
      files.push_back(platform::AbsolutePath(arg));
    }
  }
  if (dataDir.empty()) {
    char self[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", self, PATH_MAX);
    dataDir = n > 0 ? FolderOf(std::string(self, static_cast<size_t>(n))) : std::string(".");
  }
  dataDir = platform::AbsolutePath(dataDir);

  if (outDir.empty()) {
    if (files.size() != 2) {
      Usage(stderr);
      return 2;
    }
    // Only the formats the renderer writes: any other name would get a bitmap under a name that says
    // something else.
    if (!EndsWith(files[1], ".bmp") && !EndsWith(files[1], ".png")) {
      std::fprintf(stderr, TR("tessalunde-render: %s: the picture's name must end in .bmp or .png\n"), files[1].c_str());
      return 2;
    }
    std::string reason;
    if (!RenderDocument(dataDir, files[0], files[1], isatty(2) != 0, &reason)) {
      std::fprintf(stderr, "tessalunde-render: %s: %s\n", files[0].c_str(), reason.c_str());
      return 1;
    }
    return 0;
  }
  if (files.empty()) {
    Usage(stderr);
    return 2;
  }
  outDir = platform::AbsolutePath(outDir);
  std::error_code error;
  std::filesystem::create_directories(outDir, error);
  if (error || !std::filesystem::is_directory(outDir)) {
    std::fprintf(stderr, TR("tessalunde-render: %s: cannot make the folder: %s\n"), outDir.c_str(),
                 error ? error.message().c_str() : TR("a file of that name is in the way"));
    return 1;
  }
  return RenderMany(dataDir, files, outDir, png, jobs);
}
