#pragma once

// What both start-up programs do once their window is on screen: report the resident memory
// and leave. Shared so that the window and the bare baseline end exactly the same way.

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace firstshown {

// VmRSS from /proc/self/status in kB, -1 where there is no such file.
inline long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Watches a shown top-level window's first expose; on the next turn of the event loop (the
// first paint has been flushed by then) prints "rss_kib N" and calls `leave`. Made right after
// show(), which creates the platform window; the expose itself arrives through the event loop.
class ExposeWatch : public QObject {
public:
    ExposeWatch(QWidget& widget, std::function<void()> leave) : m_leave(std::move(leave))
    {
        QWindow* window = widget.windowHandle();
        window->installEventFilter(this);
        if (window->isExposed())
            finish();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed())
            finish();
        return QObject::eventFilter(watched, event);
    }

private:
    void finish()
    {
        if (m_seen)
            return;
        m_seen = true;
        QTimer::singleShot(0, this, [this] {
            std::printf("rss_kib %ld\n", residentKiB());
            std::fflush(stdout);
            m_leave();
        });
    }

    std::function<void()> m_leave;
    bool m_seen = false;
};

}  // namespace firstshown
