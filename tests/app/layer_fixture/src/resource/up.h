// An include that points up: the registry may not know the application.
#pragma once
#include "app/app.h"
#include "platform/platform.h"
