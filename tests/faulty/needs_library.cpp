// A sound block but for a library it needs that is neither the system's
// nor a runtime's (faulty_dependency): its start-up code runs at load.
#define FAULTY_SIM_START
#include "faulty_block.h"

extern "C" {
#if defined(_WIN32)
__declspec(dllimport)
#endif
    void dependency_started();

FAULTY_EXPORT void REGISTER_CALL SimStart() { dependency_started(); }
}
