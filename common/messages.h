// Every text the program shows, in code page 932 once compiled. Each text is followed by
// its English meaning. "%s" takes the argument named in the comment.
#pragma once

// ---- Start-up and dialogs ----------------------------------------------------------------

// ---- Registry ----------------------------------------------------------------------------

// ---- Update archive ----------------------------------------------------------------------
// The archive cannot be opened, positioned or read. %s: the archive path.
#define TEXT_ARCHIVE_CANNOT_READ "%s が読み込みできません。" // %s cannot be read.
// The archive's trailer or one of its records is unsound. %s: the archive path.
#define TEXT_ARCHIVE_ABNORMAL "%s が異常です。" // %s is abnormal.
// A destination cannot be created, written, timed or given its attributes, or an existing
// file cannot be opened to read its time. %s: the destination path.
#define TEXT_FILE_CANNOT_WRITE "%s が書き込みできません。" // %s cannot be written.
// A destination cannot be cleared of its attributes or deleted. %s: the destination path.
#define TEXT_FILE_CANNOT_DELETE "%s が削除できません。" // %s cannot be deleted.
// A payload chunk cannot be read from the archive. Names no file.
#define TEXT_PAYLOAD_CANNOT_READ "file が読み込めません" // file cannot be read
// A block of decoded bytes cannot be written. Names no file.
#define TEXT_PAYLOAD_CANNOT_WRITE "file が書き込めません" // file cannot be written

// ---- Mode flows --------------------------------------------------------------------------
