// fuzz_users.cpp - libFuzzer target: reads one configuration file
// ("users.cfg", lines of "key = value") as the session manager's users
// start: the file of the process's kit folder, read when the user tables
// are set up again.
#include "fuzz_kit.h"
#include "risesman/core/smusers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 16) || !fuzz_kit::start({RI_USERS_CONFIG_FILE}) ||
        !fuzz_kit::write(RI_USERS_CONFIG_FILE, data, size))
        return 0;
    RiApplicationUsersTerminate(&smState->users);
    RiApplicationUsersInitialise(&smState->users);
    return 0;
}
