#include "app/shared/Presentation.h"
