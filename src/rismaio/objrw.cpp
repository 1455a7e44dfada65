// objrw.cpp - the object reader (element events -> kernel values, with the
// element stack, shared-number binding and kept unknown elements), the object
// writer, and the whole-archive functions of the module interface (read,
// read at a saved position, write, convert).
#include <atomic>
#include <cstring>

#include "rismaio/smaint.h"

namespace {

// The modules told of the end of every read (set once at their start; read
// by any reading thread).
constexpr int READ_END_WATCHERS = 4;
// A null entry is free. Entries are filled by smaReadEndWatch and not cleared again, so a reading
// thread can go through them without a lock.
std::atomic<SmaReadEndFunc> g_readEndWatchers[READ_END_WATCHERS];

// Runs while the outermost element still exists: EndElement calls it before the element's end
// function, and Close before it destroys elements left open.
void readEnds(RtArchiveElement *outermost) {
    for (auto &w : g_readEndWatchers)
        if (SmaReadEndFunc f = w.load(std::memory_order_acquire)) f(outermost);
}

void dropRecordDatum(void *datum) { smaDropValueRecord((RtArchiveValue *)datum); }

// Releases a record the reader made; a shared object's number stops resolving.
void releaseRecord(RcDataSource *source, RtArchiveValue *record) {
    if (!record) return;
    // The number is cleared before the value goes, so a later reference cannot resolve to a
    // released object. A borrowed record leaves the number alone, because the object belongs to
    // another record.
    if (record->shared && !record->borrowed && source && source->shared && record->type != -1)
        RiHashTableStoreRecord(source->shared, record->shared, nullptr);
    // The record's own memory is left to the caller, which frees it directly or through
    // dropRecordDatum.
    smaReleaseValueRecord(record);
}

void keptDiagnostic(RtStatus severity, RcTagIntBase *tag) {
    RiDiagnosticBegin(severity, SMA_DIAG_UNKNOWN_KEPT, RI_MODULE_ARCHIVE);
    RiDiagnosticString(tag && tag->name ? tag->name : "");
    RiDiagnosticEnd();
}

} // namespace

// Registering the same function again has no effect: a failed exchange puts the slot's occupant
// into expected, and finding the watcher there ends the search. Threads that register at once get
// different slots. There is room for four different functions.
void smaReadEndWatch(SmaReadEndFunc watcher) {
    if (!watcher) return;
    for (auto &w : g_readEndWatchers) {
        SmaReadEndFunc expected = nullptr;
        if (w.compare_exchange_strong(expected, watcher, std::memory_order_acq_rel) || expected == watcher) return;
    }
}

// ---- Element being read -------------------------------------------------------------------------

RtStatus RtArchiveElement::AddChildValue(void *value, RtInt32 type, RtNat8 g, RtNat32 reference, RtNat32 borrowed) {
    RtArchiveValue *record = (RtArchiveValue *)RiAllocate(sizeof(RtArchiveValue));
    // On either failure nothing has been added and the value still belongs to the caller.
    if (!record) return RI_ERR_NO_MEMORY;
    *record = RtArchiveValue{type, value, g, reference, borrowed, 0};
    RtGenericReference *node = RiGenericReferenceCreate(record);
    if (!node) {
        RiDeallocate(record);
        return RI_ERR_NO_MEMORY;
    }
    // The ring's handle moves to the new node. SetTypedObject relies on this when it takes the
    // record it has just added from the handle.
    children = RiGenericReferenceAppend(children, node);
    return 0;
}

RtStatus RtArchiveElement::SetTypedObject(RtInt32 type, void *value) {
    // The outermost element has no parent to collect its value, so the value waits in the element
    // until EndElement copies it to the reader's result.
    if (!parent) {
        resultType = type;
        resultValue = value;
        return 0;
    }
    RtStatus s = parent->AddChildValue(value, type, group, 0, 0);
    if (s) return s;
    ownRecord = (RtArchiveValue *)parent->children->datum;
    // The number came from DefineNumber by way of BeginElement. 0xFFFFFFFF marks the record as a
    // reference without binding a number. Clearing the field afterwards means that if the element
    // sets several values, the first one gets the number.
    if (declaredShared) {
        if (declaredShared != 0xFFFFFFFFu && source) {
            ++source->sharedCounter;
            source->Bind(declaredShared, tag ? (RtInt32)tag->id : (type & 0xFFFFFF), value);
            // Kept in the record so that releaseRecord can take the binding back if the value is
            // dropped.
            ownRecord->shared = declaredShared;
        }
        ownRecord->reference = 1;
        declaredShared = 0;
    }
    return 0;
}

// ---- Object reader --------------------------------------------------------------------------------

RcReader *RcObjectReader::NewStreamReader(RcElementHandler *target, RcDataSource *source, RtNat32 copy) {
    if (!source) return nullptr;
    RcReader *r = source->text ? smaNewTextReader(target, source, copy) : new RcBinReader(target, source, copy);
    // A reader that could not set itself up is deleted here, so callers test for null alone.
    if (r && !r->ready) {
        delete r;
        r = nullptr;
    }
    return r;
}

RcWriter *RcObjectReader::NewStreamWriter(RcDataSource *source) {
    if (!source) return nullptr;
    RcWriter *w = source->text ? smaNewTextWriter(source) : new RcBinWriter(source);
    // A writer needs its tag table as well as its own setup; without either it is treated as not
    // created.
    if (w && (!w->ready || !w->tags)) {
        delete w;
        w = nullptr;
    }
    return w;
}

RtStatus RcObjectReader::Open(RcDataSource *source) {
    // One source at a time: Close has to come before the next Open. A result type of -1 then
    // stands for no object read yet.
    if (reader || !source) return RI_ERR_BAD_ARG;
    reader = NewStreamReader(this, source, 0);
    if (!reader) return RI_ERR_NO_MEMORY;
    stackReady = 1;
    top = nullptr;
    ghost = 0;
    result = RtArchivePair{-1, nullptr};
    prepared = 0;
    stop = 0;
    return 0;
}

RtStatus RcObjectReader::OpenCopy(RcDataSource *from, RcDataSource *to) {
    if (reader || !from || !to) return RI_ERR_BAD_ARG;
    // In a copy the reader reports to the stream writer, not to this object. No elements are
    // stacked and no values are built, so top stays null throughout.
    copyWriter = NewStreamWriter(to);
    reader = copyWriter ? NewStreamReader(copyWriter, from, 1) : nullptr;
    if (!reader || !copyWriter) {
        // Nothing half made is kept, and the failure is reported.
        delete reader;
        delete copyWriter;
        reader = nullptr;
        copyWriter = nullptr;
        return RI_ERR_NO_MEMORY;
    }
    stackReady = 1;
    result = RtArchivePair{-1, nullptr};
    // The source's tag table is read first so that the copy declares its tags.
    RtStatus s = reader->Prepare(nullptr);
    // The reader and writer remain in place after this failure, and the caller's Close deletes
    // them.
    if (s & RI_FAILED_BIT) return s;
    prepared = 1;
    return s | copyWriter->BeginDocument();
}

RtStatus RcObjectReader::Read(RcDataSourceAddress *position) {
    if (!reader || !stackReady) return RI_ERR_BAD_ARG;
    RtStatus warn = 0;
    // The tag table is prepared once for sequential reads, and again whenever a position is given.
    // After OpenCopy it is already prepared, so a Read without a position goes straight to
    // parsing.
    if (!prepared || position) {
        RtStatus s = reader->Prepare(position);
        if (s & RI_FAILED_BIT) return s;
        warn = s;
        prepared = 1;
    }
    RtStatus s = reader->Parse(position);
    if (s == 0) return warn;
    // A status without the failure bit and with no element open needs no clean-up. In the
    // remaining cases the open elements are ended below, so their values reach the result or are
    // released.
    if (!(s & RI_FAILED_BIT) && !top) return warn | s;
    return warn | s | EndAll();
}

RtStatus RcObjectReader::EndAll() {
    RtStatus s = 0;
    // Must be cleared first: with ghosts outstanding, EndElement counts them off without removing
    // an element from the stack.
    ghost = 0;
    while (top) s |= EndElement((RtInt32)top->tag->id);
    return s;
}

RtStatus RcObjectReader::Close() {
    // Closing a reader that is not open answers SMA_STATUS_END and does no harm, so a second Close
    // is allowed.
    RtStatus s = (reader && stackReady) ? 0 : SMA_STATUS_END;
    prepared = 0;
    // Elements left open are destroyed with their values; the read ends
    // with them.
    if (top) {
        RtArchiveElement *outermost = top;
        while (outermost->parent) outermost = outermost->parent;
        readEnds(outermost);
    }
    // These elements are destroyed without calling their end functions, innermost first, together
    // with the child values they had collected.
    while (top) {
        RtArchiveElement *e = top;
        top = e->parent;
        RiGenericReferenceDestroy(e->children, dropRecordDatum);
        delete e->attributes;
        delete e;
    }
    ghost = 0;
    stackReady = 0;
    // The reader goes before the writer because in a copy the writer is the reader's target.
    delete reader;
    reader = nullptr;
    delete copyWriter;
    copyWriter = nullptr;
    return s;
}

RtStatus RcObjectReader::BeginElement(RtNat32 w, RcTagAttributes *table) {
    // The table belongs to this method on every path: it is deleted here or attached to the new
    // element, so the caller must not touch it afterwards.
    if (stop) {
        delete table;
        return 0;
    }
    RcTagIntBase *tag = smaFindTag(w);
    // Below a failed element, or for a tag nobody knows, nothing is created; the
    // matching ends are counted off.
    if (ghost || !tag || (top && (top->flags & 2))) {
        // If a failed A contains B and B contains C, their starts raise the count to 2, their ends
        // bring it back to 0, and the next end is A's own.
        ++ghost;
        delete table;
        if (reader) reader->flags |= 2;
        return 0;
    }
    RtArchiveElement *e = new RtArchiveElement;
    if (!e) {
        delete table;
        return RI_ERR_NO_MEMORY;
    }
    e->parent = top;
    e->flags = top ? top->flags : 0;
    e->source = reader ? reader->source : nullptr;
    e->attributes = table;
    e->tag = tag;
    e->group = context.group;
    if (top) {
        // Remembers the newest child so far. If the new element fails, EndElement treats whatever
        // follows this mark in the parent's ring as belonging to it.
        top->mark = top->children;
        // A number defined inside the parent goes to the next element begun there and is then
        // cleared, so a later sibling does not inherit it. An outermost element takes its number
        // from pendingTop in the same way.
        e->declaredShared = top->pendingShared;
        top->pendingShared = 0;
    } else {
        e->declaredShared = pendingTop;
        pendingTop = 0;
    }
    top = e;
    // This bit in the type word marks the element as failed from the outset. Its begin function
    // still runs, but elements below it are counted as ghosts.
    if (w & 0x4000000u) {
        e->flags |= 2;
        if (reader) reader->flags |= 2;
    }
    // Elements with a marker tag have no begin or end step; KeepUnknown builds their value when
    // they end.
    if (!tag->unknownMarker) {
        RtStatus r = tag->Begin(e);
        if (r || (e->flags & 2)) {
            e->flags |= 2;
            if (reader) reader->flags |= 2;
        }
    }
    RtStatus s = 0;
    if (e->flags & 1) {
        // The order matters: EndElement returns at once when stop is set, so the open elements
        // have to be ended first. That deletes the new element too, so e must not be used after
        // this point.
        s = EndAll();
        stop = 1;
        if (reader) reader->flags |= 1;
    }
    // Group and extra apply to a single element. The group has been copied into it, and the reset
    // keeps the next element from inheriting either.
    context.group = 0;
    context.extra = 0;
    return s;
}

// Saves what no interpreter took. For a marker tag the whole element becomes an RcUnknownElement;
// for a known tag just its leftover attributes and children do, attached to the value the element
// produced. Without a module record, keeping is the default.
void RcObjectReader::KeepUnknown(RtArchiveElement *e) {
    SmaModule *m = smaModule();
    bool keep = !m || m->keepUnknown;
    RcDataSource *source = e->source;
    if (e->tag->unknownMarker) {
        if (!keep) {
            keptDiagnostic(RI_SEVERITY_INFO, e->tag);
            return;
        }
        RcUnknownElement *u = new RcUnknownElement;
        if (!u) return;
        u->tag = (RtInt32)e->tag->id;
        u->attributes = e->attributes;
        // The table has moved to the unknown element; clearing the pointer stops EndElement from
        // deleting it as well.
        e->attributes = nullptr;
        while (e->children) {
            RtGenericReference *node = nullptr;
            // Gathered starting at the handle (the newest), then the oldest onwards.
            RtGenericReference *handle = e->children;
            RtArchiveValue *record = (RtArchiveValue *)handle->datum;
            if (handle->next == handle) {
                e->children = nullptr;
                node = handle;
            } else {
                // The links run one way, so the node before the handle is found by going round the
                // ring. It becomes the new handle: children added as A, B, C are taken C, B, A.
                RtGenericReference *prev = handle->next;
                while (prev->next != handle) prev = prev->next;
                prev->next = handle->next;
                e->children = prev;
                handle->next = handle;
                node = handle;
            }
            // Clearing the datum lets the node be destroyed while its record lives on in the
            // unknown element.
            node->datum = nullptr;
            RiGenericReferenceDestroy(node, nullptr);
            if (!record || record->type == -1) {
                RiDeallocate(record);
                continue;
            }
            // A nonzero answer means the record was not taken, so its value and memory are still
            // released here.
            if (u->AddChild(record)) releaseRecord(source, record), RiDeallocate(record);
        }
        // On failure nobody holds the unknown element, and deleting it also disposes of what was
        // moved into it.
        if (e->SetObject(u)) delete u;
        return;
    }
    RcTagAttributes *attrs = nullptr;
    if (e->attributes && e->tag->HasUnknownArg()) attrs = RcTagAttributes::Extract(e->tag, e->attributes, 3);
    bool anyChild = false;
    if (e->children) {
        RtGenericReference *p = e->children;
        do {
            RtArchiveValue *r = (RtArchiveValue *)p->datum;
            if (r && r->type != -1) anyChild = true;
            p = p->next;
        } while (p != e->children);
    }
    // Nothing was left over, so no unknown element is built; an empty extracted table is
    // discarded.
    if ((!attrs || attrs->count == 0) && !anyChild) {
        delete attrs;
        return;
    }
    if (!keep) {
        delete attrs;
        keptDiagnostic(RI_SEVERITY_INFO, e->tag);
        return;
    }
    RcUnknownElement *u = new RcUnknownElement;
    if (!u) {
        delete attrs;
        return;
    }
    u->tag = (RtInt32)e->tag->id;
    u->attributes = attrs;
    RtArchiveValue top{e->resultType, e->resultValue, e->group, 0, 0, 0};
    // A nested element's value sits in the parent's ring as ownRecord. The outermost one has no
    // such record, so a temporary one on the stack describes its result. Null means the element
    // produced no value to attach anything to.
    RtArchiveValue *record = e->parent ? e->ownRecord : (e->resultType != -1 ? &top : nullptr);
    RcUnknownElement *slot = u;
    // Attached before any child is moved: if the value refuses it, the children are still in the
    // element's ring, where EndElement releases them.
    if (!record || record->type == -1 || e->tag->UnknownElements(record, 1, &slot) != 0) {
        u->ReleaseReference();
        keptDiagnostic(RI_SEVERITY_WARNING, e->tag);
        return;
    }
    // The value now holds the unknown element; children still present move into it.
    while (e->children) {
        RtGenericReference *handle = e->children;
        RtArchiveValue *r = (RtArchiveValue *)handle->datum;
        if (handle->next == handle) {
            e->children = nullptr;
        } else {
            RtGenericReference *prev = handle->next;
            while (prev->next != handle) prev = prev->next;
            prev->next = handle->next;
            e->children = prev;
            handle->next = handle;
        }
        handle->datum = nullptr;
        RiGenericReferenceDestroy(handle, nullptr);
        if (!r || r->type == -1) {
            RiDeallocate(r);
            continue;
        }
        if (u->AddChild(r)) {
            releaseRecord(source, r);
            RiDeallocate(r);
        }
    }
}

RtStatus RcObjectReader::EndElement(RtInt32 a) {
    if (stop) return 0;
    if (ghost) {
        --ghost;
        return 0;
    }
    RtArchiveElement *e = top;
    if (!e) return 2;
    RtArchiveElement *p = e->parent;
    RtStatus result = 0;
    // -1 ends whatever element is open. A different tag gives status 2, but the innermost element
    // is ended all the same so that the stack keeps step with the input.
    if (a != -1 && (RtNat32)a != e->tag->id) result = 2;
    // The parent can be marked as failed while this element is open. Its end function and
    // KeepUnknown are then skipped, and its child values are released below.
    bool parentFailed = p && (p->flags & 2);
    bool released = false;
    if (!p) readEnds(e);
    if (!e->tag->unknownMarker && !parentFailed) {
        RtStatus s = e->tag->End(e, e->childrenStatus);
        // An element whose end lost part of the file for want of memory (its
        // own lists, or a binding that could not be kept) fails the whole
        // read, whatever its parent would do without it, as when the
        // reader's own allocations fail.
        const bool failsRead = e->flags & RI_SMA_ELEMENT_FAILS_READ;
        if (failsRead) s |= RI_ERR_NO_MEMORY;
        // The parent collects its children's statuses; the top element's own
        // status is the read's.
        if (p)
            p->childrenStatus |= s;
        else
            result |= s;
        if (failsRead) result |= s;
        if (s & RI_FAILED_BIT) {
            released = true;
            if (p) {
                // Values added to the parent after its mark are this element's.
                if (p->children && p->mark != p->children) {
                    RtGenericReference *last = p->children;
                    // With A and B present before (mark at B) and C and D added by this element, B
                    // is linked back to A and becomes the handle, while D is linked to C. That
                    // leaves two closed rings. Without a mark, the whole ring is this element's.
                    RtGenericReference *first = p->mark ? p->mark->next : last->next;
                    if (p->mark) {
                        p->mark->next = last->next;
                        p->children = p->mark;
                    } else {
                        p->children = nullptr;
                    }
                    last->next = first;
                    RtGenericReference *q = first;
                    do {
                        releaseRecord(e->source, (RtArchiveValue *)q->datum);
                        q = q->next;
                    } while (q != first);
                    RiGenericReferenceDestroy(last, dropRecordDatum);
                }
            } else if (e->resultType != -1) {
                // The result is cleared after its release, so Result() cannot hand out a freed
                // value.
                RtArchiveValue r{e->resultType, e->resultValue, e->group, 0, 0, 0};
                smaReleaseValueRecord(&r);
                e->resultType = -1;
                e->resultValue = nullptr;
            }
        }
    }
    // Skipped after a failure because ownRecord may point to a record that was just freed with the
    // parent's ring.
    if (!released && !(e->flags & 1) && !parentFailed) KeepUnknown(e);
    // Child values nobody took are released.
    if (e->children) {
        RtGenericReference *q = e->children;
        do {
            releaseRecord(e->source, (RtArchiveValue *)q->datum);
            q = q->next;
        } while (q != e->children);
        RiGenericReferenceDestroy(e->children, dropRecordDatum);
        e->children = nullptr;
    }
    top = p;
    if (!p) {
        // If the outermost element set no value, the type passed to this call takes its place.
        // When that is -1, the result means no object.
        this->result = RtArchivePair{e->resultType != -1 ? e->resultType : a, e->resultValue};
    } else if (!(p->flags & 2) && reader) {
        // Undoes the mark that BeginElement or a ghost set on the reader, since the siblings that
        // follow are to be read normally.
        reader->flags &= ~2u;
    }
    delete e->attributes;
    delete e;
    return result;
}

RtStatus RcObjectReader::Content(RtData *value) {
    if (!top || !value) return 2;
    if (!top->attributes) {
        top->attributes = new RcTagAttributes;
        if (!top->attributes) return RI_ERR_NO_MEMORY;
    }
    // Content is stored as attribute 0 of the open element, so interpreters read it like any other
    // attribute. The final 0 has the sense described for owned values in RiSMAAttributesSetValue.
    return top->attributes->SetValue(0, value, 0);
}

RtStatus RcObjectReader::ReferenceObject(void *object, RtInt32 tag, const SmaContext &c) {
    RcTagIntBase *t = smaFindTag((RtNat32)tag);
    const RtInt32 type = (RtInt32)((RtNat32)tag & 0xFFFFFFu);
    // An interpreter that counts references (kept unknown elements, a type
    // with its own get-object function) handed out a reference of its own:
    // the record keeps it and releases it like any value it owns. Any other
    // reference borrows the object.
    const bool owns = object && t && t->GetObjectAddsReference();
    // Every path that ends without a record in the ring has to call this, or the extra reference
    // would be lost. For a borrowed object it does nothing.
    auto giveBack = [&] {
        if (!owns) return;
        RtArchiveValue r{type, object, c.group, 1, 0, 0};
        t->ReleaseValue(&r);
    };
    if (!top) {
        giveBack();
        return RI_ERR_BAD_ARG;
    }
    if (ghost || (top->flags & 2)) {
        giveBack();
        // Answers 0 because a reference inside a skipped part is not an error.
        return 0;
    }
    RtStatus s = top->AddChildValue(object, type, c.group, 1, owns ? 0 : 1);
    if (s) giveBack();
    return s;
}

RtStatus RcObjectReader::DefineNumber(void *, RtNat32 number, RcDataSource *source) {
    // Numbers inside a skipped part are ignored; otherwise they would be bound to the next element
    // that is read.
    if (ghost) return 0;
    if (!top) {
        pendingTop = number;
        return 0;
    }
    top->pendingShared = number;
    if (source) top->source = source;
    return 0;
}

// ---- Object writer ----------------------------------------------------------------------------------

RtStatus RcObjectWriter::Open(RcDataSource *source) {
    if (writer || !source) return RI_ERR_BAD_ARG;
    writer = RcObjectReader::NewStreamWriter(source);
    if (!writer) return RI_ERR_NO_MEMORY;
    // The document starts with the first write, so opening and closing an unused writer writes no
    // document.
    begun = 0;
    return 0;
}

RtStatus RcObjectWriter::WriteObject(void *value, RtNat32 typeWord) {
    RcTagIntBase *tag = smaFindTag(typeWord);
    if (!writer || !tag) return RI_ERR_BAD_ARG;
    if (!begun) {
        // Set before the attempt, so a failed start is not repeated by the next write, and Close
        // still ends the document.
        begun = 1;
        RtStatus s = writer->BeginDocument();
        if (s) return s;
    }
    return RcTagIntBase::WriteElement(tag, typeWord, writer, value, 0, 0);
}

RtStatus RcObjectWriter::BeginRoot() {
    if (!writer) return RI_ERR_BAD_ARG;
    if (!begun) {
        begun = 1;
        RtStatus s = writer->BeginDocument();
        if (s) return s;
    }
    SmaContext c;
    // A fresh context keeps group or extra values set earlier from being written with the root
    // element.
    writer->SetContext(c);
    return writer->BeginElement(RI_SMA_TAG_ROOT, nullptr);
}

RtStatus RcObjectWriter::EndRoot() {
    if (!writer || !begun) return RI_ERR_BAD_ARG;
    return writer->EndElement((RtInt32)RI_SMA_TAG_ROOT);
}

RtStatus RcObjectWriter::Close() {
    if (!writer) return SMA_STATUS_END;
    RtStatus s = 0;
    // The document is ended while the writer still exists. Its status is kept until after the
    // deletion, so the caller learns of a failure here.
    if (begun) s = writer->EndDocument();
    begun = 0;
    delete writer;
    writer = nullptr;
    return s;
}

// ---- Whole archives ----------------------------------------------------------------------------------

extern "C" {

// Reads one object with a reader of its own. The pair is set to "no object" before anything can
// fail, so a caller that passed a pair always finds it defined.
RtStatus RiSMASourceReadAt(RcDataSource *source, RcDataSourceAddress *address, RtArchivePair *pair) {
    if (!pair) return RI_ERR_BAD_ARG;
    *pair = RtArchivePair{-1, nullptr};
    if (!source) return RI_ERR_BAD_ARG;
    RcObjectReader reader;
    RtStatus s = reader.Open(source);
    if (s) return s;
    s = reader.Read(address);
    // Fetched before Close; from here on this function is responsible for the value.
    RtArchivePair got = reader.Result();
    reader.Close();
    if ((s & RI_FAILED_BIT) && got.value) {
        // A failed read hands out nothing half built.
        RtArchiveValue r{got.type, got.value, 0, 0, 0, 0};
        smaReleaseValueRecord(&r);
        got = RtArchivePair{-1, nullptr};
    }
    // A read that yields no object at all has failed, whatever the elements
    // answered on the way.
    if (!(s & RI_FAILED_BIT) && got.type == -1) s |= smaBadData("the archive yields no object");
    *pair = got;
    return s;
}

RtStatus RiSMASourceRead(RcDataSource *source, RtArchivePair *pair) { return RiSMASourceReadAt(source, nullptr, pair); }

RtStatus RiSMASourceWrite(RcDataSource *source, const RtArchivePair *pair) {
    if (!pair || !source) return RI_ERR_BAD_ARG;
    RcObjectWriter writer;
    RtStatus s = writer.Open(source);
    if (s) return s;
    s = writer.WriteObject(pair->value, (RtNat32)pair->type);
    // Close runs even if the object could not be written, and both statuses are reported.
    s |= writer.Close();
    return s;
}

// Passes element events straight from one stream to the other, without building the archived
// objects in memory.
RtStatus RiSMASourceConvert(RcDataSource *from, RcDataSource *to) {
    if (!from || !to) return RI_ERR_BAD_ARG;
    RcObjectReader reader;
    RtStatus s = reader.OpenCopy(from, to);
    if (!(s & RI_FAILED_BIT)) {
        s |= reader.Read(nullptr);
        // Called here because RcObjectReader::Close deletes the copy writer without ending its
        // document.
        s |= reader.copyWriter->EndDocument();
    }
    reader.Close();
    // Both sources are rewound even after a failure, once the reader and writer using them are
    // gone.
    s |= from->Rewind();
    s |= to->Rewind();
    return s;
}

RtArchiveValue *RiSMARootTakeNext(void *root) { return root ? ((RcRootElement *)root)->TakeNext() : nullptr; }

RtNat32 RiSMARootCount(void *root) { return root ? ((RcRootElement *)root)->built : 0; }

} // extern "C"
