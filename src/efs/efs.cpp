#include "efs/efs.h"
