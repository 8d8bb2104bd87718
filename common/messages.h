// Every text the program shows, one place for all: code page 932 once compiled, each with
// its English meaning in the comment above it and, for a text with "%s", the arguments it
// takes in order. A text without "%s" is shown as it stands.
#pragma once

// ---- Start-up and dialogs ----------------------------------------------------------------

// GetModuleFilename cannot be executed. Shown before the configuration is loaded, with the
// system's default caption.
#define TEXT_MODULE_PATH_FAILED "GetModuleFilenameが実行できません"

// ---- Registry ----------------------------------------------------------------------------

// RegOpenKeyEx cannot be done.
#define TEXT_REG_OPEN_FAILED "RegOpenKeyExができません"
// RegQueryValueEx cannot be done.
#define TEXT_REG_QUERY_FAILED "RegQueryValueExができません"
// RegCreateKeyEx cannot be done.
#define TEXT_REG_CREATE_FAILED "RegCreateKeyExができません"
// RegSetValueEx cannot be done.
#define TEXT_REG_SET_FAILED "RegSetValueExができません"

// ---- Update archive ----------------------------------------------------------------------
// The archive cannot be opened, positioned or read. %s: the archive path.
#define TEXT_ARCHIVE_CANNOT_READ "%s が読み込みできません。" // %s cannot be read.
// The archive's trailer or one of its records is unsound. %s: the archive path.
#define TEXT_ARCHIVE_ABNORMAL "%s が異常です。" // %s is abnormal.
// A destination cannot be created, written (stored or decoded bytes), timed or given its
// attributes, or an existing file cannot be opened to read its time. %s: the destination path.
#define TEXT_FILE_CANNOT_WRITE "%s が書き込みできません。" // %s cannot be written.
// A destination cannot be cleared of its attributes or deleted. %s: the destination path.
#define TEXT_FILE_CANNOT_DELETE "%s が削除できません。" // %s cannot be deleted.
// A payload chunk cannot be read from the archive. Names no file.
#define TEXT_PAYLOAD_CANNOT_READ "file が読み込めません" // file cannot be read

// ---- Mode flows --------------------------------------------------------------------------

// Both modes.

// The product is not installed. %s: product.
#define TEXT_NOT_INSTALLED "%sはインストールされていません"
// The registry information is missing.
#define TEXT_NO_REGISTRY "レジストリー情報がありません"
// The registry information is abnormal.
#define TEXT_BAD_REGISTRY "レジストリー情報が異常です"
// The product is not installed correctly (the directory is given).
// %s: product, install directory.
#define TEXT_NOT_INSTALLED_CORRECTLY                                                               \
    "%sが正常にインストールされていません（ディレクトリーは%sです）"

// Another copy of the update program holds this installation's lock. %s: product.
#define TEXT_ALREADY_RUNNING "%sのバージョンアッププログラムはすでに実行中です。"

// Upgrade mode. Its texts speak of "this version-up program" in fixed words.

// The product is running; do the version-up after it has been closed. %s: product.
#define TEXT_UPGRADE_RUNNING "%sが起動中です。終了した後にバージョンアップを行ってください"
// The product will be upgraded from the current version to the target version.
// %s: product, installed version, target version.
#define TEXT_UPGRADE_CONFIRM_VERSION "%sを%sから%sにバージョンアップします。"
// The product has already been upgraded (the current version is given).
// %s: product, installed version.
#define TEXT_ALREADY_UPGRADED "%sはすでにバージョンアップ済みです（現在のバージョン%sです）"
// The product cannot be upgraded by this program (the current version is given).
// %s: product, installed version.
#define TEXT_CANNOT_UPGRADE                                                                        \
    "%sはこのプログラムではバージョンアップ出来ません（現在のバージョン%sです）"
// The product installed in the directory will be upgraded.
// %s: install directory, product.
#define TEXT_UPGRADE_CONFIRM_DIRECTORY "%sにインストールされている%sをバージョンアップします"
// This version-up program itself lies in the product's game directory. %s: product.
#define TEXT_UPGRADE_SELF_INSIDE                                                                   \
    "このバージョンアッププログラム自身が%sのゲームのディレクトリーに入っています。"
// Moving this version-up program elsewhere and keeping it is recommended.
#define TEXT_UPGRADE_MOVE_ADVICE                                                                   \
    "このバージョンアッププログラムを移動して保存することをおすすめします"
// For reference, this version-up program is the given path. %s: self path.
#define TEXT_UPGRADE_SELF_PATH "なお、このバージョンアッププログラムは%sです"
// The version-up of the product is complete; it went from the old version to the new one.
// %s: product, installed version, target version.
#define TEXT_UPGRADE_DONE "%sのバージョンアップを完了しました。%sから%sにバージョンアップしました。"

// Run mode. Its texts name the program by its title (configuration string 4).

// The product is running; start the program after the product has been closed.
// %s: product, title.
#define TEXT_RUN_RUNNING "%sが起動中です。終了した後に%sを起動してください"
// The required file is missing; the program's execution is stopped (the directory is
// given). %s: required file as configured, title, install directory.
#define TEXT_REQUIRED_MISSING "%sがありません。%sの実行を中止します（ディレクトリーは%sです）"
// The program has already been executed. %s: title.
#define TEXT_ALREADY_RUN "すでに%sを実行済みです"
// The program cannot be run with this version of the product (the current version is
// given). %s: product, title, installed version.
#define TEXT_WRONG_VERSION "このバージョンの%sでは%sを実行できません（現在のバージョン%sです）"
// The program cannot be run with this product (the current version is given).
// %s: product, title, installed version.
#define TEXT_WRONG_PRODUCT "この%sでは%sを実行できません（現在のバージョン%sです）"
// The product is installed in the directory; the program will now be executed.
// %s: install directory, product, title.
#define TEXT_RUN_CONFIRM "%sに%sがインストールされています。%sを実行します"
// The program itself lies in the product's game directory. %s: title, product.
#define TEXT_RUN_SELF_INSIDE "%s自身が%sのゲームのディレクトリーに入っています。"
// Moving the program elsewhere and keeping it is recommended. %s: title.
#define TEXT_RUN_MOVE_ADVICE "%sを移動して保存することをおすすめします"
// For reference, the program's file name is the given path. %s: title, self path.
#define TEXT_RUN_SELF_PATH "なお、%sのプログラム名は%sです"
// The execution of the program is complete. %s: title.
#define TEXT_RUN_DONE "%sの実行が完了しました。"
