// The shipped test seams, started and stopped together.
#include "platform/afx/posix/TestSeams.h"

namespace afx_posix {

void StartTestSeams()
{
    StartStateFileForTesting();
}

void StopTestSeams()
{
    StopStateFileForTesting();
}

} // namespace afx_posix
