// The radiosity solution record that every session keeps, and the session
// manager's words about the running solution: the record of the solution
// that runs now (null when none) and how often a solution was stopped.
#ifndef QUARN_SMRADIOSITY_H
#define QUARN_SMRADIOSITY_H

#include <stdio.h>

#include "quarn/risesman.h"

// State flags: bits 16-19 count pending changes; 0x1000000 marks a solution
// that was stopped.
#define RI_RADIOSITY_PENDING 0xF0000u
#define RI_RADIOSITY_STOPPED 0x1000000u
// The convergence limit a record starts with: 33.333 x 1.1161231740339044^3.
#define RI_RADIOSITY_CONVERGENCE 46.34584221414019
// The execute request that stops the running solution.
#define RI_EXECUTE_RADIOSITY_STOP 0x60003u

struct RtSessionRadiosity {
    RtInt32 phase;       // -1: none
    RtNat32 mode;        // 1 at start
    RtNat32 word;        // 0 at start
    RtNat32 stateFlags;  // RI_RADIOSITY_PENDING, RI_RADIOSITY_STOPPED
    RtDouble convergence;
    RtNat32 changeCount; // 1 at start; raised by every change
    FILE *dumpFile;      // temporary dump file, null when none; closed on reset
    // What the radiosity kinds keep besides (all zero at start): the word
    // above holds the module's shadow setting saved while the solution
    // overrides it.
    RtEntity *reference;      // radiosity reference whose parameter set is in use
    RtEntity *control;        // radiosity control whose settings are in use
    RtDouble relative[3];     // first / third, second / third convergence and 1.0
    RtDouble absolute[3];     // convergence times the relative limits
    RtNat32 referencePass;    // update passes of the reference and control last read
    RtNat32 controlPass;
};

#pragma GCC visibility push(default)
extern "C" {
RtStatus RiSessionRadiosityInit(RtSessionRadiosity *record);
RtStatus RiSessionRadiosityRelease(RtSessionRadiosity *record);
RtStatus RiSessionRadiosityReset(RtSessionRadiosity *record);
}
#pragma GCC visibility pop

#endif
