// Begin-then-next cursors over the kernel's entity searches and child
// listings. Each cursor owns the list of its last begin.
#include "quarnfw/rcexfind.h"

namespace {

constexpr RtInt32 MASK_KEEP = 1;

// The mask to search with: the given one, or without one the mask of just
// the given type (RI_ENTITY_MASK_NONE standing for "could not be made").
RtEntityMask effectiveMask(RtEntityMask mask, uint32_t type, bool *ok) {
    *ok = true;
    if (mask) return mask;
    const RtEntityMask made = RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, MASK_KEEP, (RtInt32)type);
    if (made == RI_ENTITY_MASK_ALL || made == RI_ENTITY_MASK_NONE) *ok = false;
    return made;
}

// The count of the entity's children under the mask; the kernel's -1 for a
// refusal reads as 0xFFFFFFFF.
uint32_t countChildren(RtEntity *entity, RtEntityMask mask) {
    RtEntityRef *list = nullptr;
    const RtInt32 count = RiEntityGetChildren(entity, mask, 0, &list);
    if (list) RiEntityRefDestroy(list);
    return (uint32_t)count;
}

// The next entity of a cursor (list, cursor node, first flag); at the end
// the caller's reset frees the list.
RtEntity *advance(RtEntityRef *list, RtEntityRef *&cursor, int &first, bool *atEnd) {
    *atEnd = false;
    if (!list) return nullptr;
    if (first) {
        first = 0;
        return cursor ? cursor->entity : nullptr;
    }
    if (cursor) cursor = cursor->next;
    if (cursor) return cursor->entity;
    *atEnd = true;
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- find

RcExEntityFind::~RcExEntityFind() { Reset(); }

RtStatus RcExEntityFind::Reset() {
    if (m_list) RiEntityRefDestroy(m_list);
    m_list = nullptr;
    m_cursor = nullptr;
    m_first = 0;
    return 0;
}

RtStatus RcExEntityFind::SetEntity(RtEntity *base) {
    m_entity = base;
    return Reset();
}

RtEntity *RcExEntityFind::BeginFind(const char *pattern, RtEntityMask mask, uint32_t type, RtEntityFindFunc filter,
                                    int32_t depth, uint32_t flags, int32_t maximum) {
    if (!m_entity) return nullptr;
    Reset();
    bool ok = false;
    const RtEntityMask use = effectiveMask(mask, type, &ok);
    if (!ok) return nullptr;
    RtEntityRef *list = nullptr;
    RiEntityFind(m_entity, pattern, use, filter, depth, flags, maximum, &list);
    m_list = list;
    m_cursor = list;
    m_first = 1;
    return list ? list->entity : nullptr;
}

RtEntity *RcExEntityFind::GetNextFoundEntity() {
    bool atEnd = false;
    RtEntity *entity = advance(m_list, m_cursor, m_first, &atEnd);
    if (atEnd) Reset();
    return entity;
}

uint32_t RcExEntityFind::NumChildren(RtEntityMask mask) { return countChildren(m_entity, mask); }

// ---------------------------------------------------------------- expand

RcExEntityExpand::~RcExEntityExpand() { Reset(); }

RtStatus RcExEntityExpand::Reset() {
    if (m_list) RiEntityRefDestroy(m_list);
    m_list = nullptr;
    m_cursor = nullptr;
    m_first = 0;
    return 0;
}

RtStatus RcExEntityExpand::SetEntity(RtEntity *parent) {
    m_entity = parent;
    return Reset();
}

RtEntity *RcExEntityExpand::BeginExpansion(RtEntityMask mask, uint32_t type, uint32_t flags) {
    if (!m_entity) return nullptr;
    Reset();
    bool ok = false;
    const RtEntityMask use = effectiveMask(mask, type, &ok);
    if (!ok) return nullptr;
    RtEntityRef *list = nullptr;
    RiEntityGetChildren(m_entity, use, flags, &list);
    m_list = list;
    m_cursor = list;
    m_first = 1;
    return list ? list->entity : nullptr;
}

RtEntity *RcExEntityExpand::GetNextExpandedEntity() {
    bool atEnd = false;
    RtEntity *entity = advance(m_list, m_cursor, m_first, &atEnd);
    if (atEnd) Reset();
    return entity;
}

uint32_t RcExEntityExpand::NumChildren(RtEntityMask mask) { return countChildren(m_entity, mask); }
