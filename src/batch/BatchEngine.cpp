/*
 * Workers share one atomic counter, so items are claimed in index order and each item by exactly
 * one worker, while a second counter tallies the items begun. With one worker the caller's thread
 * does the work itself.
 */
#include "BatchEngine.h"

#include "Platform.h"
#include "VlFaceDriver.h"

#include <algorithm>
#include <thread>
#include <vector>

int forEachTerminal(int count, const BatchLimits& limits, const BatchClientSetup& setup, const BatchItemWork& work,
                    const std::atomic<bool>* cancel)
{
    if (count <= 0)
        return 0;
    platform::ignoreBrokenPipe();
    std::atomic<int> next{0};
    std::atomic<int> begun{0};

    const auto worker = [&] {
        TVlFaceDriver client(limits.timeoutMs);
        if (setup)
            setup(client);
        for (;;) {
            // Checked before an index is claimed, so an index that is claimed is always worked.
            if (cancel && cancel->load())
                return;
            const int i = next++;
            if (i >= count)
                return;
            ++begun;
            work(client, i);
        }
    };

    // At least one worker and no more than there are items: jobs 0 with 5 items gives 1, and jobs
    // 8 with 3 items gives 3.
    const int workers = std::clamp(limits.jobs, 1, count);
    if (workers == 1) {
        worker();  // the sequential run needs no thread of its own
        // With a cancel this can be fewer than count.
        return begun;
    }
    std::vector<std::thread> threads;
    threads.reserve(size_t(workers));
    for (int w = 0; w < workers; ++w)
        threads.emplace_back(worker);
    for (std::thread& t : threads)
        t.join();
    return begun;
}
