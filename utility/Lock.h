// CLock: holds the named mutex of its name from construction to destruction.
// Locks of one name exclude each other across threads and processes; a
// thread may take a further lock of a name it holds. A name without text
// gives a mutex of the lock's own, which excludes nobody.
#pragma once

#include "utility/Characters.h"
#include "utility/Handle.h"

namespace DravoPlatform {
namespace Utility {

class CLock : public CHandle {
public:
    // Returns once the mutex is held (also when its last owner died holding
    // it), or at once, holding nothing, when no mutex could be had. Must be
    // destroyed on the thread that made it.
    explicit CLock(CCharacters name);
    ~CLock() override;
};

} // namespace Utility
} // namespace DravoPlatform
