#pragma once

#include <QString>

// The terminal an address names, as "host:port" with the host in lower case and the
// terminal's port filled in; empty when the value is not an IPv4 address or host name with
// an optional port from 1 to 65535. The terminal client takes no IPv6 address.
// Two spellings of one terminal ("Term-1:8090", "term-1") have the same key.
QString terminalKey(const QString& address);
