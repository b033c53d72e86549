#include "SimHandlers.h"

#include "CommandTable.h"

namespace vlsim {

HandlerMap installHandlers(SimState& state, SimOutbound& outbound)
{
    HandlerMap handlers;
    // Every command of the table answers; the ones below do what the terminal would.
    for (const TVlCommandRow& row : commandTable())
        handlers[row.path] = [](const Form&) { return Reply::ok(); };
    addDeviceHandlers(handlers, state, outbound);
    addPictureAndPeripheralHandlers(handlers, state);
    addPersonHandlers(handlers, state);
    addRecordHandlers(handlers, state);
    return handlers;
}

}  // namespace vlsim
