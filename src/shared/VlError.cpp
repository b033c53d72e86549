/*
 * Prefers the program's own kind, then recognises allocation failure, and otherwise falls back to
 * "Exception".
 */
#include "VlError.h"

#include <new>

QString errorKind(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const EVlError*>(&error))
        return own->kind();
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return QStringLiteral("EOutOfMemory");
    return QStringLiteral("Exception");
}
