#include "chipcore/core/IntBuffer.h"

namespace chipcore::core::detail {
ReleaseHook releaseHook = nullptr;
}
