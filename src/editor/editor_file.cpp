// The peephole file: reading and writing ".sav" documents. (To be filled.)
#include "editor/editor.h"

int32_t load_peephole_file(const char*) { return 0; }
bool save_peephole_file(const char*, std::string*) { return false; }
void command_load_data() {}
void command_save_data() {}
