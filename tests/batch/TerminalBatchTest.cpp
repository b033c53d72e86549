// runOnTerminals against simulated terminals on loopback: the order results are handed on,
// the bound on workers, cancelling, and failures of the caller's own code.
#include "TerminalBatch.h"
#include "TerminalSim.h"
#include "TestSupport.h"
#include "VlFaceDriver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Shared state of a test's actions: what happened, under one lock, and a way to wait for it.
struct Observed {
    std::mutex mutex;
    std::condition_variable changed;

    // Waits (at most a few seconds, so that a fault fails instead of hanging) until `ready`.
    template <class Ready>
    bool waitUntil(std::unique_lock<std::mutex>& lock, Ready ready)
    {
        return changed.wait_for(lock, 5s, ready);
    }
    void notify() { changed.notify_all(); }
};

class TerminalBatchTest : public ::testing::Test {
protected:
    void startTerminals(int count)
    {
        QString error;
        ASSERT_TRUE(farm.start(count, QStringLiteral("127.0.0.2"), 0, QStringLiteral("58061937"), &error))
            << error.toStdString();
        for (auto& sim : farm.terminals())
            batch.terminals << sim->hostPort();
    }
    TerminalSim& sim(int i) { return *farm.terminals()[size_t(i)]; }
    Json state(int i) { return Json::parse(sim(i).stateJson().toStdString()); }
    void delay(int i, int ms)
    {
        SimFaults f;
        f.delayMs = ms;
        sim(i).setFaults(f);
    }

    TerminalSimFarm farm;
    BatchTerminals batch;
    std::ostringstream err;
};

TEST_F(TerminalBatchTest, ResultsFollowTheGivenOrderWhoeverAnswersFirst)
{
    startTerminals(4);
    delay(0, 400);
    delay(1, 200);
    batch.jobs = 4;

    std::mutex mutex;
    std::vector<int> finished;  // the order the terminals' work ended in
    const auto action = [&](TVlFaceDriver& d) {
        if (d.Address() == batch.terminals[3])
            throw std::runtime_error("record refused");
        TerminalOutcome o = outcomeOf(d, d.RestartDevice(), d.Address());
        std::lock_guard lock(mutex);
        finished.push_back(int(batch.terminals.indexOf(d.Address())));
        return o;
    };
    std::vector<int> handedOn;
    QStringList handedOnData;
    const auto caller = std::this_thread::get_id();
    const std::vector<TerminalOutcome> outcomes = runOnTerminals(batch, action, err, [&](int i, const TerminalOutcome& o) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        handedOn.push_back(i);
        handedOnData << o.data;
    });

    ASSERT_EQ(finished.size(), 3u);
    EXPECT_NE(finished.front(), 0) << "the slow first terminal must really have ended after the others";
    EXPECT_EQ(handedOn, (std::vector<int>{0, 1, 2, 3}));
    ASSERT_EQ(outcomes.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(outcomes[size_t(i)].ok) << i;
        EXPECT_EQ(outcomes[size_t(i)].data, batch.terminals[i]) << "outcome " << i << " belongs to terminal " << i;
        EXPECT_EQ(handedOnData[i], batch.terminals[i]);
        EXPECT_EQ(state(i)["restarts"], 1);
    }
    // An exception from the action fails its own terminal only.
    EXPECT_FALSE(outcomes[3].ok);
    EXPECT_EQ(outcomes[3].error, QStringLiteral("record refused"));
    EXPECT_EQ(outcomes[3].tried, 1);
}

TEST_F(TerminalBatchTest, ResultIsHandedOnWithoutWaitingForLaterTerminals)
{
    // The last terminal's work goes on only once the first two results have been handed
    // on; a runner that held results back until the end would make it wait in vain.
    batch.terminals = {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")};
    batch.jobs = 3;
    Observed seen;
    int handedOn = 0;
    const auto action = [&](TVlFaceDriver& d) {
        TerminalOutcome o;
        o.ok = true;
        if (d.Address().startsWith(QStringLiteral("127.0.0.4:"))) {
            std::unique_lock lock(seen.mutex);
            o.ok = seen.waitUntil(lock, [&] { return handedOn == 2; });
        }
        return o;
    };
    const auto outcomes = runOnTerminals(batch, action, err, [&](int, const TerminalOutcome&) {
        std::lock_guard lock(seen.mutex);
        ++handedOn;
        seen.notify();
    });
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(outcomes[2].ok) << "results 0 and 1 were not handed on while terminal 2 was still at work";
}

// --- The bound on workers ---

struct BoundCase {
    const char* name;
    int jobs;
    int terminals;
};
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class TerminalBatchBound : public TerminalBatchTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(TerminalBatchBound, NeverMoreClientsAtOnceThanJobsAndEachKeepsItsThread)
{
    const BoundCase c = GetParam();
    startTerminals(c.terminals);
    batch.jobs = c.jobs;
    const int workers = std::min(c.jobs, c.terminals);

    Observed seen;
    int begun = 0, active = 0, peak = 0;
    std::map<const TVlFaceDriver*, std::thread::id> clients;
    const auto action = [&](TVlFaceDriver& d) {
        // The client comes to every terminal clean, whatever the one before left in it.
        EXPECT_EQ(d.DrviverPass(), batch.pass);
        EXPECT_TRUE(d.LastErrCode().isEmpty());
        EXPECT_TRUE(d.LastPersonName().isEmpty());
        EXPECT_FALSE(d.CheckPhoto());
        {
            std::unique_lock lock(seen.mutex);
            const auto [it, added] = clients.emplace(&d, std::this_thread::get_id());
            EXPECT_EQ(it->second, std::this_thread::get_id()) << "a client was used on two threads";
            ++begun;
            peak = std::max(peak, ++active);
            seen.notify();
            // Hold on until as many as may run are running (or no more will come), so
            // that a runner exceeding the bound shows it.
            seen.waitUntil(lock, [&] { return active >= workers || begun == c.terminals; });
        }
        const bool ok = d.RestartDevice();
        const TerminalOutcome o = outcomeOf(d, ok);
        d.SetDrviverPass(QStringLiteral("wrong"));
        d.SetLastErrCode(QStringLiteral("LAN_EXP-1001"));
        d.SetLastPersonName(QStringLiteral("Someone"));
        d.SetCheckPhoto(true);
        std::lock_guard lock(seen.mutex);
        --active;
        return o;
    };
    const auto outcomes = runOnTerminals(batch, action, err);

    EXPECT_EQ(peak, workers);
    EXPECT_EQ(int(clients.size()), workers) << "one client per worker";
    ASSERT_EQ(int(outcomes.size()), c.terminals);
    for (int i = 0; i < c.terminals; ++i) {
        EXPECT_TRUE(outcomes[size_t(i)].ok) << i << ": " << outcomes[size_t(i)].error.toStdString();
        EXPECT_EQ(state(i)["restarts"], 1) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, TerminalBatchBound,
                         ::testing::Values(BoundCase{"OneAtATime", 1, 3}, BoundCase{"ThreeOfSeven", 3, 7},
                                           BoundCase{"MoreJobsThanTerminals", 16, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Cancelling ---

struct CancelCase {
    const char* name;
    int jobs;
    int cancelAt;  // the item whose action cancels; -1: cancelled before the run
    int begun;     // items whose action runs
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class TerminalBatchCancel : public TerminalBatchTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(TerminalBatchCancel, TerminalsNotBegunAreNotContacted)
{
    const CancelCase c = GetParam();
    const int count = 5;
    startTerminals(count);
    batch.jobs = c.jobs;
    std::atomic<bool> cancel{c.cancelAt < 0};

    Observed seen;
    std::vector<int> called;
    const auto action = [&](TVlFaceDriver& d) {
        const int i = int(batch.terminals.indexOf(d.Address()));
        {
            std::unique_lock lock(seen.mutex);
            if (i == c.cancelAt)
                cancel = true;
            called.push_back(i);
            seen.notify();
            // The items in flight together stay in flight until the cancel is set, so that
            // none of them ends early and takes another item before it.
            seen.waitUntil(lock, [&] { return int(called.size()) >= std::min(c.jobs, c.begun); });
        }
        return outcomeOf(d, d.RestartDevice());
    };
    std::vector<int> handedOn;
    const auto outcomes =
        runOnTerminals(batch, action, err, [&](int i, const TerminalOutcome&) { handedOn.push_back(i); }, &cancel);

    EXPECT_EQ(int(called.size()), c.begun);
    EXPECT_EQ(handedOn, (std::vector<int>{0, 1, 2, 3, 4})) << "every terminal gets its result, in order";
    ASSERT_EQ(int(outcomes.size()), count);
    for (int i = 0; i < count; ++i) {
        const bool begun = i < c.begun;
        EXPECT_EQ(outcomes[size_t(i)].ok, begun) << i;
        EXPECT_EQ(isCancelled(outcomes[size_t(i)]), !begun) << i;
        EXPECT_EQ(state(i)["commands"], begun ? 1 : 0) << "terminal " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cancel, TerminalBatchCancel,
                         ::testing::Values(CancelCase{"BeforeTheRun", 2, -1, 0}, CancelCase{"OneAtATime", 1, 2, 3},
                                           CancelCase{"WhileTwoAreInFlight", 2, 1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalBatchTest, ExceptionFromTheResultHandlerStopsTheRunAndReachesTheCaller)
{
    // The workers must be stopped and joined before the exception leaves, or the process ends.
    batch.terminals = {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4"),
                       QStringLiteral("127.0.0.5"), QStringLiteral("127.0.0.6")};
    batch.jobs = 1;
    std::atomic<int> called{0};
    const auto action = [&](TVlFaceDriver&) {
        ++called;
        std::this_thread::sleep_for(100ms);
        return TerminalOutcome{};
    };
    EXPECT_THROW(runOnTerminals(batch, action, err,
                                [](int, const TerminalOutcome&) { throw std::runtime_error("the window is gone"); }),
                 std::runtime_error);
    EXPECT_LT(called, 5) << "no terminal is begun after the handler failed";
}

}  // namespace
