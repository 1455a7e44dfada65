// binary.cpp - the binary archive writer and reader: magic, pager header and
// tag section, element headers, attribute lists and end markers, shared
// numbers; the reader turns the element stream back into element events for
// a target handler (the object reader, or a writer when copying).
#include <cstring>

#include "rismaio/smaint.h"

namespace {

// END_WORD does three jobs: it ends a wide attribute or argument list, it closes an element, and
// in the tag table it stands where the next tag id would be. For this reason none of those places
// can hold it as an ordinary number.
constexpr RtNat32 END_WORD = 0xFFFFFFFFu;
// Unknown tags a single file's tag table may add.
constexpr RtNat32 MAX_NEW_TAGS = 4096;

// This set must match the types smaWriteValue can store. An extra type here would pass the check
// in smaWriteAttributeList and then fail after its number was already in the stream. The 16-bit
// arrays are absent because neither smaWriteValue nor smaReadValue has a stored form for them.
bool encodable(RtType t) {
    switch (t) {
    case RI_TYPE_INT32: case RI_TYPE_NAT32: case RI_TYPE_ENUM: case RI_TYPE_BITFIELD: case RI_TYPE_FLOAT:
    case RI_TYPE_DOUBLE: case RI_TYPE_BOOLEAN: case RI_TYPE_NAT8: case RI_TYPE_COLOUR: case RI_TYPE_VECTOR:
    case RI_TYPE_POINT: case RI_TYPE_HPOINT: case RI_TYPE_DOUBLEPOINT: case RI_TYPE_DOUBLEVECTOR:
    case RI_TYPE_BOUNDS: case RI_TYPE_STRING: case RI_TYPE_INT32_ARRAY: case RI_TYPE_NAT32_ARRAY:
    case RI_TYPE_ENUM_ARRAY: case RI_TYPE_BITFIELD_ARRAY: case RI_TYPE_FLOAT_ARRAY: case RI_TYPE_DOUBLE_ARRAY:
    case RI_TYPE_NAT8_ARRAY: case RI_TYPE_GENERICPTR_ARRAY: return true;
    default: return false;
    }
}

// The small form keeps only the low eight bits, so callers must deal with 255 before they come
// here.
RtStatus putNumber(RcWriteBuffer *b, RtNat32 v, bool small) { return small ? smaPutN8(b, (RtNat8)v) : smaPutN32(b, v); }

// Reads an argument or attribute number; *end is set at the list terminator.
RtStatus getNumber(RcReadBuffer *b, bool small, RtNat32 *v, bool *end) {
    RtStatus s;
    if (small) {
        RtNat8 n;
        // The terminator depends on the width: 255 in the one-byte form, END_WORD in the four-byte
        // form. In the wide form 255 is therefore an ordinary number. A failed read never reports
        // the end, so callers test the status first.
        s = smaGetN8(b, &n);
        *v = n;
        *end = !s && n == 255;
    } else {
        s = smaGetN32(b, v);
        *end = !s && *v == END_WORD;
    }
    return s;
}

// Types are sized by their own flag (0x2), apart from numbers (0x4), so one stream may mix
// one-byte numbers with four-byte types. Types have no terminator value.
RtStatus getType(RcReadBuffer *b, bool small, RtType *t) {
    if (small) {
        RtNat8 n;
        RtStatus s = smaGetN8(b, &n);
        *t = n;
        return s;
    }
    return smaGetN32(b, t);
}

} // namespace

// ---- Attribute lists ----------------------------------------------------------------------------

RtStatus smaWriteAttributeList(RcTagAttributes *table, RcTagIntBase *tag, RcWriteBuffer *b, RtNat32 flags) {
    RtStatus s = 0;
    // An absent table counts as an empty list. The terminator is not written here in any case;
    // BeginElement adds it after the list.
    if (!table) return 0;
    for (RcElement *e = table->First(); e; e = table->Next()) {
        RcTagAttrValue *v = (RcTagAttrValue *)e;
        RcTagArg *arg = tag->Arg(v->id);
        if (!arg) continue;
        // With flag 0x40, attributes the program already defines are left out and just the ones
        // marked unknown are stored.
        if ((flags & 0x40) && !arg->unknown) continue;
        // Checked before anything is written, so a refused value leaves the stream whole.
        if (!encodable(v->value.type)) return s | RI_ERR_UNSUPPORTED;
        // With one-byte numbers 255 is the list terminator: attribute 255 cannot be
        // written without cutting the list short, so it is refused.
        if ((flags & 0x4) && v->id == 255) return s | RI_ERR_UNSUPPORTED;
        // An argument with a fixed type is stored without a type word, so the reader decodes it by
        // that type. A value of another type would be read at the wrong length and put everything
        // after it out of step.
        if (arg->valueType && arg->valueType != v->value.type) return s | RI_ERR_BAD_ARG;
        s |= putNumber(b, v->id, flags & 0x4);
        // The type goes into the stream just for arguments that have no fixed type; readOrSkipList
        // makes the same choice from its own tag definition.
        if (!arg->valueType) s |= putNumber(b, v->value.type, flags & 0x2);
        s |= smaWriteValue(b, &v->value);
        if (s & RI_FAILED_BIT) return s;
    }
    return s;
}

// One loop serves both reading and skipping, so the two cannot drift apart in how many bytes they
// consume. A null table means skip: values are decoded just far enough to step over them.
static RtStatus readOrSkipList(RcTagAttributes *table, RcTagIntBase *tag, RcReadBuffer *b, RtNat32 flags) {
    for (;;) {
        RtNat32 number;
        bool end;
        RtStatus s = getNumber(b, flags & 0x4, &number, &end);
        if (s) return s | RI_FAILED_BIT;
        if (end) return 0;
        // The wide form can carry numbers above 255, which are turned away before the lookup. An
        // unknown number is fatal, because without its argument the length of the value cannot be
        // known.
        RcTagArg *arg = number <= 255 ? tag->Arg(number) : nullptr;
        if (!arg) return smaBadData("attribute number");
        RtData v;
        memset(&v, 0, sizeof v);
        // A zero type means the argument is untyped, and then the type follows the number in the
        // stream.
        v.type = arg->valueType;
        if (!v.type) {
            s = getType(b, flags & 0x2, &v.type);
            if (s) return s | RI_FAILED_BIT;
        }
        s = smaReadValue(b, &v, table ? 0 : 1);
        if (s) {
            // An unsupported type here came from the file's own type word or the tag table, so it
            // is reported as bad data and not as a missing feature.
            if (s == RI_ERR_UNSUPPORTED) return smaBadData("attribute value type");
            return s | RI_FAILED_BIT;
        }
        if (table) {
            s = table->SetValue(number, &v, 0);
            if (s) {
                // A refused value still owns the text or array that smaReadValue allocated, so it
                // is released here. After success the value is left to the table.
                smaFreeValueData(&v);
                return s | RI_FAILED_BIT;
            }
        }
    }
}

RtStatus smaReadAttributeList(RcTagAttributes *table, RcTagIntBase *tag, RcReadBuffer *b, RtNat32 flags) {
    // A null table would silently turn the read into a skip, so it is refused here; skipping has
    // its own entry point.
    return table ? readOrSkipList(table, tag, b, flags) : RI_ERR_BAD_ARG;
}

RtStatus smaSkipAttributeList(RcTagIntBase *tag, RcReadBuffer *b, RtNat32 flags) {
    return readOrSkipList(nullptr, tag, b, flags);
}

// ---- Writer ---------------------------------------------------------------------------------------

RtStatus RcBinWriter::BeginDocument() {
    pager = source ? source->pager : nullptr;
    if (!pager) return 2;
    SmaModule *m = smaModule();
    // These defaults apply when there is no module. 0x2E sets bits 0x20, 0x8, 0x4 and 0x2, which
    // gives one-byte numbers and types and a tag table cut down to unknown arguments, without
    // names.
    RtNat32 pagerFlags = m ? m->pagerFlags : 2;
    RtNat32 exponent = m ? m->pageExponent : 16;
    RtNat32 streamFlags = m ? m->streamFlags : 0x2E;
    RtStatus s = source->Write("RiSMA", 5);
    if (!s) s = pager->Setup(pagerFlags, exponent);
    if (!s) s = pager->WriteHeader();
    if (s) return s;
    // The flags are added to those already set on the source, and the combined word is what gets
    // stored. The element writers use the same word, so it must not change once the document has
    // begun.
    source->streamFlags |= streamFlags;
    // The section is built in memory first because its length word comes before it in the file.
    // The second word is the start page, which the reader seeks to after the tag table.
    RcGrowBuffer b(512, 512);
    s |= smaPutN32(&b, source->streamFlags);
    s |= smaPutN32(&b, 0);
    s |= WriteTagTable(&b, source->streamFlags);
    RtNat8 word[4];
    smaStoreN32(word, b.size);
    s |= source->Write(word, 4);
    if (b.size) s |= source->Write(b.data, b.size);
    // The page store begins after everything written so far: 5 magic bytes, the pager header, the
    // 4-byte length word and the section itself. With a section of 12 bytes the base is the header
    // size plus 21. Prepare derives the same base when reading, so both sums must change together.
    s |= pager->SetStoreBase((uint64_t)pager->HeaderSize() + b.size + 9, 0);
    depth = 0;
    return s;
}

RtStatus RcBinWriter::WriteTagTable(RcGrowBuffer *b, RtNat32 flags) {
    if (!tags) return RI_ERR_BAD_ARG;
    RtStatus s = 0;
    bool names = flags & 0x10, small = flags & 0x4, smallType = flags & 0x2;
    for (RcElement *e = tags->First(); e; e = tags->Next()) {
        RcTagIntBase *t = (RcTagIntBase *)e;
        // Under flag 0x20 a tag at or below this version is listed just when it has unknown
        // arguments, and then with those alone. Later tags are listed in full.
        bool onlyUnknown = (flags & 0x20) && t->version <= 0x07030300u;
        if (onlyUnknown && !t->HasUnknownArg()) continue;
        s |= smaPutN32(b, t->id);
        s |= smaPutN32(b, t->version);
        if (names) {
            RtData text{};
            text.type = RI_TYPE_STRING;
            text.u.str = t->name;
            s |= smaWriteValue(b, &text);
        }
        for (RcElement *a = t->First(); a; a = t->Next()) {
            RcTagArg *arg = (RcTagArg *)a;
            if (onlyUnknown && !arg->unknown) continue;
            // A one-byte 255 would end the argument list here; such an argument is
            // left out (its attributes are refused by the attribute-list writer).
            if (small && arg->id == 255) continue;
            s |= putNumber(b, arg->id, small);
            // Argument 0 never gets a name, even when names are on. ReadTagTable applies the same
            // test, and a name written here would be taken there for the type.
            if (names && arg->id) {
                RtData text{};
                text.type = RI_TYPE_STRING;
                text.u.str = arg->name;
                s |= smaWriteValue(b, &text);
            }
            s |= putNumber(b, arg->valueType, smallType);
        }
        s |= small ? smaPutN8(b, 255) : smaPutN32(b, END_WORD);
    }
    s |= smaPutN32(b, END_WORD);
    return s;
}

// A pending shared number sets the by-reference bit and follows the group byte; without one the
// bit is cleared, so the word always tells the reader whether a number is there. The number is
// used up by this one header, so the next element does not inherit it.
RtStatus RcBinWriter::WriteElementHeader(RtNat32 w) {
    RtStatus s = smaPutN32(pager, pendingShared ? (w | RI_SMA_BY_REFERENCE) : (w & ~RI_SMA_BY_REFERENCE));
    s |= smaPutN8(pager, context.group);
    if (pendingShared) s |= smaPutN32(pager, pendingShared);
    pendingShared = 0;
    return s;
}

// The table is consumed on every path, including failure, so the caller must not touch it
// afterwards. Order in the stream is header, extra word, attributes, terminator, which is the
// order Parse reads them in.
RtStatus RcBinWriter::BeginElement(RtNat32 w, RcTagAttributes *table) {
    Consumed(table);
    RcTagIntBase *tag = tags ? tags->FindTag(w) : nullptr;
    if (!tag || !pager) {
        delete table;
        return RI_ERR_BAD_ARG;
    }
    // If WriteReference has just returned SMA_STATUS_END, its new number is still pending and goes
    // out with this header.
    RtStatus s = WriteElementHeader(w);
    if (w & 0x2000000u) {
        // The extra word is stored least significant byte first.
        RtNat8 bytes[4] = {(RtNat8)context.extra, (RtNat8)(context.extra >> 8), (RtNat8)(context.extra >> 16),
                           (RtNat8)(context.extra >> 24)};
        s |= pager->Write(bytes, 4);
    } else {
        // An element without the extra bit clears the word, so a stale value is not left in the
        // context.
        context.extra = 0;
    }
    RtNat32 flags = source->streamFlags;
    if (table) s |= smaWriteAttributeList(table, tag, pager, flags);
    delete table;
    s |= (flags & 0x4) ? smaPutN8(pager, 255) : smaPutN32(pager, END_WORD);
    ++depth;
    // The low 24 bits identify the element; the upper bits are flags such as the extra-word and
    // by-reference bits.
    current = (RtInt32)(w & 0xFFFFFFu);
    return s;
}

// An end with no open element is refused, since a stray end word would close the wrong element
// when read back.
RtStatus RcBinWriter::EndElement(RtInt32) {
    if (!pager || depth == 0) return RI_ERR_BAD_ARG;
    --depth;
    current = -1;
    return smaPutN32(pager, END_WORD);
}

RtStatus RcBinWriter::WriteReference(RtNat32 w, void *object) {
    if (!pager || !source) return RI_ERR_BAD_ARG;
    // The result tells the caller what to do next. An object already numbered gets a complete
    // bodiless header and that write's status. A new one gets the next number, say 8 after 7, and
    // SMA_STATUS_END: nothing is written yet, and the caller must follow with BeginElement, which
    // carries the 8. Later calls for the same object then write just a reference to 8.
    void *found = RiHashTableExtractRecord(source->shared, (uintptr_t)object);
    if (found) {
        pendingShared = (RtNat32)(uintptr_t)found;
        // A reference element carries no extra word.
        return WriteElementHeader(w & ~0x2000000u);
    }
    RtNat32 number = ++source->sharedCounter;
    RtStatus s = RiHashTableStoreRecord(source->shared, (uintptr_t)object, (void *)(uintptr_t)number);
    if (s) return s;
    pendingShared = number;
    return SMA_STATUS_END;
}

void RcBinWriter::ForgetNewReference(void *object) {
    // This undoes a WriteReference whose element will not be written. The record is cleared just
    // when it holds the pending number, so an object numbered earlier keeps its entry. Left in
    // place, the record would make later references point to an element that is not in the file.
    // The counter is not wound back; the reader accepts gaps because it asks only for a higher
    // number.
    if (pendingShared && source && source->shared &&
        (RtNat32)(uintptr_t)RiHashTableExtractRecord(source->shared, (uintptr_t)object) == pendingShared)
        RiHashTableStoreRecord(source->shared, (uintptr_t)object, nullptr);
    pendingShared = 0;
}

RtStatus RcBinWriter::EndDocument() {
    if (!pager) return RI_ERR_BAD_ARG;
    return pager->Flush();
}

// ---- Reader ---------------------------------------------------------------------------------------

RtStatus RcBinReader::Prepare(RcDataSourceAddress *position) {
    pager = source ? source->pager : nullptr;
    if (!pager) return 2;
    closeFlag = 0;
    if (!(source->openFlags & 1)) {
        RtStatus o = source->OpenRead();
        if (o & RI_FAILED_BIT) return 2;
    }
    RtStatus s = 0;
    // The magic, pager header and tag table are read once per source. The mark is set at the very
    // end, so a failed attempt starts again from the top next time.
    if (!source->headersRead) {
        pager->Reset();
        source->ResetShared();
        if (!source->IsBinaryArchive()) return smaBadData("archive magic");
        // A page size below 128 bytes is only a warning: the pages are read at
        // the size the file states.
        s = pager->ReadHeader();
        if (s & RI_FAILED_BIT) return s;
        RtNat8 word[4];
        if (source->Read(word, 4)) return 2;
        RtNat32 t = smaLoadN32(word);
        // The smallest valid section is 12 bytes: stream flags, start page and the END_WORD of an
        // empty tag table. The upper limit is checked before the length is used for an allocation.
        if (t < 12 || t > SMA_MAX_TAG_SECTION_BYTES) return smaBadField("tag section length", t);
        RtNat8 *bytes = (RtNat8 *)RiAllocate(t);
        if (!bytes) return RI_ERR_NO_MEMORY;
        if (source->Read(bytes, t)) {
            RiDeallocate(bytes);
            return 2;
        }
        RcGrowBuffer b(512, 256);
        b.Lend(bytes, t);
        RtNat32 startPage = 0;
        if (smaGetN32(&b, &source->streamFlags) || smaGetN32(&b, &startPage)) return 2;
        s |= ReadTagTable(&b, source->streamFlags);
        if (s & RI_FAILED_BIT) return s;
        uint64_t base = (uint64_t)pager->HeaderSize() + t + 9;
        // The short form of the magic takes 4 bytes fewer, so the page store begins that much
        // earlier.
        if (source->shortMagic) base -= 4;
        s |= pager->SetStoreBase(base, 0);
        s |= pager->SeekPage(startPage);
        if (s & RI_FAILED_BIT) return s;
        source->headersRead = 1;
    }
    if (position && position->kind == 1) {
        RcDataSourceAddressBin *p = (RcDataSourceAddressBin *)position;
        // A saved position is a page and a byte offset inside it. The offset is reached by reading
        // into nothing, which moves the pager forward.
        RtStatus r = pager->SeekPage(p->page);
        if (!r) r = pager->Read(nullptr, p->position);
        if (r) return s | r | RI_FAILED_BIT;
    }
    // The highest number is counted afresh for each pass; numbers met in earlier passes are
    // recognised through source->Known in Parse.
    highestShared = 0;
    return s;
}

// Tags go into the shared manager and not into the reader, so unknown tags from one file stay
// registered after it has been read. For a tag that is already known, the stored name and version
// are read and dropped.
RtStatus RcBinReader::ReadTagTable(RcGrowBuffer *b, RtNat32 flags) {
    RcTagManager *tags = RcTagManager::Instance();
    if (!tags) return RI_ERR_NO_MEMORY;
    bool names = flags & 0x10, small = flags & 0x4, smallType = flags & 0x2;
    RtNat32 added = 0;
    for (;;) {
        RtNat32 id;
        RtStatus s = smaGetN32(b, &id);
        if (s) return s | RI_FAILED_BIT;
        if (id == END_WORD) return 0;
        RtNat32 version;
        if (smaGetN32(b, &version)) return 2;
        RtData name{};
        name.type = RI_TYPE_STRING;
        if (names && (s = smaReadValue(b, &name, 0))) return s | RI_FAILED_BIT;
        RcTagIntBase *tag = tags->FindTag(id);
        if (!tag) {
            // The limit counts just the tags this call adds, so the 4097th unknown tag ends the
            // read.
            if (++added > MAX_NEW_TAGS) {
                RiDeallocate(name.u.str);
                return smaBadField("unknown tags in the tag table", added);
            }
            tag = new RcTagIntUnknown(id, name.u.str, version);
            if (!tag || !tag->RcElementHashTable::table) {
                delete tag;
                RiDeallocate(name.u.str);
                return RI_ERR_NO_MEMORY;
            }
            if (tags->Insert(tag)) {
                delete tag;
                RiDeallocate(name.u.str);
                return 2;
            }
        }
        RiDeallocate(name.u.str);
        for (;;) {
            RtNat32 number;
            bool end;
            if (getNumber(b, small, &number, &end)) return 2;
            if (end) break;
            RtData argName{};
            argName.type = RI_TYPE_STRING;
            // Argument 0 has no stored name, just as WriteTagTable leaves it out.
            if (names && number && (s = smaReadValue(b, &argName, 0))) return s | RI_FAILED_BIT;
            RtType type;
            if (getType(b, smallType, &type)) {
                RiDeallocate(argName.u.str);
                return 2;
            }
            // The program's own definition of a known argument decides how it is read.
            if (number <= 255 && !tag->Arg(number)) {
                // Numbers above 255 are still read in full, to keep the stream in step, but are
                // not registered. Of the results of AddArg, just 4 stops the read, as lack of
                // memory.
                RtStatus r = tag->AddArg(number, argName.u.str, type, 1);
                if (r == 4) {
                    RiDeallocate(argName.u.str);
                    return RI_ERR_NO_MEMORY;
                }
            }
            RiDeallocate(argName.u.str);
        }
    }
}

RtStatus RcBinReader::Parse(RcDataSourceAddress *) {
    if (!source || !pager) return RI_ERR_BAD_ARG;
    // A call handles one top element with all its content and returns when that closes; at the end
    // of the stream it returns success without any event.
    if (pager->AtEnd()) return 0;
    RtNat32 flagsWord = source->streamFlags;
    source->Position();
    RtNat32 w;
    RtStatus s = smaGetN32(pager, &w);
    if (s) return s;
    RtNat32 d = 0, skipDepth = 0;
    RtStatus total = 0;
    for (;;) {
        RcTagIntBase *tag = smaFindTag(w);
        if (!tag) return total | smaBadField("element tag", w);
        RtNat8 group;
        if ((s = smaGetN8(pager, &group))) return total | s;
        RtNat32 shared = 0;
        if ((w & RI_SMA_BY_REFERENCE) && (s = smaGetN32(pager, &shared))) return total | s;
        RtNat32 extra = 0;
        if (w & 0x2000000u) {
            RtNat8 bytes[4];
            if ((s = pager->Read(bytes, 4))) return total | s;
            extra = bytes[0] | ((RtNat32)bytes[1] << 8) | ((RtNat32)bytes[2] << 16) | ((RtNat32)bytes[3] << 24);
        }
        // The element about to be read would sit at depth d + 1. If the target asked at depth 2 to
        // skip, skipDepth is 2 and a child at depth 3 is skipped, while the element at depth 2
        // itself still gets its end event.
        bool inSkip = skipDepth && d + 1 > skipDepth;
        SmaContext context;
        context.group = group;
        context.extra = extra;
        context.shared = shared;
        if (!inSkip) target->SetContext(context);
        bool bodiless = false, fresh = false;
        if (w & RI_SMA_BY_REFERENCE) {
            // Numbers are given in order of first appearance: one above every number
            // seen so far introduces an object, any other is a reference. A number an
            // earlier pass over this source already met (content read later from a
            // saved position) is a reference too: its element carries no body.
            fresh = shared != 1 && shared > highestShared && !source->Known(shared);
            bodiless = !fresh;
            // The count also advances inside skipped content, otherwise a later reference to an
            // object defined there would look new and its missing body would be read.
            if (shared > highestShared) highestShared = shared;
            if (!inSkip) {
                if (copy) {
                    if (bodiless) {
                        // When copying, the file's number serves as the object key, and the target
                        // gives out its own numbers for the new archive.
                        RtStatus r = target->WriteReference(w, (void *)(uintptr_t)(shared == 1 ? 0 : shared));
                        // A number the copy never met has no element to carry it.
                        if (r == SMA_STATUS_END) target->DropPendingReference();
                        else total |= r;
                    }
                } else if (fresh) {
                    // The number is announced before BeginElement, so references inside the
                    // object's own content already find it defined.
                    RtStatus r = target->DefineNumber(nullptr, shared, source);
                    if (r & RI_FAILED_BIT) return total | r;
                } else if (shared != 1) {
                    void *object = source->Bound(shared, (RtInt32)(w & 0xFFFFFFu));
                    // A number whose object was released or never bound resolves to nothing.
                    if (object) {
                        RtArchiveValue probe{(RtInt32)(w & 0xFFFFFFu), object, group, 1, 0, 0};
                        RtStatus r = target->ReferenceObject(tag->GetObject(&probe), (RtInt32)(w & 0xFFFFFFu), context);
                        if (r & RI_FAILED_BIT) return total | r;
                    }
                }
            }
        }
        if (!bodiless) {
            // The depth comes from the file, so it is bounded here.
            if (++d > SMA_MAX_DEPTH) return total | smaBadField("element depth", d);
            if (!inSkip) {
                RcTagAttributes *table = new RcTagAttributes;
                if (!table || !table->table) {
                    delete table;
                    return total | RI_ERR_NO_MEMORY;
                }
                s = smaReadAttributeList(table, tag, pager, flagsWord);
                if (s & RI_FAILED_BIT) {
                    delete table;
                    return total | s;
                }
                source->Position();
                RtStatus b = 0;
                if (copy && fresh) {
                    RtStatus r = target->WriteReference(w, (void *)(uintptr_t)shared);
                    // SMA_STATUS_END means the number is new to the copy and waits for its
                    // element. Zero means the copy already had it and has written a reference, so
                    // no BeginElement takes over the table and it is deleted here.
                    if (r)
                        b = target->BeginElement(w, table);
                    else
                        delete table;
                } else {
                    b = target->BeginElement(copy ? (w & ~RI_SMA_BY_REFERENCE) : w, table);
                }
                // Warnings are gathered and parsing goes on; a failure ends it.
                total |= b;
                if (b & RI_FAILED_BIT) return total;
                // Flag 1 stops the pass after this element's begin event, with no end event for
                // it.
                if (flags & 1) return total;
                if (flags & 2) {
                    skipDepth = d;
                    // The skip request is cleared as soon as it is taken, so it covers this
                    // element's content and not that of its siblings.
                    flags &= ~2u;
                }
            } else {
                if ((s = smaSkipAttributeList(tag, pager, flagsWord))) return total | s;
            }
        } else {
            source->Position();
            if (d == 0) return total; // a document whose top is a reference
        }
        if ((s = smaGetN32(pager, &w))) return total | s;
        // Several elements may close in a row, so end words are consumed until another element
        // starts or the top one has closed. A bare reference has no end word and does not change
        // d.
        while (w == END_WORD && d > 0) {
            bool elementInSkip = skipDepth && d > skipDepth;
            if (!elementInSkip) {
                RtStatus e = target->EndElement(-1);
                total |= e;
                source->Position();
                // The element that asked for the skip has now closed, so its next sibling is
                // delivered normally.
                if (skipDepth == d) skipDepth = 0;
                if (e & RI_FAILED_BIT) return total;
            }
            --d;
            if (flags & 1) return total;
            if (d == 0) return total;
            if ((s = smaGetN32(pager, &w))) return total | s;
        }
    }
}
