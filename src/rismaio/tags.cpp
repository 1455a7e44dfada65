// tags.cpp - archive elements: named elements and their hash tables, tag
// interpreters (base, root, unknown and user), the process-wide tag manager,
// the algorithm that writes one value as an element, root and unknown element
// values, and the attribute tables of elements.
#include <cstring>

#include "quarn/riobject.h"
#include "rismaio/smaint.h"

// ---- Elements -------------------------------------------------------------------------------

RcElement::RcElement(RtNat32 i, const char *n) : id(i), name(smaStringCopy(n)) {}

RcElement::~RcElement() { RiDeallocate(name); }

RtInt32 RcElement::MatchesName(const char *text) { return name && text && strcmp(name, text) == 0; }

// The table takes the element over only when 0 is returned; with any other status it stays with
// the caller, who must delete it. An id already present is refused with 2, never replaced.
RtStatus RcElementHashTable::Insert(RcElement *e) {
    if (!table || !e) return 2;
    if (Find(e->id)) return 2;
    RtStatus s = RiHashTableStoreRecord(table, e->id, e);
    if (s) return s;
    ++count;
    return 0;
}

// Detaches the element without deleting it, so the caller owns it from here; Extract and Merge
// move values between tables this way. The identity test keeps a different element with the same
// id in place.
void RcElementHashTable::Remove(RcElement *e) {
    if (!table || !e || Find(e->id) != e) return;
    RiHashTableStoreRecord(table, e->id, nullptr); // an empty entry counts as absent
    --count;
}

// Neither First nor Next hands out a position, so the place of a walk is kept behind the table
// handle; two walks over one table cannot be nested.
RcElement *RcElementHashTable::First() {
    if (!table) return nullptr;
    void *record = nullptr;
    if (!RiHashTableGetFirst(table, nullptr, &record)) return nullptr;
    while (!record)
        if (!RiHashTableGetNext(table, nullptr, &record)) return nullptr;
    return (RcElement *)record;
}

RcElement *RcElementHashTable::Next() {
    if (!table) return nullptr;
    void *record = nullptr;
    do {
        if (!RiHashTableGetNext(table, nullptr, &record)) return nullptr;
    } while (!record);
    return (RcElement *)record;
}

void RcElementHashTable::DestroyAll() {
    if (!table) return;
    // Collect first: destroying elements must not disturb the iteration.
    RtNat32 n = 0, cap = count + 1;
    RcElement **all = (RcElement **)RiAllocate(sizeof(RcElement *) * cap);
    for (RcElement *e = First(); e; e = Next()) {
        if (all && n < cap)
            all[n++] = e;
        else
            delete e; // only when the collection could not be had
    }
    // The table goes first, with its pointer and count cleared, so that an element destructor
    // reaching back here meets an empty table instead of one half torn down.
    RiHashTableDestroy(table);
    table = nullptr;
    count = 0;
    for (RtNat32 i = 0; i < n; ++i) delete all[i];
    RiDeallocate(all);
}

// ---- Tag interpreters ---------------------------------------------------------------------

RtStatus RcTagIntBase::Begin(RtArchiveElement *element) { return element ? 0 : RI_ERR_BAD_ARG; }

void RcTagIntBase::ReleaseValue(RtArchiveValue *record) {
    if (record && record->value) RiDeallocate(record->value);
    if (record) record->value = nullptr;
}

RtStatus RcTagIntBase::AddArg(RtNat32 number, const char *n, RtType type, RtNat32 unk) {
    if (Arg(number)) return 2;
    RcTagArg *arg = new RcTagArg(number, n, type, unk);
    if (!arg) return 4;
    if (Insert(arg)) {
        delete arg;
        return 2;
    }
    return 0;
}

RtInt32 RcTagIntBase::HasUnknownArg() {
    for (RcElement *e = First(); e; e = Next())
        if (((RcTagArg *)e)->unknown) return 1;
    return 0;
}

void RcTagIntUser::ReleaseValue(RtArchiveValue *record) {
    if (!record) return;
    if (release)
        release(record);
    else
        RcTagIntBase::ReleaseValue(record);
}

// Moves the element's child list into a new root object. The list is a ring entered at its newest
// node, so the node after it is the oldest value and the cursor starts there.
RtStatus RcTagIntRoot::End(RtArchiveElement *element, RtStatus children) {
    if (!element) return RI_ERR_BAD_ARG;
    if (children & RI_FAILED_BIT) return children;
    RcRootElement *root = new RcRootElement;
    if (!root) return RI_ERR_NO_MEMORY;
    root->list = element->children;
    root->cursor = root->list ? root->list->next : nullptr;
    // The root owns the list from here; leaving it on the element too would have the values
    // released twice.
    element->children = nullptr;
    element->mark = nullptr;
    root->built = root->Count();
    RtStatus s = element->SetObject(root);
    if (s) {
        // The list goes back to the element and the root is emptied before the delete, since the
        // root's destructor drops every value record it still holds.
        element->children = root->list;
        root->list = root->cursor = nullptr;
        delete root;
    }
    return s;
}

void RcTagIntRoot::ReleaseValue(RtArchiveValue *record) {
    if (!record) return;
    delete (RcRootElement *)record->value;
    record->value = nullptr;
}

RtStatus RcTagIntUnknown::Write(RcElementHandler *writer, void *value, RcTagAttributes *) {
    RcUnknownElement *u = (RcUnknownElement *)value;
    if (!writer || !u) return RI_ERR_BAD_ARG;
    // The element's attributes go out with its start; the writer consumes a copy.
    RcTagAttributes *copy = u->attributes ? u->attributes->Copy() : nullptr;
    RtStatus s = writer->BeginElement((RtNat32)u->tag & 0xFFFFFFu, copy);
    for (RtNat32 i = u->childCount; i-- > 0;) {
        RtArchiveValue *c = u->children[i];
        if (!c || c->type == -1) continue;
        RcTagIntBase *t = smaFindTag((RtNat32)c->type);
        if (!t) continue;
        // The low 24 bits of the type carry the tag id, and the by-reference flag is rebuilt from
        // the record. Statuses are or-ed, so a failing child does not hold back its siblings.
        s |= RcTagIntBase::WriteElement(t, ((RtNat32)c->type & 0xFFFFFFu) | (c->reference ? RI_SMA_BY_REFERENCE : 0),
                                        writer, c->value, c->group, 0);
    }
    // The element stays open here; WriteElement ends it once Write has returned.
    return s;
}

// Unknown elements are counted references, and others obtained through GetObject may outlive the
// record, so the value is released rather than deleted.
void RcTagIntUnknown::ReleaseValue(RtArchiveValue *record) {
    if (!record) return;
    if (record->value) ((RcUnknownElement *)record->value)->ReleaseReference();
    record->value = nullptr;
}

void *RcTagIntUnknown::GetObject(RtArchiveValue *record) {
    if (!record || !record->value) return nullptr;
    ((RcUnknownElement *)record->value)->AddReference();
    return record->value;
}

// ---- Writing one value as an element ---------------------------------------------------------

RtStatus RcTagIntBase::WriteElement(RcTagIntBase *tag, RtNat32 typeWord, RcElementHandler *writer, void *value,
                                    RtNat32 group, RtNat32 extra) {
    // The steps are context, reference, attributes, the tag's own Write, kept unknown children,
    // end. Failures before the writer's state is saved return at once; later ones are collected in
    // the status so that the state is always restored.
    if (!writer) return RI_ERR_BAD_ARG;
    if (!tag) return RI_ERR_BAD_ARG;
    SmaContext context;
    context.group = (RtNat8)group;
    context.extra = extra;
    RtStatus s = writer->SetContext(context);
    if (s) return s;
    RtNat32 word = typeWord | tag->id;
    void *object = nullptr; // the object numbered here for its first appearance
    if ((word & RI_SMA_BY_REFERENCE) && value) {
        object = value;
        // An embedded object stream is shared by the object its record holds.
        if ((word & 0xFFFFFFu) == RI_SMA_TAG_EMBEDDED_ROB)
            memcpy(&object, (char *)value + offsetof(RtObjectRecord, value), sizeof object);
        // Status 0 means an earlier appearance was referred to and nothing more is due.
        // SMA_STATUS_END means the object was just numbered and must now be written in full.
        RtStatus r = writer->WriteReference(word, object);
        if (r == 0) return 0;
        if (r != SMA_STATUS_END) return r;
    }
    RcTagAttributes *table = new RcTagAttributes;
    if (!table || !table->table) {
        delete table;
        // The number was given out above, but its element will not appear, so a later appearance
        // must not refer to it.
        if (object) writer->ForgetNewReference(object);
        return 2;
    }
    RcUnknownElement *kept = nullptr;
    SmaModule *m = smaModule();
    if ((!m || m->writeUnknown) && value) {
        RtArchiveValue record{(RtInt32)word, value, 0, 0, 0, 0};
        RcUnknownElement *found = nullptr;
        if (tag->UnknownElements(&record, 0, &found) == 0 && found) {
            kept = found;
            if (kept->attributes) {
                RcTagAttributes *copy = kept->attributes->Copy();
                if (copy) {
                    table->Merge(copy);
                    delete copy;
                }
            }
        }
    }
    // Elements nest, so the enclosing element's current and pending table are put aside and
    // restored at the end. The value -1 says that no element is open at this level.
    RtInt32 saved = writer->current;
    writer->current = -1;
    RcTagAttributes *savedPending = writer->pendingTable;
    // A writer's BeginElement claims the table; as long as pendingTable still equals it, nobody
    // has, and it has to be deleted here.
    writer->pendingTable = table;
    if (value) {
        s |= tag->Write(writer, value, table);
        if (writer->pendingTable == table) {
            delete table; // the callback never began its element
            if (object) writer->ForgetNewReference(object);
        }
    } else {
        RcTagIntBase *nullTag = smaFindTag(RI_SMA_TAG_NULL);
        RtNat32 type = word & 0xFFFFFFu;
        if (nullTag)
            s |= nullTag->Write(writer, &type, table);
        else {
            delete table;
            s |= RI_ERR_BAD_ARG;
        }
        if (writer->pendingTable == table && nullTag) delete table;
    }
    writer->pendingTable = savedPending;
    if (kept) {
        RtStatus all = s;
        // These come before EndElement so that they nest inside this element. Each inner call
        // saves and restores the writer's state itself.
        for (RtNat32 i = kept->childCount; i-- > 0;) {
            RtArchiveValue *c = kept->children[i];
            if (!c || c->type == -1) continue;
            RcTagIntBase *t = smaFindTag((RtNat32)c->type);
            if (!t) continue;
            all |= WriteElement(t, ((RtNat32)c->type & 0xFFFFFFu) | (c->reference ? RI_SMA_BY_REFERENCE : 0), writer,
                                c->value, c->group, 0);
        }
        if (all == 0) {
            RiDiagnosticBegin(RI_SEVERITY_INFO, SMA_DIAG_UNKNOWN_WRITTEN, RI_MODULE_ARCHIVE);
            RiDiagnosticString(tag->name ? tag->name : "");
            RiDiagnosticEnd();
        }
        s |= all;
    }
    // Still -1 when the callback began no element or has ended it already.
    if (writer->current != -1) s |= writer->EndElement(writer->current);
    writer->current = saved;
    return s;
}

// ---- Tag manager -----------------------------------------------------------------------------

namespace {

RcTagManager *gTags = nullptr;

struct BuiltinRow {
    RtNat32 id;
    int kind; // 0 root, 1 embedded, 2 null, 3 value, 4 image, 5 shader, 6 view
};

const BuiltinRow BUILTIN[] = {
    {34, 1},   {RI_SMA_TAG_ROOT, 0}, {RI_SMA_TAG_NULL, 2}, {1, 3},   {2, 3},   {3, 3},   {4, 3},   {5, 3},
    {6, 3},    {7, 3},   {8, 3},   {9, 3},   {10, 3},  {11, 3},  {12, 3},  {13, 3},  {14, 3},  {15, 3},
    {16, 3},   {17, 3},  {18, 4},  {19, 4},  {112, 3}, {113, 3}, {114, 3}, {115, 3}, {116, 3}, {117, 3},
    {118, 3},  {119, 3}, {120, 3}, {121, 3}, {32, 3},  {33, 3},  {64, 5},  {65, 5},  {67, 5},  {68, 5},
    {69, 5},   {70, 5},  {96, 6},  {97, 6},
};

// The data-object map pairs, added after tags 19, 67 and 97 respectively.
const RtNat32 PAIRS_AFTER_19[][2] = {{1, 1},  {2, 2},   {4, 4},   {8, 4},  {5, 5},  {12, 6},
                                     {21, 7}, {10, 8},  {11, 9},  {15, 10}, {14, 11}, {3, 12},
                                     {13, 15}, {16, 16}, {6, 17}, {37, 18}};
const RtNat32 PAIRS_AFTER_67[][2] = {{30, 64}, {31, 65}};
const RtNat32 PAIRS_AFTER_97[][2] = {{32, 96}, {19, 97}};

// Pairs hold the data object number first and the tag second, the reverse of the call: the pair 8,
// 4 becomes RiSMATypeMapAdd(4, 8). Several numbers may share a tag, as 4 and 8 share tag 4.
RtStatus addPairs(const RtNat32 (*pairs)[2], size_t n) {
    if (!smaModule()) return 0; // the map lives in the module record
    RtStatus s = 0;
    for (size_t i = 0; i < n; ++i) s |= RiSMATypeMapAdd((RtInt32)pairs[i][1], pairs[i][0]);
    return s;
}

// All or nothing: one refused insert or map entry discards the manager, and Instance tries again
// on its next call.
RcTagManager *build() {
    RcTagManager *m = new RcTagManager;
    if (!m || !m->table) {
        delete m;
        return nullptr;
    }
    RtStatus s = 0;
    for (const BuiltinRow &row : BUILTIN) {
        RcTagIntBase *t = nullptr;
        switch (row.kind) {
        case 0: t = new RcTagIntRoot; if (!t) s |= 4; break;
        case 1: t = smaNewTagEmbeddedROB(); break;
        case 2: t = smaNewTagNull(); break;
        case 3: t = smaNewValueTag(row.id); break;
        case 4: t = smaNewImageTag(row.id); break;
        case 5: t = smaNewShaderTag(row.id); break;
        case 6: t = smaNewViewTag(row.id); break;
        }
        // A tag whose interpreter is not built in this library is left out.
        if (t && m->Insert(t)) {
            delete t;
            s |= 2;
        }
        if (row.id == 19) s |= addPairs(PAIRS_AFTER_19, 16);
        if (row.id == 67) s |= addPairs(PAIRS_AFTER_67, 2);
        if (row.id == 97) s |= addPairs(PAIRS_AFTER_97, 2);
    }
    if (s) {
        delete m;
        return nullptr;
    }
    return m;
}

} // namespace

RcTagManager *RcTagManager::Instance() {
    if (!gTags) gTags = build();
    return gTags;
}

void RcTagManager::Release() {
    delete gTags;
    gTags = nullptr;
}

RcTagIntBase *smaFindTag(RtNat32 id) {
    RcTagManager *m = RcTagManager::Instance();
    return m ? m->FindTag(id) : nullptr;
}

// ---- Value records ---------------------------------------------------------------------------

void smaReleaseValueRecord(RtArchiveValue *record) {
    // A released record has type -1, so a second release does nothing.
    if (!record || record->type == -1) return;
    if (record->value && !record->borrowed) {
        RcTagIntBase *t = smaFindTag((RtNat32)record->type);
        if (t) t->ReleaseValue(record);
    }
    record->type = -1;
    record->value = nullptr;
}

void smaDropValueRecord(RtArchiveValue *record) {
    if (!record) return;
    smaReleaseValueRecord(record);
    RiDeallocate(record);
}

// ---- Root element ------------------------------------------------------------------------------

RcRootElement::~RcRootElement() {
    RiGenericReferenceDestroy(list, [](void *d) { smaDropValueRecord((RtArchiveValue *)d); });
}

RtNat32 RcRootElement::Count() {
    if (!list) return 0;
    RtNat32 n = 1;
    for (RtGenericReference *p = list->next; p != list; p = p->next) ++n;
    return n;
}

RtArchiveValue *RcRootElement::Current() { return cursor && !done ? (RtArchiveValue *)cursor->datum : nullptr; }

// Ownership of the record passes to the caller. When the values A, B and C are in the ring, list
// is at C, the cursor at A, and taking A links C to B.
RtArchiveValue *RcRootElement::TakeNext() {
    if (!list || !cursor || done) return nullptr;
    // Detach the cursor's node; every taken node leaves the list.
    RtGenericReference *node = cursor;
    RtArchiveValue *value = (RtArchiveValue *)node->datum;
    if (node->next == node) {
        list = cursor = nullptr;
        done = 1;
    } else {
        // Nodes link forward only, so the predecessor is searched from list; with the cursor on
        // the oldest value that is list itself and the loop does not run.
        RtGenericReference *prev = list;
        while (prev->next != node) prev = prev->next;
        prev->next = node->next;
        if (list == node) {
            // The newest value was the last one.
            list = prev;
            cursor = nullptr;
            done = 1;
        } else {
            cursor = node->next;
        }
    }
    // Made a ring of its own with no datum, the node can be freed without touching the list or the
    // value returned.
    node->next = node;
    node->datum = nullptr;
    RiGenericReferenceDestroy(node, nullptr);
    return value;
}

// ---- Unknown element ---------------------------------------------------------------------------

RcUnknownElement::~RcUnknownElement() {
    delete attributes;
    for (RtNat32 i = 0; i < childCount; ++i) smaDropValueRecord(children[i]);
    RiDeallocate(children);
}

// On success the element owns the record and drops it in its destructor; on failure the array is
// unchanged and the record stays with the caller.
RtStatus RcUnknownElement::AddChild(RtArchiveValue *value) {
    RtArchiveValue **grown = (RtArchiveValue **)RiReallocate(children, sizeof(*children) * (childCount + 1));
    if (!grown) return RI_ERR_NO_MEMORY;
    children = grown;
    children[childCount++] = value;
    return 0;
}

// ---- Attribute tables ----------------------------------------------------------------------------

RtStatus RcTagAttributes::SetValue(RtNat32 number, const RtData *value, RtInt32 keep) {
    // With keep zero the table takes over the value's data, otherwise the data remains the
    // caller's. On any failure it stays with the caller, which is why owns is cleared before the
    // delete.
    if (!value) return RI_ERR_BAD_ARG;
    if (Find(number & 0xFFu)) return 2;
    RcTagAttrValue *v = new RcTagAttrValue(number, value, keep ? 0 : 1);
    if (!v) return RI_ERR_NO_MEMORY;
    if (Insert(v)) {
        v->owns = 0;
        delete v;
        return 2;
    }
    return 0;
}

// The pointer leads into the table's entry and lasts only as long as it. With take set the caller
// must free the data, though the entry stays in the table. Only the low eight bits of number
// count: 0x103 finds 3.
RtData *RcTagAttributes::GetValue(RtNat32 number, RtInt32 take) {
    RcTagAttrValue *v = (RcTagAttrValue *)Find(number & 0xFFu);
    if (!v) return nullptr;
    if (take) v->owns = 0;
    return &v->value;
}

// The flag 1 limits the result to arguments marked unknown in tag, so with a null tag nothing
// qualifies; the flag 2 moves values out of source instead of copying them.
RcTagAttributes *RcTagAttributes::Extract(RcTagIntBase *tag, RcTagAttributes *source, RtNat32 flags) {
    RcTagAttributes *out = new RcTagAttributes;
    if (!out || !out->table) {
        delete out;
        return nullptr;
    }
    if (!source) return out;
    // Collect the values first: moving changes the source table.
    RtNat32 n = 0;
    RcTagAttrValue *all[256];
    for (RcElement *e = source->First(); e && n < 256; e = source->Next()) all[n++] = (RcTagAttrValue *)e;
    for (RtNat32 i = 0; i < n; ++i) {
        RcTagAttrValue *v = all[i];
        if (flags & 1) {
            RcTagArg *arg = tag ? tag->Arg(v->id) : nullptr;
            if (!arg || !arg->unknown) continue;
        }
        if (flags & 2) {
            source->Remove(v);
            if (out->Insert(v)) delete v;
        } else {
            // Data the source entry does not own is passed on as the same pointer and marked as
            // not owned, so the result must not outlive it.
            RtData copy = v->value;
            if (v->owns && smaCopyValueData(&copy)) continue;
            if (out->SetValue(v->id, &copy, v->owns ? 0 : 1) && v->owns) smaFreeValueData(&copy);
        }
    }
    return out;
}

// Moves every value, leaving source empty. On a clash this table's value wins, the other is
// deleted and the status is nonzero.
RtStatus RcTagAttributes::Merge(RcTagAttributes *source) {
    if (!source) return 0;
    RtStatus s = 0;
    RtNat32 n = 0;
    RcTagAttrValue *all[256];
    for (RcElement *e = source->First(); e && n < 256; e = source->Next()) all[n++] = (RcTagAttrValue *)e;
    for (RtNat32 i = 0; i < n; ++i) {
        source->Remove(all[i]);
        RtStatus r = Insert(all[i]);
        if (r) delete all[i];
        s |= r;
    }
    return s;
}

RcTagAttributes *RcTagAttributes::Copy() {
    RcTagAttributes *out = new RcTagAttributes;
    if (!out || !out->table) {
        delete out;
        return nullptr;
    }
    for (RcElement *e = First(); e; e = Next()) {
        RcTagAttrValue *v = (RcTagAttrValue *)e;
        RtData copy = v->value;
        // The copy owns all of its data, borrowed or not in the original. One failure drops the
        // whole copy, so callers never see a partial one.
        if (smaCopyValueData(&copy)) {
            delete out;
            return nullptr;
        }
        out->SetValue(v->id, &copy, 0);
    }
    return out;
}
