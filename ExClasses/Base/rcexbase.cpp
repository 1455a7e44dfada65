// The common base of the application model's classes.
#include "quarnfw/rcexbase.h"

RcExBase::~RcExBase() = default;
