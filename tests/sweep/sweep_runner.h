// The sweep runner: an operation of the corpus runs once to count its
// allocations (or stream calls) n, then once for each chosen k in 1..n with
// the k-th failing, each run in a child process so that a crash, a hang, a
// sanitizer report or a leak is seen as that run's fault.
//
// Settings (environment): QUARN_SWEEP_STRIDE sweeps every j-th k (default:
// enough k for about QUARN_SWEEP_RUNS runs per operation, by default 4, or
// fewer for the heavier operations);
// QUARN_SWEEP_FULL=1 sweeps every k; QUARN_SWEEP_FROM and QUARN_SWEEP_TO
// bound the k swept; QUARN_SWEEP_OPS is a comma list of operation names to
// run (all when unset).
#ifndef QUARN_TESTS_SWEEP_RUNNER_H
#define QUARN_TESTS_SWEEP_RUNNER_H

#include <functional>
#include <string>
#include <vector>

#include "faults.h"
#include "quarn/ribase.h"

namespace sweep {

// One operation of the corpus: it starts the kernel it needs, works, and
// stops the kernel again; it answers its status (a failure status, or 0).
struct Operation {
    const char *name;
    std::function<RtStatus()> run;
};

struct Finding {
    long k;
    std::string what; // "crash (signal 11)", "leak", "hang", "restart", "failure answered 0"
};

struct Report {
    long n = 0;          // calls counted in the clean run
    long runs = 0;       // runs with a fault
    long failed = 0;     // runs ending with a failure status
    long succeeded = 0;  // runs ending with success
    std::vector<Finding> findings;
};

// Sweeps the operation over the fault kind. With mustFail, a run that was
// given its fault and still answers success is a finding (stream faults:
// a failed write or read is never answered 0). sampleRuns is the number of
// runs sampled when QUARN_SWEEP_RUNS does not say.
Report run(const Operation &op, Fault kind, bool mustFail, long sampleRuns = 4);

// True when the operation is selected by QUARN_SWEEP_OPS.
bool selected(const char *name);

const char *faultName(Fault kind);

} // namespace sweep

#endif
