#pragma once

// Running one piece of work on many terminals with a bound on how many at once. Each worker
// thread owns one terminal client for its whole life (a client is never shared between
// threads); the caller decides what a worker's client looks like and what is done per item.

#include <atomic>
#include <functional>

class TVlFaceDriver;

struct BatchLimits {
    int timeoutMs = 0;  // the clients' connect and read timeout
    int jobs = 1;       // workers at most; 1 gives the sequential run, in item order
};

// Sets up a worker's fresh client once (log procedure, records); called on the worker thread.
using BatchClientSetup = std::function<void(TVlFaceDriver& client)>;
// The work for item `index`; called on a worker thread with that worker's client.
using BatchItemWork = std::function<void(TVlFaceDriver& client, int index)>;

// Runs work(client, i) for i = 0 .. count - 1, items handed out in order to at most
// limits.jobs workers. Once *cancel is set no further item is begun; items in flight end by
// their own timeout. Returns when every begun item has ended, with the number begun.
int forEachTerminal(int count, const BatchLimits& limits, const BatchClientSetup& setup, const BatchItemWork& work,
                    const std::atomic<bool>* cancel = nullptr);
