/*
 * Raises a destructor's error, or only logs it while another exception unwinds.
 */
#include "ovcore/membuf/internal/MembufErrors.h"

#include <exception>

namespace ovcore::detail {

void RaiseFromDestructor(const XError& e) {
    if (std::uncaught_exceptions() == 0) +e;
    xraiseLog("[%x] xsuppressed ", e);
}

}  // namespace ovcore::detail
