// Command line of qd-sim.
#pragma once

#include "sim/unit_model.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qd::simtool {

struct SimOptions {
    std::string linkPath;                 // empty: DefaultLinkPath()
    std::optional<uint32_t> resetAfterMs; // press Reset this long after the start
    std::string dumpPath;                 // empty: no dump
    std::string recordPath;               // every byte the host sent, written at exit; empty: none
    std::optional<size_t> dumpSize;       // bytes; default: up to the highest page written
    bool exitWhenDone = false;
    bool log = false;
    bool help = false;
    sim::UnitOptions unit;
};

// Fills `out` from the arguments (without the program name). False with a
// message naming the bad argument.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& out, std::string& error);

// Applies one --fault; `value` is the number of those that take one.
bool ApplyFault(const std::string& name, const std::optional<std::string>& value, sim::UnitOptions& unit,
                std::string& error);

// True for the faults that take a number.
bool FaultTakesNumber(const std::string& name);

std::string SimUsage();

// The per-user place of the link when --link is not given:
// $XDG_RUNTIME_DIR/qd-sim/ttyQD0, else /tmp/qd-sim-<uid>/ttyQD0.
std::string DefaultLinkPath();

} // namespace qd::simtool
