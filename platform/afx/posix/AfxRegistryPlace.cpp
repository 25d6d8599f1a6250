// Where this build's registry lives, for texts that must name it: on Linux,
// the files of a Wine prefix.
#include "platform/afx/Afx.h"

bool AfxRegistryInWinePrefix()
{
    return true;
}
