// The application knows what lies below it.
#pragma once
#include "resource/up.h"
