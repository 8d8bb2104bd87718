// Steps shared by the upgrade and run flows.
#pragma once

// Messages that both flows show.
#define TEXT_NOT_INSTALLED "%sはインストールされていません"
#define TEXT_NO_REGISTRY "レジストリー情報がありません"
#define TEXT_BAD_REGISTRY "レジストリー情報が異常です"
#define TEXT_NOT_INSTALLED_CORRECTLY                                                               \
    "%sが正常にインストールされていません（ディレクトリーは%sです）"

// 1 when the install-directory value named by string 7 exists and start-up has read it.
int IsGameInstalled();
// 1 when a top-level window of class string 6 or string 5 exists.
int IsGameRunning();
// 1 when an entry (file or directory) of that name exists in the install directory. A path
// longer than the file functions accept cannot name an existing entry and answers 0.
int ExistsInInstallDirectory(const char *name);
// 1 when string 5 followed by ".exe" exists in the install directory.
int GameExecutableExists();
// Reads the value named by string 8 into g_installedVersion and classifies it. Answers its
// form (2 or 3) with its value, or VERSION_MALFORMED after the notice that says why: the
// registry information is missing (the read failed) or abnormal (not a version string).
int ReadAndClassifyInstalledVersion(int *value);
// 1 when the program itself lies in the install directory (ASCII case ignored).
int IsRunningFromInstallDirectory();
