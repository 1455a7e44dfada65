/*
 * risysrandom.h - random numbers: one shared generator with a stack of saved
 * states, separate generators, and a table of precomputed values read in
 * turn. Every generator is the 48-bit linear congruential generator of the
 * drand48 family (state = state * 0x5DEECE66D + 0xB mod 2^48) and gives, for
 * the same seed, exactly the numbers lrand48 gives after srand48.
 */
#ifndef QUARN_RISYSRANDOM_H
#define QUARN_RISYSRANDOM_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

typedef struct RtRandomGenerator RtRandomGenerator;

/* Shared generator. Before the kernel's containers are started the draws
 * answer 0 and the status calls 0x40000012. */
/* Seeds the current state as srand48(seed) would. */
RI_API RtStatus RiRandomInitialise(RtNat32 seed);
/* Pushes a copy of the current state, which becomes current; 0x20000006
 * when no state can be had. */
RI_API RtStatus RiRandomPush(void);
/* Returns to the state saved by the matching push; 0x20000012 when only the
 * base state is left. */
RI_API RtStatus RiRandomPop(void);
/* Next integer result: the top 31 bits of the new state (0 to 2^31 - 1). */
RI_API RtInt32 RiRandomInt32(void);
/* Next real result: integer result * 4.656612873e-10, in [0, 1). */
RI_API float RiRandomFloat(void);
RI_API RtDouble RiRandomDouble(void);

/* Simple random table: count real results of the shared generator, read in
 * turn. Initialise replaces the table (nothing for count <= 0; 0x20000006 when
 * memory fails) and puts the position at 0; Reset moves the position to a
 * random entry; SimpleRandomFloat answers the entry at the position and moves
 * on, wrapping to entry 0 after the last. */
RI_API RtStatus RiSimpleRandomFloatInitialise(RtInt32 count);
RI_API RtStatus RiSimpleRandomFloatReset(void);
RI_API RtFloat RiSimpleRandomFloat(void);
RI_API RtStatus RiSimpleRandomFloatTerminate(void);

/* Separate generators, each holding one state (all zero until seeded).
 * Create and Copy answer null when no state can be had; Destroy accepts
 * null. The draws of a null generator answer 0. */
RI_API RtRandomGenerator *RiRandomGeneratorCreate(void);
RI_API RtStatus RiRandomGeneratorInitialise(RtNat32 seed, RtRandomGenerator *generator);
RI_API RtRandomGenerator *RiRandomGeneratorCopy(const RtRandomGenerator *generator);
RI_API RtStatus RiRandomGeneratorDestroy(RtRandomGenerator *generator);
RI_API float RiRandomGeneratorFloat(RtRandomGenerator *generator);
RI_API RtDouble RiRandomGeneratorDouble(RtRandomGenerator *generator);

RI_EXTERN_C_END

#endif
