// Linked into every test program of the ThreadSanitizer build only.
//
// Qt shares image scaling and conversion out on its global thread pool. Qt's own locks are
// invisible to ThreadSanitizer, so two pool threads touching Qt's pool data look like a race
// with no frame of ours in it. One pool thread keeps that work in Qt's hands and in one
// order; our own threads are untouched.
#include <QThreadPool>

namespace {

const bool oneQtPoolThread = [] {
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    return true;
}();

}  // namespace
