#pragma once

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <list>
#include <memory>
#include <thread>
#include <utility>

// Calls that may block (a database login, a query) made off the user-interface thread. The
// result is handed to `done` on the receiver's thread. Make it the receiver's last member: its
// destructor waits for calls still running, so the receiver outlives every call.
class TOffUiThread {
public:
    TOffUiThread() = default;
    TOffUiThread(const TOffUiThread&) = delete;
    TOffUiThread& operator=(const TOffUiThread&) = delete;
    ~TOffUiThread()
    {
        for (Call& c : m_calls)
            c.thread.join();
    }

    template <class Work, class Done>
    void run(QObject* receiver, Work work, Done done)
    {
        reap();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([receiver, ended, work = std::move(work), done = std::move(done)]() mutable {
            auto result = work();
            QMetaObject::invokeMethod(
                receiver, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
                Qt::QueuedConnection);
            ended->store(true);
        });
        m_calls.push_back(Call{std::move(thread), std::move(ended)});
    }

    // Calls not yet ended.
    int running() const
    {
        int n = 0;
        for (const Call& c : m_calls)
            n += c.ended->load() ? 0 : 1;
        return n;
    }

private:
    struct Call {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    void reap()
    {
        for (auto it = m_calls.begin(); it != m_calls.end();) {
            if (it->ended->load()) {
                it->thread.join();
                it = m_calls.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::list<Call> m_calls;
};
