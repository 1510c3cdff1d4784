// Where the file dialogs start. The program's own folders (its folder, its sav folder) serve a copy the
// user built; installed, the user cannot write them, and a dialog starts in a folder of the user's:
// - pictures ("CG1  ", "CG2  "): the folder the last picture came from, else the user's pictures folder;
// - documents ("LOAD DATA", "SAVE DATA"): the open document's folder, else the last document folder,
//   else the user's documents folder;
// - exports ("SAVE AS CG FILE"): beside the open document, else the user's pictures folder;
// each a folder the user can write (pictures: one that exists), with the home folder last.
#pragma once

#include <string>

// Start folders, each ending in a slash (the program's own in a backslash).
std::string picture_start_folder();
std::string document_start_folder();
std::string export_start_folder();

// A picture chosen in a dialog; a document chosen in a dialog (which also becomes the open one); a
// document opened or saved any other way (at start, dropped, from the command line).
void note_picture_path(const std::string& path);
void note_chosen_document(const std::string& path);
void note_open_document(const std::string& path);
// Forgets every folder noted (a test's fresh start).
void forget_noted_folders();
