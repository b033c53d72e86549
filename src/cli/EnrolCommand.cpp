// vlface enrol: a person per photo file on every terminal, through the enrolment flow the
// window uses too.
#include "CliCommands.h"
#include "CliInput.h"
#include "Enrolment.h"

#include <CLI/CLI.hpp>

namespace {

using Planner = std::function<CliPlan(const CliGlobal&)>;

CliCommand enrolCommand()
{
    return {"enrol", "a person named after each photo file, with the photo as face, on every terminal",
            [](CLI::App& sub) -> Planner {
                auto files = value<std::vector<std::string>>();
                sub.add_option("FILE", *files, "photo files")->required();
                return [files](const CliGlobal& global) {
                    QStringList paths;
                    for (const std::string& f : *files)
                        paths << existingFile(f);
                    CliPlan plan = perTerminal([paths](TVlFaceDriver& d) { return enrolOnTerminal(d, paths); });
                    plan.summary = [json = global.json](const std::vector<TerminalOutcome>& outcomes) {
                        int done = 0, tried = 0;
                        for (const TerminalOutcome& o : outcomes) {
                            done += o.done;
                            tried += o.tried;
                        }
                        if (json)
                            return QStringLiteral("{\"enrolled\":%1,\"attempted\":%2}").arg(done).arg(tried);
                        return QStringLiteral("enrolled: %1 of %2").arg(done).arg(tried);
                    };
                    return plan;
                };
            }};
}

}  // namespace

void addEnrolCommand(CliCommands& c) { c.push_back(enrolCommand()); }
