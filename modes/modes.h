// The two mode flows, which start-up hands over to, and their version gates.
#pragma once

// The upgrade mode (mode 0) and the run mode (mode 1). Each answers 0 on every path.
int DoUpgradeMode();
int DoRunMode();

// The version gates: 1 when the flow must stop (the gate has shown the notice that says
// why, or the user cancelled the upgrade's confirmation), 0 when it may go on.
int UpgradeGateRefuses();
int RunGateRefuses();
