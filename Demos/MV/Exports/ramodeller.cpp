// The bracket around every sequence of calls into the solid modeller: its
// error state, logging, bulletin board and error mark are set up before the
// calls and put back after them, also when the modeller throws.
#include "rahostint.h"

outcome RhModellerBracket(const std::function<void()> &calls) {
    set_global_error_info(nullptr);
    outcome result;
    const logical logging = logging_opt_on();
    set_logging(1);
    api_bb_begin(0);
    error_begin();
    error_mark &mark = get_error_mark();
    const error_mark saved = mark;
    try {
        calls();
    } catch (const modeller_error &error) {
        result = outcome(error.code());
    }
    api_bb_end(result);
    set_logging(logging);
    mark = saved;
    error_end();
    // A stop the user asked for while the calls ran becomes the modeller's
    // error; outside the bracket nothing catches it, so it is reported as
    // the bracket's outcome instead of being thrown on.
    if (modeller_interrupted()) {
        try {
            sys_error(result.ok() ? MODELLER_INTERRUPTED : result.error_number());
        } catch (const modeller_error &error) {
            result = outcome(error.code());
        }
    }
    return result;
}
