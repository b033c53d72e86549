#pragma once

// The simulated terminal's commands, one installer per area of its interface. A handler
// runs under the simulator's lock, after the password and the method were checked, and
// answers from and changes the state it was installed with. Private to the simulator.

#include "SimForm.h"
#include "SimReply.h"

#include <QString>

#include <functional>
#include <map>

class SimOutbound;

namespace vlsim {

class SimState;

using Handler = std::function<Reply(const Form&)>;
using HandlerMap = std::map<QString, Handler>;

// Every command path answers; a path without a handler of its own just succeeds.
HandlerMap installHandlers(SimState& state, SimOutbound& outbound);

// Information, restart and reset, time, network, password, recognition settings, hardware,
// screen, callback addresses and firmware.
void addDeviceHandlers(HandlerMap& handlers, SimState& state, SimOutbound& outbound);
// Persons and their faces.
void addPersonHandlers(HandlerMap& handlers, SimState& state);
// Recognition records.
void addRecordHandlers(HandlerMap& handlers, SimState& state);
// Pictures (logo, screen image, photo comparison) and the peripherals: door, prompts,
// attendance, serial data, card reading.
void addPictureAndPeripheralHandlers(HandlerMap& handlers, SimState& state);

}  // namespace vlsim
