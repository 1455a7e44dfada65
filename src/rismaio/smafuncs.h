/*
 * smafuncs.h - pointer types of the archive functions that other modules
 * reach through the archive's callback ids: each has the type of the
 * function its id answers, so calls through it are calls of that function.
 */
#ifndef QUARN_SMAFUNCS_H
#define QUARN_SMAFUNCS_H

#include "quarn/rismaio.h"

namespace smafn {
using ElementRelease = decltype(&RiSMAElementRelease);
using AttrSet = decltype(&RiSMAAttributesSetValue);
using WriteAttrs = decltype(&RiSMAElementWriteAttributes);
using WriteEnd = decltype(&RiSMAElementWriteEnd);
using GetUserData = decltype(&RiSMAElementGetUserData);
using SetUserData = decltype(&RiSMAElementSetUserData);
using GetParent = decltype(&RiSMAElementGetParent);
using GetAttr = decltype(&RiSMAElementGetAttribute);
using SetObject = decltype(&RiSMAElementSetObject);
using GetChildren = decltype(&RiSMAElementGetChildren);
using GetType = decltype(&RiSMAElementGetType);
using TypeDefine = decltype(&RiSMAObjectTypeDefine);
using TypeDefineVersion = decltype(&RiSMAObjectTypeDefineVersion);
using AddAttribute = decltype(&RiSMAObjectTypeAddAttribute);
using TypeFind = decltype(&RiSMAObjectTypeFind);
using ObjectWrite = decltype(&RiSMAObjectWrite);
using TagFromType = decltype(&RiSMATagFromType);
} // namespace smafn

#endif
