// Every text the program shows, in code page 932 once compiled. Each text is followed by
// its English meaning. "%s" takes the argument named in the comment.
#pragma once

// ---- Start-up and dialogs ----------------------------------------------------------------

// ---- Registry ----------------------------------------------------------------------------

// ---- Update archive ----------------------------------------------------------------------

// ---- Mode flows --------------------------------------------------------------------------
