// Placeholder until the archive walk lands.
#include "archive/archive.h"

int ApplyUpdateArchive(const char *, const char *) { return 0; }
