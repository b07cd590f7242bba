// The process exit statuses, named once.
#pragma once

namespace core {

enum ExitStatus : int {
  kExitSuccess = 0,      // the listing ran to its end, or a screen was shown
  kExitCannotOpen = 1,   // the named file cannot be opened
  kExitFailure = 2,      // the listing ran to its end, but something on the way failed
  kExitDamaged = 3,      // the scan check found a damaged or incomplete image
  kExitInterrupted = 128,  // plus the signal number
  kExitReadAbort = 255,  // the scan's read failed
};

}  // namespace core
