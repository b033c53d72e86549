#pragma once

#include <QString>

// True when `text` is not an acceptable dotted IPv4 address: four groups of digits, the first
// from 1 to 255 without a leading zero, the others from 0 to 255 without a leading zero
// unless they are all zeros ("0", "00" and "000" pass).
bool IsBadIpAddress(const QString& text);
