// The desktop program: the whole work is in AppMain, linked here against the desktop backend.
#include "app/app.h"

int main() { return AppMain(); }
