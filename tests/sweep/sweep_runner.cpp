// The sweep runner (sweep_runner.h).
#include "sweep_runner.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <typeinfo>
#include <sstream>

#include "quarn/risystem.h"

#if defined(QUARN_SWEEP_ASAN)
#include <sanitizer/lsan_interface.h>
#define QUARN_SWEEP_LEAK_CHECK 1
#endif

namespace sweep {
namespace {

constexpr int kHangSeconds = 60;

struct Outcome {
    long count = 0;
    RtStatus status = 0;
    bool delivered = false;
    bool leaked = false;
    bool wrong = false; // answered success with a wrong result
    RtStatus restart = 0;
};

struct ChildResult {
    bool ran = false;  // the child reported back
    std::string fault; // empty when the run was sound
    Outcome outcome;
};

long settingOf(const char *name, long otherwise) {
    const char *text = getenv(name);
    return text && *text ? strtol(text, nullptr, 0) : otherwise;
}

bool writeAll(int fd, const void *bytes, size_t size) {
    const char *p = (const char *)bytes;
    while (size) {
        const ssize_t n = write(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= (size_t)n;
    }
    return true;
}

// A child running the operation with call k failing; its pid and the
// read end of its report channel (pid -1 when none could be made).
struct Child {
    pid_t pid = -1;
    int channel = -1;
};

// An exception out of the operation ends the child; what it was goes to
// the sweep's log.
[[noreturn]] void escaped(const Operation &op, long k, const std::exception &e) {
    fprintf(stderr, "%s, call %ld failing: %s escaped (%s)\n", op.name, k, typeid(e).name(), e.what());
    _exit(4);
}

Child startChild(const Operation &op, Fault kind, long k) {
    int channel[2];
    if (pipe(channel) != 0) return Child{};
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        alarm(kHangSeconds);
        Outcome o;
        arm(kind, k);
        // An exception out of the kernel's C interface would end a C caller.
        try {
            o.status = op.run();
        } catch (const std::exception &e) {
            escaped(op, k, e);
        } catch (...) {
            _exit(4);
        }
        o.count = disarm();
        o.delivered = delivered();
        o.wrong = wasResultWrong();
#ifdef QUARN_SWEEP_LEAK_CHECK
        o.leaked = __lsan_do_recoverable_leak_check() != 0;
#endif
        // The kernel must start and work again after the failed run.
        try {
            if (k > 0) o.restart = op.run();
        } catch (const std::exception &e) {
            escaped(op, k, e);
        } catch (...) {
            _exit(4);
        }
        _exit(writeAll(channel[1], &o, sizeof o) ? 0 : 3);
    }
    close(channel[1]);
    if (child < 0) {
        close(channel[0]);
        return Child{};
    }
    return Child{child, channel[0]};
}

ChildResult finishChild(const Child &c, long k) {
    ChildResult result;
    if (c.pid < 0) {
        result.fault = "no child";
        return result;
    }
    const int reading = c.channel;
    const pid_t child = c.pid;
    Outcome o;
    size_t got = 0;
    while (got < sizeof o) {
        const ssize_t n = read(reading, (char *)&o + got, sizeof o - got);
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(reading);
    int status = 0;
    waitpid(child, &status, 0);
    result.ran = got == sizeof o;
    result.outcome = o;
    std::ostringstream what;
    if (WIFSIGNALED(status)) {
        if (WTERMSIG(status) == SIGALRM)
            what << "hang";
        else
            what << "crash (signal " << WTERMSIG(status) << ")";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 4) {
        what << "exception out of the kernel";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        what << "sanitizer report or abort (exit " << WEXITSTATUS(status) << ")";
    } else if (!result.ran) {
        what << "no report";
    } else if (o.leaked) {
        what << "leak";
    } else if (o.wrong) {
        what << "failure answered 0 (a wrong result)";
    } else if (k > 0 && RI_STATUS_FAILED(o.restart)) {
        what << "restart failed (0x" << std::hex << o.restart << ")";
    }
    result.fault = what.str();
    return result;
}

ChildResult runChild(const Operation &op, Fault kind, long k) { return finishChild(startChild(op, kind, k), k); }

} // namespace

const char *faultName(Fault kind) {
    switch (kind) {
    case Fault::Allocation: return "allocation";
    case Fault::Write: return "write";
    case Fault::Read: return "read";
    case Fault::Seek: return "seek";
    case Fault::CxxAllocation: return "C++ allocation";
    }
    return "?";
}

bool selected(const char *name) {
    const char *list = getenv("QUARN_SWEEP_OPS");
    if (!list || !*list) return true;
    std::string all = std::string(",") + list + ",";
    return all.find(std::string(",") + name + ",") != std::string::npos;
}

Report run(const Operation &op, Fault kind, bool mustFail, long sampleRuns) {
    Report report;
    const ChildResult clean = runChild(op, kind, 0);
    if (!clean.fault.empty()) {
        report.findings.push_back({0, clean.fault});
        return report;
    }
    if (RI_STATUS_FAILED(clean.outcome.status)) {
        report.findings.push_back({0, "the operation fails without a fault"});
        return report;
    }
    report.n = clean.outcome.count;
    long stride = settingOf("QUARN_SWEEP_STRIDE", 0);
    if (settingOf("QUARN_SWEEP_FULL", 0)) stride = 1;
    if (stride <= 0) {
        const long runs = settingOf("QUARN_SWEEP_RUNS", sampleRuns);
        stride = runs > 0 && report.n > runs ? (report.n + runs - 1) / runs : 1;
    }
    // Every stride-th k, and the last call always.
    // QUARN_SWEEP_FROM and QUARN_SWEEP_TO bound the calls swept (a window).
    const long from = std::max(1L, settingOf("QUARN_SWEEP_FROM", 1));
    const long to = std::min(report.n, settingOf("QUARN_SWEEP_TO", report.n));
    std::vector<long> ks;
    for (long k = from; k <= to; k += stride) ks.push_back(k);
    if (!ks.empty() && ks.back() != to) ks.push_back(to);
    // QUARN_SWEEP_ONLY=k repeats one run (with QUARN_SWEEP_BACKTRACE, to see it).
    if (const long only = settingOf("QUARN_SWEEP_ONLY", 0)) ks.assign(1, only);
    // QUARN_SWEEP_JOBS children run at once (default 2).
    const size_t jobs = (size_t)std::max(1L, settingOf("QUARN_SWEEP_JOBS", 2));
    std::vector<ChildResult> results(ks.size());
    for (size_t at = 0; at < ks.size(); at += jobs) {
        std::vector<Child> running;
        for (size_t i = at; i < ks.size() && i < at + jobs; ++i) running.push_back(startChild(op, kind, ks[i]));
        for (size_t i = 0; i < running.size(); ++i) results[at + i] = finishChild(running[i], ks[at + i]);
    }
    for (size_t i = 0; i < ks.size(); ++i) {
        const long k = ks[i];
        const ChildResult &r = results[i];
        ++report.runs;
        if (!r.fault.empty()) {
            report.findings.push_back({k, r.fault});
        } else if (!r.outcome.delivered) {
            // The run took another path and never reached call k: sound.
            ++report.succeeded;
        } else if (RI_STATUS_FAILED(r.outcome.status)) {
            ++report.failed;
        } else {
            ++report.succeeded;
            if (mustFail) report.findings.push_back({k, "failure answered 0"});
        }
    }
    return report;
}

} // namespace sweep
