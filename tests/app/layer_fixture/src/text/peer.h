// An include between peers of one layer.
#pragma once
#include "sprite/sprite.h"
