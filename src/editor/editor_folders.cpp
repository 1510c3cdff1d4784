// The file dialogs' start folders (see editor_folders.h).
#include "editor/editor_folders.h"

#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "app/app.h"
#include "platform/file_access.h"
#include "platform/platform.h"

namespace {

std::string LastPictureFolderEver;  // the folder of the last picture chosen, kept across scenes
std::string LastDocumentFolder;     // the folder of the last document chosen in a dialog
std::string OpenDocumentFolder;     // the folder of the document opened or saved last

// The folder of a path, absolute, without "." or ".." steps, with its trailing slash.
std::string FolderOfPath(const std::string& path) {
  const std::string folder = platform::FolderOf(platform::AbsolutePath(platform::HostPath(path)));
  return folder.empty() ? folder : std::filesystem::path(folder).lexically_normal().string();
}

std::string WithSlash(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}


bool Exists(const std::string& folder) {
  std::error_code error;
  return !folder.empty() && std::filesystem::is_directory(folder, error);
}

// The first folder the user can write, else the home folder (else the current directory).
std::string FirstWritable(std::initializer_list<std::string> folders) {
  for (const std::string& folder : folders)
    if (!folder.empty() && platform::CanWriteFolder(folder)) return WithSlash(folder);
  const std::string home = platform::GetUserFolder(platform::UserFolder::Home);
  return WithSlash(home.empty() ? platform::GetCurrentDirectory() : home);
}

}  // namespace

std::string picture_start_folder() {
  const std::string current = WithSlash(platform::GetCurrentDirectory());
  if (platform::CanWriteFolder(current)) return current;
  if (Exists(LastPictureFolderEver)) return LastPictureFolderEver;  // pictures are only read
  return FirstWritable({platform::GetUserFolder(platform::UserFolder::Pictures)});
}

// The program's own folders keep the form they always had (the dialogs map the backslashes).
std::string document_start_folder() {
  const std::string own = GetStartupDirectory() + "\\sav\\";
  if (platform::CanWriteFolder(own)) return own;
  return FirstWritable({OpenDocumentFolder, LastDocumentFolder, platform::GetUserFolder(platform::UserFolder::Documents)});
}

std::string export_start_folder() {
  const std::string own = GetStartupDirectory() + "\\";
  if (platform::CanWriteFolder(own)) return own;
  return FirstWritable({OpenDocumentFolder, platform::GetUserFolder(platform::UserFolder::Pictures)});
}

void note_picture_path(const std::string& path) {
  const std::string folder = FolderOfPath(path);
  if (!folder.empty()) LastPictureFolderEver = folder;
}

void note_chosen_document(const std::string& path) {
  note_open_document(path);
  if (!OpenDocumentFolder.empty()) LastDocumentFolder = OpenDocumentFolder;
}

void note_open_document(const std::string& path) {
  const std::string folder = FolderOfPath(path);
  if (!folder.empty()) OpenDocumentFolder = folder;
}

void forget_noted_folders() {
  LastPictureFolderEver.clear();
  LastDocumentFolder.clear();
  OpenDocumentFolder.clear();
}
