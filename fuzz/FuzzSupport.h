#pragma once

// Helpers shared by the harnesses.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

inline QString utf8(const uint8_t* data, size_t size) { return QString::fromUtf8(bytes(data, size)); }

// A property every input must keep was broken: report both sides and stop with a crash, so
// that libFuzzer keeps the input.
[[noreturn]] inline void broken(const char* what, const QString& expected, const QString& got)
{
    std::fprintf(stderr, "property broken: %s\n  expected: %s\n  got:      %s\n", what, qPrintable(expected), qPrintable(got));
    std::abort();
}

inline void expectEqual(const char* what, const QString& expected, const QString& got)
{
    if (expected != got)
        broken(what, expected, got);
}

}  // namespace fuzz
