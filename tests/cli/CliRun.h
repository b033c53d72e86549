#pragma once

#include "CliCommands.h"

#include <sstream>
#include <string>
#include <vector>

// The whole vlface tool run in this process: exit status, standard output and error.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }
};

// "vlface ARGS..."
inline CliRun vlface(std::vector<std::string> args)
{
    args.insert(args.begin(), "vlface");
    std::ostringstream out, err;
    CliRun r;
    r.status = runCli(args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}
