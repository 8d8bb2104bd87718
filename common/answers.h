// How the program's functions answer. The rule is written here once; a function's own
// comment says only which kind it is and anything particular to it.
//
// Operations do something (RegReadString, RegWriteString, ApplyUpdateArchive, the file
// actions, StartUp). They answer 1 when the work is done and 0 when they gave up. An
// operation that gives up has already told the user why, with a notice or with a retry
// dialog the user cancelled, so its caller shows nothing more and gives up in turn, at
// once. Nothing done before is undone on the way out. The one silent give-up is start-up's
// on a missing configuration entry: there is no caption yet to show anything with.
//
// Questions are named for what they ask (RegValueExists, IsGameInstalled, IsGameRunning,
// UpgradeGateRefuses, RunGateRefuses) and answer 1 for yes, 0 for no. A question shows no
// dialog, except the two version gates: a gate that refuses has shown the notice that says
// why, or the user cancelled the confirmation it asked for.
//
// Lookups answer what they found, or -1 for nothing: ParseVersion a value,
// FindFromRangeRow and FindToRangeRow a row. ParseInstalledVersion answers the form (2 or
// 3), or VERSION_MALFORMED (0).
//
// Three answers only where there are three outcomes: the archive's newer test answers 1
// (write the file), -1 (skip it) or 0 (gave up). The existence test of the file actions
// answers 1 for present and -1 for absent.
//
// The mode flows and WinMain answer 0 on every path: it is the process exit code.
#pragma once
