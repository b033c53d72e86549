#pragma once

#include <QString>

// Values that several parts of the program must agree on, named once.
namespace vldefaults {

// The interface password a terminal leaves the factory with.
inline QString terminalPassword() { return QStringLiteral("58061937"); }

// Connect and read timeout of one terminal request, in milliseconds.
inline constexpr int terminalTimeoutMs = 8000;

// Port of a terminal's HTTP interface.
inline constexpr quint16 terminalPort = 8090;

// Port of the workstation's own firmware and callback server.
inline constexpr quint16 callbackServerPort = 8091;

// Terminals a batch works on at the same time unless the user chooses otherwise.
inline constexpr int parallelTerminals = 8;

}  // namespace vldefaults
