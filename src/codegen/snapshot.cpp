#include "codegen/snapshot.h"
