// Collections: their run-time classes and the report of misuse.
#include "wccoll.h"

#include <cstdio>

WC_IMPLEMENT_DYNAMIC(WcPtrArray, WcObject)
WC_IMPLEMENT_DYNAMIC(WcDWordArray, WcObject)
WC_IMPLEMENT_DYNAMIC(WcStringArray, WcObject)
WC_IMPLEMENT_DYNAMIC(WcPtrList, WcObject)
WC_IMPLEMENT_DYNAMIC(WcObList, WcObject)
WC_IMPLEMENT_DYNAMIC(WcMapPtrToPtr, WcObject)
WC_IMPLEMENT_DYNAMIC(WcMapWordToPtr, WcObject)
WC_IMPLEMENT_DYNAMIC(WcMapStringToPtr, WcObject)

void WcCollectionMisuse(const char *collection, const char *what, long long index, long long size) {
    // Positions have no index: they are reported as -1.
    std::fprintf(stderr, "quarnwincls: %s::%s: index %lld (-1: a position that is no element) outside its %lld "
                 "elements; ignored\n", collection, what, index, size);
}
