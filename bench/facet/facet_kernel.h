// facet_kernel.h - one kernel start for every faceting benchmark of the
// program: the kernel is started once, with every module the benchmarks use,
// whichever benchmark runs first.
#ifndef QUARN_BENCH_FACET_KERNEL_H
#define QUARN_BENCH_FACET_KERNEL_H

#include "quarn/rifacet.h"
#include "quarn/rigeom.h"
#include "quarn/riimp.h"
#include "quarn/rimultit.h"
#include "quarn/ripatch.h"
#include "quarn/risurf.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"

inline void startFacetKernel() {
    static const bool started = [] {
        RiSystemInitialise();
        RiInstallModule(RiEntryGeometry);
        RiInstallModule(RiEntryTransforms);
        RiInstallModule(RiEntryView);
        RiInstallModule(RiEntryMultiThread);
        RiInstallModule(RiEntrySurfaces);
        RiInstallModule(RiEntryImplicitSurfaces);
        RiInstallModule(RiEntryPatchGeometry);
        RiInstallModule(RiEntryFaceter);
        RiSystemStart();
        return true;
    }();
    (void)started;
}

#endif
