#include "core/vars.h"
