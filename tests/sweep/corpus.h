// Shared pieces of the sweep corpus: starting and stopping the kernel around
// an operation, the operation's scratch folder, and the operations that live
// in their own files (sessions, renders, bytecode programs).
#ifndef QUARN_TESTS_SWEEP_CORPUS_H
#define QUARN_TESTS_SWEEP_CORPUS_H

#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "faults.h"
#include "quarn/ribase.h"
#include "quarn/rifacet.h"
#include "quarn/rigeom.h"
#include "quarn/risystem.h"

namespace sweep {

inline void quietDiagnostic(RtStatus, RtInt32, RtModuleId, RtInt32, const RtData *) {}

// Starts the kernel with the modules; stream faults reach the files it opens
// from then on.
inline RtStatus startKernel(std::initializer_list<RtModuleEntry> modules) {
    RtStatus s = RiSystemInitialise();
    if (RI_STATUS_FAILED(s)) return s;
    RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)quietDiagnostic);
    for (RtModuleEntry m : modules) s |= RiInstallModule(m);
    if (RI_STATUS_FAILED(s)) return s;
    s |= RiSystemStart();
    if (RI_STATUS_FAILED(s)) return s;
    return s | installStreamHook();
}

// Stops the kernel; the operation's status, or the stop's failure.
inline RtStatus stopKernel(RtStatus status) {
    const RtStatus stopped = RiSystemTerminate();
    return RI_STATUS_FAILED(status) ? status : stopped;
}

inline std::filesystem::path corpusFolder() {
    return std::filesystem::temp_directory_path() / ("quarn_sweep_" + std::to_string(getpid()));
}

inline std::string corpusFile(const char *name) {
    std::error_code ec;
    std::filesystem::create_directories(corpusFolder(), ec);
    return (corpusFolder() / name).string();
}

inline void removeCorpusFiles() {
    std::error_code ec;
    std::filesystem::remove_all(corpusFolder(), ec);
}

// A session with a directory of models, a material, a light and a view,
// saved to a file and restored from it; the restored session is checked.
RtStatus sessionSaveAndRestore();
// The same; the restore is then repeated with each of its first
// restoreFaults calls of the kind failing in turn (each must fail or be
// whole; a whole-looking wrong one is marked with resultWrong).
RtStatus sessionSaveAndRestore(Fault kind, long restoreFaults);
// The kernel with the session manager's modules and the kit's built-in
// shaders, before the session manager is initialised.
RtStatus startSessionKernel();
// A small scene rendered with one renderer (its execute id), with the
// given number of workers (0: none asked for).
RtStatus renderScene(RtNat32 execute, RtInt32 workers = 0);
// A bicubic patch with two holes faceted on demand; the facets are checked.
RtStatus facetTrimmedPatch();
// The modules trimmed faceting needs.
extern const std::initializer_list<RtModuleEntry> kFacetModules;
// The bicubic patch trimmed by its first `holes` (1 or 2) round holes, with
// a refinement for the chord deviation (the caller destroys both); status
// the building's.
RtPrim *trimmedPatch(double chord, int holes, RtFacetRefinement **refinement, RtStatus *status);
// True when the patch's facets cover it less its holes.
bool trimmedFacetsWhole(RtPrim *patch, int holes);
// A validated bytecode program loaded and run.
RtStatus bytecodeRun();

} // namespace sweep

#endif
