#include "TerminalBatch.h"

#include "BatchEngine.h"
#include "PlainText.h"
#include "VlFaceDriver.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

TerminalOutcome outcomeOf(TVlFaceDriver& driver, bool ok, const QString& data, bool dataIsJson)
{
    TerminalOutcome o;
    o.ok = ok;
    o.code = driver.LastErrCode();
    if (!o.code.isEmpty())
        o.error = driver.GetErrStr(o.code);
    else if (!ok)
        o.error = QStringLiteral("Failed");
    if (ok) {
        o.data = data;
        o.dataIsJson = dataIsJson;
    }
    o.tried = 1;
    o.done = ok ? 1 : 0;
    return o;
}

namespace {

const QString cancelledText = QStringLiteral("Cancelled");

TerminalOutcome runAction(const TerminalAction& action, TVlFaceDriver& driver)
{
    TerminalOutcome failed;
    failed.tried = 1;
    try {
        return action(driver);
    } catch (const std::exception& e) {
        // A record that cannot take the terminal's answer, or any other failure of this
        // terminal's work: the other terminals go on.
        failed.error = QString::fromStdString(e.what());
    } catch (...) {
        failed.error = QStringLiteral("Failed");
    }
    return failed;
}

}  // namespace

TerminalOutcome cancelledOutcome()
{
    TerminalOutcome o;
    o.error = cancelledText;
    return o;
}

bool isCancelled(const TerminalOutcome& o)
{
    return !o.ok && o.tried == 0 && o.code.isEmpty() && o.error == cancelledText;
}

std::vector<TerminalOutcome> runOnTerminals(const BatchTerminals& batch, const TerminalAction& action, std::ostream& err,
                                            const std::function<void(int, const TerminalOutcome&)>& onResult,
                                            const std::atomic<bool>* cancel)
{
    const int count = int(batch.terminals.size());
    std::vector<std::optional<TerminalOutcome>> results(size_t(std::max(count, 0)));
    std::mutex mutex;  // guards results and ended
    std::condition_variable changed;
    bool ended = false;
    std::atomic<bool> abandoned{false};
    std::mutex logging;

    const BatchClientSetup setup = [&](TVlFaceDriver& driver) {
        driver.SetOnLog([&](TFdObj, const QString& line) {
            std::lock_guard lock(logging);
            // The line carries the terminal's own texts: one line each, whatever they hold.
            err << singleLine(line).toStdString() << std::endl;
        });
    };
    const BatchItemWork work = [&](TVlFaceDriver& driver, int i) {
        if (abandoned)
            return;
        // The client goes from terminal to terminal: nothing of the previous one may remain.
        driver.SetDrviverIp(batch.terminals[i]);
        driver.SetDrviverPass(batch.pass);
        driver.SetLastErrCode(QString());
        driver.SetLastPersonName(QString());
        driver.SetCheckPhoto(false);
        TerminalOutcome outcome = runAction(action, driver);
        {
            std::lock_guard lock(mutex);
            results[size_t(i)] = std::move(outcome);
        }
        changed.notify_all();
    };

    // The engine returns only when every terminal begun has ended; it runs beside the calling
    // thread so that results reach onResult while later terminals are still at work.
    std::thread engine([&] {
        forEachTerminal(count, BatchLimits{batch.timeoutMs, batch.jobs}, setup, work, cancel);
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
    });

    std::vector<TerminalOutcome> outcomes;
    outcomes.reserve(results.size());
    try {
        for (int i = 0; i < count; ++i) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return results[size_t(i)].has_value() || ended; });
            // Still empty once the engine has ended: the terminal was never begun.
            TerminalOutcome outcome = results[size_t(i)] ? std::move(*results[size_t(i)]) : cancelledOutcome();
            lock.unlock();
            if (onResult)
                onResult(i, outcome);
            outcomes.push_back(std::move(outcome));
        }
    } catch (...) {
        // The engine's thread must be joined before its captures go out of scope.
        abandoned = true;
        engine.join();
        throw;
    }
    engine.join();
    return outcomes;
}
