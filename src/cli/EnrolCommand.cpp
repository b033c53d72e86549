// vlface enrol: a person per photo file on every terminal, through the enrolment flow the
// window uses too.
#include "CliCommands.h"
#include "CliInput.h"
#include "Enrolment.h"
#include "TerminalAddress.h"
#include "VlFaceDriver.h"

#include <CLI/CLI.hpp>

#include <mutex>

namespace {

using Planner = std::function<CliPlan(const CliGlobal&)>;

// The files that failed, gathered from the workers of all terminals.
struct FailedFiles {
    std::mutex mutex;
    QList<TEnrolFailure> all;
};

CliCommand enrolCommand()
{
    return {"enrol", "a person named after each photo file, with the photo as face, on every terminal",
            [](CLI::App& sub) -> Planner {
                auto names = value<std::vector<std::string>>();
                sub.add_option("FILE", *names, "photo files")->required();
                return [names](const CliGlobal& global) {
                    // The names stay the system's bytes: a name that is not UTF-8 still opens.
                    QList<TPhotoFile> files;
                    for (const std::string& name : *names) {
                        files << photoFileFromNative(name);
                        if (const QString problem = photoFileProblem(files.last()); !problem.isEmpty())
                            throw CliInputError(problem);
                    }
                    auto failed = std::make_shared<FailedFiles>();
                    CliPlan plan = perTerminal([files, failed](TVlFaceDriver& d) {
                        QList<TEnrolFailure> mine;
                        const TerminalOutcome o = enrolOnTerminal(d, files, &mine);
                        std::lock_guard lock(failed->mutex);
                        failed->all << mine;
                        return o;
                    });
                    plan.summary = [failed, json = global.json, terminals = global.terminals](
                                       const std::vector<TerminalOutcome>& outcomes) {
                        int done = 0, tried = 0;
                        for (const TerminalOutcome& o : outcomes) {
                            done += o.done;
                            tried += o.tried;
                        }
                        // In the order the terminals were given, under the spelling given.
                        QList<TEnrolFailure> ordered;
                        std::lock_guard lock(failed->mutex);
                        for (const QString& terminal : terminals)
                            for (TEnrolFailure f : std::as_const(failed->all))
                                if (terminalKey(f.terminal) == terminalKey(terminal)) {
                                    f.terminal = terminal;
                                    ordered << f;
                                }
                        return enrolSummary(done, tried, ordered, json);
                    };
                    return plan;
                };
            }};
}

}  // namespace

void addEnrolCommand(CliCommands& c) { c.push_back(enrolCommand()); }
