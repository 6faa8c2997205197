// Library load and unload. Loading constructs the objects with static
// storage in a fixed order; unloading sends the toolbox runtime its one
// shutdown notice and nothing else.
//
// Static objects, in load order:
//   1. default directory-locator manufacturer   (constant-initialised)
//   2. default file-locator manufacturer        (constant-initialised)
//   3. shared null drawing implementation       (arrives with graphics)
//   4. power-event broadcaster's callback list  (arrives with platform services)
//   5. ErrorStackObj's default heap allocator   (constant-initialised)
//   6. structured-exception translator holder   (arrives with exception reports)
//   7. process-wide program-stack walker        (arrives with stack walking)
//   8. thread-context registry                  (lives as long as the process)
// Constant initialisation happens before any dynamic initialiser runs, so
// the objects that exist are ready whatever order the linker gives the units.
#include "ovcore/platform/toolbox/Toolbox.h"

namespace {
__attribute__((destructor)) void OvCoreLibraryDetach() { ovcore::platform::toolbox::ShutdownNotice(); }
}  // namespace
