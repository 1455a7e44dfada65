// The session manager module: start, controls, callbacks, the phases and
// the API gate's call records.
#include <unistd.h>

#include "sesman/sesman_fixture.h"

TEST_F(SessionManagerTest, StartsAndInitialisesOnce) {
    EXPECT_EQ(initialise(), 0u);
    EXPECT_EQ(smState->initialised, 1u);
    EXPECT_EQ(RiSessionManagerInitialise(2), 0u);
}
