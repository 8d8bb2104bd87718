// Placeholder until the mode flows land: both modes end at once.
#include "modes/modes.h"

int DoUpgradeMode() { return 0; }
int DoRunMode() { return 0; }
