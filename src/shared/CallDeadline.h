#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Calls `expire` (typically: stop an HTTP client) when the scope it guards has run longer
// than allowed. HTTP libraries time out each read, not a whole exchange: a peer that trickles
// its answer a byte at a time would otherwise hold the caller for ever.
class CallDeadline {
public:
    CallDeadline(std::chrono::milliseconds allowed, std::function<void()> expire)
        : m_watch([this, allowed, expire = std::move(expire)] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, allowed, [this] { return m_finished; }))
                  expire();
          })
    {
    }
    ~CallDeadline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_watch.join();
    }
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_watch;  // last: starts after the members it uses
};
