// text.cpp - the archive's XML text form: value texts, the naming rule of
// tags and arguments, the text writer (one element per value, attributes by
// argument name, argument 0 as the content line) and the text reader that a
// plugged-in XML parser drives through the module's parser hooks.
//
// Every document written is well-formed XML 1.0: markup characters are
// escaped, bytes that are not well-formed UTF-8 and control characters XML
// does not allow become U+FFFD, and names that are not plain XML names are
// written in a numbered form ("_tag_7F0001", "_arg_3") that reads back to the
// same tag and argument.
#include "rismaio/smatext.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ---- A growable text in kernel memory ----------------------------------------------------------

struct Text {
    char *data = nullptr;
    size_t size = 0, capacity = 0;
    // Set by the first failed allocation and never cleared; later appends then do nothing and Take
    // returns null, so callers need not check each step.
    bool failed = false;
    bool Reserve(size_t more) {
        if (failed) return false;
        // The extra byte is for the closing zero. Growth doubles from 256: 300 bytes into an empty
        // text need 301, so 512 are requested.
        if (size + more + 1 <= capacity) return true;
        size_t want = capacity ? capacity : 256;
        while (want < size + more + 1) want *= 2;
        char *grown = (char *)RiReallocate(data, want);
        if (!grown) {
            failed = true;
            return false;
        }
        data = grown;
        capacity = want;
        return true;
    }
    void Append(const char *bytes, size_t n) {
        if (!Reserve(n)) return;
        memcpy(data + size, bytes, n);
        size += n;
        data[size] = 0;
    }
    void Append(const char *s) { Append(s, strlen(s)); }
    // Hands the text to the caller (null when empty or when memory failed).
    char *Take() {
        char *out = data;
        if (failed || size == 0) {
            RiDeallocate(data);
            out = nullptr;
        }
        data = nullptr;
        size = capacity = 0;
        return out;
    }
    ~Text() { RiDeallocate(data); }
};

// A finite double beyond the single range is turned into an infinity by hand, since converting it
// directly is undefined in C++; 1e300 prints as inf.
void appendSingle(Text &t, double v) {
    char b[40];
    float f;
    if (std::isfinite(v) && std::fabs(v) > FLT_MAX)
        f = v > 0 ? INFINITY : -INFINITY;
    else
        f = (float)v;
    // Nine significant digits give every single back exactly.
    snprintf(b, sizeof b, "%.9g", (double)f);
    t.Append(b);
}

void appendDouble(Text &t, double v) {
    char b[40];
    // Seventeen significant digits give every double back exactly.
    snprintf(b, sizeof b, "%.17g", v);
    t.Append(b);
}

// The format has to match isSigned, because the value is passed as long or as unsigned long. The
// bits 0xFFFFFFFF print as -1 when signed and as 4294967295 otherwise.
void appendNumber(Text &t, const char *format, RtNat32 v, bool isSigned) {
    char b[24];
    if (isSigned)
        snprintf(b, sizeof b, format, (long)(RtInt32)v);
    else
        snprintf(b, sizeof b, format, (unsigned long)v);
    t.Append(b);
}

const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ---- Escaping into a grow buffer ------------------------------------------------------------------

// The length of the well-formed UTF-8 sequence at p (n bytes left) that XML
// allows, or 0.
size_t utf8Length(const RtNat8 *p, size_t n) {
    RtNat8 c = p[0];
    size_t len;
    // These bounds apply to the second byte only. They shut out overlong forms, surrogates and
    // values above U+10FFFF: E0 80 80 fails because 80 lies below A0.
    RtNat8 lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else
        return 0;
    if (n < len) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < len; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    // U+FFFE and U+FFFF are not XML characters.
    if (len == 3 && c == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) return 0;
    return len;
}

// Appends text as XML character data; inAttribute keeps line breaks and tabs
// from being normalised away by a reader.
RtStatus appendEscaped(RcGrowBuffer *out, const char *text, bool inAttribute) {
    if (!text) return 0;
    RtStatus s = 0;
    const RtNat8 *p = (const RtNat8 *)text;
    size_t n = strlen(text);
    // Unchanged bytes are gathered and written in one piece ending at the position given to flush,
    // so plain text takes a single Write.
    size_t run = 0; // bytes copied unchanged, pending
    auto flush = [&](size_t at) {
        if (run) s |= out->Write(p + at - run, (RtNat32)run);
        run = 0;
    };
    for (size_t i = 0; i < n;) {
        RtNat8 c = p[i];
        const char *rep = nullptr;
        size_t step = 1;
        switch (c) {
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '"': rep = "&quot;"; break;
        // Escaped in content too, because an XML parser turns a bare carriage return into a line
        // feed.
        case '\r': rep = "&#13;"; break;
        case '\n': rep = inAttribute ? "&#10;" : nullptr; break;
        case '\t': rep = inAttribute ? "&#9;" : nullptr; break;
        default:
            if (c < 0x20) {
                rep = "\xEF\xBF\xBD";
            } else if (c >= 0x80) {
                step = utf8Length(p + i, n - i);
                if (!step) {
                    rep = "\xEF\xBF\xBD";
                    // One byte only is replaced, so the next is examined afresh: C3 41 becomes
                    // U+FFFD followed by A.
                    step = 1;
                }
            }
        }
        if (rep) {
            flush(i);
            s |= out->Write(rep, (RtNat32)strlen(rep));
        } else {
            run += step;
        }
        i += step;
    }
    flush(n);
    return s;
}

RtStatus appendText(RcGrowBuffer *out, const char *text) { return out->Write(text, (RtNat32)strlen(text)); }

RtStatus appendIndent(RcGrowBuffer *out, RtNat32 blanks) {
    static const char spaces[] = "                                                                ";
    RtStatus s = 0;
    while (blanks) {
        RtNat32 k = blanks < 64 ? blanks : 64;
        s |= out->Write(spaces, k);
        blanks -= k;
    }
    return s;
}

// A plain XML name: an ASCII letter or "_" first, then letters, digits, ".", "-", "_".
bool plainName(const char *name) {
    // Stricter than XML, which also admits colons and many non-ASCII letters; names refused here
    // are written in numbered form.
    if (!name || !*name) return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(name[0])) return false;
    for (const char *p = name + 1; *p; ++p)
        if (!letter(*p) && !(*p >= '0' && *p <= '9') && *p != '.' && *p != '-') return false;
    return true;
}

// Parses "<prefix><digits>" in the given base; false when the name has another form.
bool numberedName(const char *name, const char *prefix, int base, RtNat32 digits, RtNat32 *out) {
    size_t k = strlen(prefix);
    if (strncmp(name, prefix, k) != 0) return false;
    const char *p = name + k;
    size_t n = strlen(p);
    // The digit limit also keeps v from overflowing: six hexadecimal digits end at 0xFFFFFF, three
    // decimal ones at 999. Lower-case hexadecimal digits are refused below, matching the upper
    // case that the writer prints.
    if (n == 0 || n > digits) return false;
    RtNat32 v = 0;
    for (; *p; ++p) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            return false;
        v = v * (RtNat32)base + (RtNat32)d;
    }
    *out = v;
    return true;
}

} // namespace

// ---- Value texts ----------------------------------------------------------------------------------

char *smaBase64Encode(const RtNat8 *bytes, RtNat32 count) {
    if (!bytes || !count) return nullptr;
    // Every three bytes, or part of them, become four characters: 4 bytes give 6 / 3 * 4 = 8.
    // Widening comes before the addition so that a count near the 32-bit limit does not wrap where
    // size_t is wider.
    size_t n = ((size_t)count + 2) / 3 * 4;
    char *out = (char *)RiAllocate(n + 1);
    if (!out) return nullptr;
    char *o = out;
    RtNat32 i = 0;
    for (; i + 3 <= count; i += 3) {
        RtNat32 v = ((RtNat32)bytes[i] << 16) | ((RtNat32)bytes[i + 1] << 8) | bytes[i + 2];
        *o++ = BASE64[v >> 18];
        *o++ = BASE64[(v >> 12) & 63];
        *o++ = BASE64[(v >> 6) & 63];
        *o++ = BASE64[v & 63];
    }
    // One byte left gives two characters and two equals signs, two bytes give three and one. The
    // single byte 4D becomes TQ==.
    if (i < count) {
        RtNat32 v = (RtNat32)bytes[i] << 16;
        if (i + 1 < count) v |= (RtNat32)bytes[i + 1] << 8;
        *o++ = BASE64[v >> 18];
        *o++ = BASE64[(v >> 12) & 63];
        *o++ = i + 1 < count ? BASE64[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    *o = 0;
    return out;
}

// The caller frees the text with RiDeallocate. Null covers an unsupported type, an array without
// data, an empty text and failed memory alike.
extern "C" char *RiSMAValueToText(const RtData *v) {
    if (!v) return nullptr;
    Text t;
    switch (v->type) {
    case RI_TYPE_INT32: appendNumber(t, "%ld", v->u.n32, true); break;
    case RI_TYPE_NAT32:
    case RI_TYPE_ENUM:
    case RI_TYPE_BITFIELD: appendNumber(t, "%lu", v->u.n32, false); break;
    case RI_TYPE_FLOAT: appendSingle(t, v->u.d); break;
    case RI_TYPE_DOUBLE: appendDouble(t, v->u.d); break;
    case RI_TYPE_BOOLEAN: t.Append(v->u.n32 ? "true" : "false"); break;
    case RI_TYPE_NAT8: appendNumber(t, "%lu", v->u.n8, false); break;
    case RI_TYPE_STRING: return smaStringCopy(v->u.str);
    case RI_TYPE_COLOUR:
    case RI_TYPE_VECTOR:
    case RI_TYPE_POINT:
    case RI_TYPE_HPOINT:
    case RI_TYPE_BOUNDS: {
        int n = v->type == RI_TYPE_HPOINT ? 4 : v->type == RI_TYPE_BOUNDS ? 6 : 3;
        for (int i = 0; i < n; ++i) {
            if (i) t.Append(" ");
            appendSingle(t, v->u.dv[i]);
        }
        break;
    }
    case RI_TYPE_DOUBLEPOINT:
    case RI_TYPE_DOUBLEVECTOR:
        for (int i = 0; i < 3; ++i) {
            if (i) t.Append(" ");
            appendDouble(t, v->u.dv[i]);
        }
        break;
    case RI_TYPE_INT32_ARRAY:
    case RI_TYPE_NAT32_ARRAY:
    case RI_TYPE_ENUM_ARRAY:
    case RI_TYPE_BITFIELD_ARRAY:
        if (!v->u.arr.data) return nullptr;
        // Each item is followed by a blank, the last included, so 1 and 2 give "1 2 ". An empty
        // array appends nothing and Take turns that into null.
        for (RtNat32 i = 0; i < v->u.arr.count; ++i) {
            RtNat32 w;
            memcpy(&w, (const RtNat8 *)v->u.arr.data + 4 * (size_t)i, 4);
            appendNumber(t, v->type == RI_TYPE_INT32_ARRAY ? "%ld " : "%lu ", w, v->type == RI_TYPE_INT32_ARRAY);
        }
        break;
    case RI_TYPE_FLOAT_ARRAY:
    case RI_TYPE_DOUBLE_ARRAY:
        if (!v->u.arr.data) return nullptr;
        for (RtNat32 i = 0; i < v->u.arr.count; ++i) {
            double d;
            // Single arrays also step by eight bytes, as their items are stored as doubles.
            memcpy(&d, (const RtNat8 *)v->u.arr.data + 8 * (size_t)i, 8);
            if (v->type == RI_TYPE_FLOAT_ARRAY)
                appendSingle(t, d);
            else
                appendDouble(t, d);
            t.Append(" ");
        }
        break;
    case RI_TYPE_NAT8_ARRAY:
        if (!v->u.arr.data) return nullptr;
        return smaBase64Encode((const RtNat8 *)v->u.arr.data, v->u.arr.count);
    default: return nullptr;
    }
    return t.Take();
}

// ---- Names ----------------------------------------------------------------------------------------

const char *smaTextTagName(RcTagIntBase *tag, char *scratch) {
    // The result points to the tag's name or to scratch, so it lasts no longer than either.
    // Scratch needs 16 bytes; the numbered form uses 12 with its closing zero.
    if (tag->name && plainName(tag->name)) return tag->name;
    snprintf(scratch, 16, "_tag_%06X", (unsigned)(tag->id & 0xFFFFFFu));
    return scratch;
}

const char *smaTextArgName(RcTagIntBase *tag, RcTagArg *arg, char *scratch) {
    // Names that begin with an underscore are left to the writer's own attributes, _group_id, _ref
    // and the numbered form.
    bool own = arg->name && arg->name[0] != '_' && plainName(arg->name);
    if (own) {
        // A name used by several arguments goes to the lowest number, since smaTextFindArg stops
        // at the first match. If 2 and 5 are both called size, 5 is written as _arg_5.
        for (RtNat32 n = 0; n < arg->id && own; ++n) {
            RcTagArg *other = tag->Arg(n);
            if (other && other->name && strcmp(other->name, arg->name) == 0) own = false;
        }
    }
    if (own) return arg->name;
    snprintf(scratch, 16, "_arg_%u", (unsigned)arg->id);
    return scratch;
}

// Numbered names are looked up by id, others by their text. With create set, an unmatched name
// becomes an unknown tag in the process-wide manager, so later lookups of it find the same tag.
RcTagIntBase *smaTextFindTag(const char *name, RtInt32 create) {
    RcTagManager *tags = RcTagManager::Instance();
    if (!tags || !name) return nullptr;
    RtNat32 id;
    bool numbered = numberedName(name, "_tag_", 16, 6, &id);
    if (numbered) {
        if (RcTagIntBase *t = tags->FindTag(id)) return t;
    } else {
        for (RcElement *e = tags->First(); e; e = tags->Next())
            if (e->name && strcmp(e->name, name) == 0) return (RcTagIntBase *)e;
    }
    if (!create) return nullptr;
    // Ids are handed out upwards from 0xF00000 in the order in which names are met, so such an id
    // can differ between runs; the name is what identifies the tag.
    if (!numbered) {
        // A free id for a tag known only by its name.
        for (id = 0xF00000u; id < 0xFFFF00u && tags->FindTag(id); ++id) {
        }
        if (id >= 0xFFFF00u) return nullptr;
    }
    RcTagIntBase *tag = new RcTagIntUnknown(id, numbered ? nullptr : name, 0);
    if (!tag || !tag->RcElementHashTable::table) {
        delete tag;
        return nullptr;
    }
    if (tags->Insert(tag)) {
        delete tag;
        return nullptr;
    }
    return tag;
}

RcTagArg *smaTextFindArg(RcTagIntBase *tag, const char *name, RtInt32 create) {
    if (!tag || !name) return nullptr;
    RtNat32 number;
    bool numbered = numberedName(name, "_arg_", 10, 3, &number) && number <= 255;
    if (numbered) {
        if (RcTagArg *a = tag->Arg(number)) return a;
    } else {
        // The search starts at 1 because argument 0 is the content line and not an attribute.
        for (RtNat32 n = 1; n <= 255; ++n) {
            RcTagArg *a = tag->Arg(n);
            if (a && a->name && strcmp(a->name, name) == 0) return a;
        }
    }
    if (!create) return nullptr;
    if (!numbered) {
        for (number = 1; number <= 255 && tag->Arg(number); ++number) {
        }
        if (number > 255) return nullptr;
    }
    // New arguments are strings marked unknown, so HasUnknownArg and the flag 1 of Extract pick
    // them up.
    if (tag->AddArg(number, numbered ? nullptr : name, RI_TYPE_STRING, 1)) return nullptr;
    return tag->Arg(number);
}

// ---- Writer ---------------------------------------------------------------------------------------

RcTxtWriter::~RcTxtWriter() {
    while (idStack) {
        IdNode *n = idStack;
        idStack = n->next;
        RiDeallocate(n);
    }
}

RtStatus RcTxtWriter::BeginDocument() {
    if (!source) return 2;
    depth = 0;
    return source->WriteText("<?xml version='1.0'?>\n\n");
}

// Leaves the tag unclosed: BeginElement adds attributes and the closing bracket, WriteReference
// ends it as an empty element. A number left by WriteReference is written as _ref and cleared, so
// the next element does not repeat it.
RtStatus RcTxtWriter::WriteStartTag(RcTagIntBase *tag, RcGrowBuffer *out) {
    char scratch[16], number[16];
    RtStatus s = appendIndent(out, depth * 3);
    s |= appendText(out, "<");
    s |= appendText(out, smaTextTagName(tag, scratch));
    s |= appendText(out, "\n");
    s |= appendIndent(out, depth * 3);
    snprintf(number, sizeof number, "%u", (unsigned)context.group);
    s |= appendText(out, "_group_id=\"");
    s |= appendText(out, number);
    s |= appendText(out, "\"");
    if (pendingShared) {
        snprintf(number, sizeof number, "%u", (unsigned)pendingShared);
        s |= appendText(out, " _ref=\"");
        s |= appendText(out, number);
        s |= appendText(out, "\"");
    }
    pendingShared = 0;
    return s;
}

// Takes over table on every path. The whole start is built in memory and sent with one Write, so
// an error while building leaves the source, the stack and the depth as they were.
RtStatus RcTxtWriter::BeginElement(RtNat32 w, RcTagAttributes *table) {
    // WriteElement deletes a table that nobody claimed, so the claim has to come before any delete
    // here.
    Consumed(table);
    RcTagIntBase *tag = tags ? tags->FindTag(w) : nullptr;
    // Allocated before any output, so that a start already written cannot lack its stack entry.
    IdNode *node = (tag && source) ? (IdNode *)RiAllocate(sizeof(IdNode)) : nullptr;
    if (!node) {
        delete table;
        return (tag && source) ? RI_ERR_NO_MEMORY : RI_ERR_BAD_ARG;
    }
    RcGrowBuffer out(512, 512);
    RtStatus s = WriteStartTag(tag, &out);
    RtStatus refused = 0;
    RcTagAttrValue *content = nullptr;
    if (table) {
        for (RcElement *e = table->First(); e; e = table->Next()) {
            RcTagAttrValue *v = (RcTagAttrValue *)e;
            if (v->id == 0) {
                // Held back because it belongs after the closing bracket, while the table may
                // yield it at any point.
                content = v;
                continue;
            }
            RcTagArg *arg = tag->Arg(v->id);
            if (!arg) continue;
            // A value of another type than its argument would read back as garbage.
            if (arg->valueType && arg->valueType != v->value.type) {
                // Kept apart from s: the attribute is left out, the element is still written, and
                // the caller learns of it from the final status.
                refused = RI_ERR_BAD_ARG;
                continue;
            }
            char scratch[16];
            s |= appendText(&out, "\n");
            s |= appendIndent(&out, (depth + 1) * 3);
            s |= appendText(&out, smaTextArgName(tag, arg, scratch));
            s |= appendText(&out, "=\"");
            char *text = RiSMAValueToText(&v->value);
            s |= appendEscaped(&out, text, true);
            RiDeallocate(text);
            s |= appendText(&out, "\"");
        }
    }
    s |= appendText(&out, ">\n");
    if (content) {
        char *text = RiSMAValueToText(&content->value);
        if (text) {
            s |= appendEscaped(&out, text, false);
            s |= appendText(&out, "\n");
        }
        RiDeallocate(text);
    }
    delete table;
    if (s) {
        RiDeallocate(node);
        return s;
    }
    node->id = tag->id;
    node->next = idStack;
    idStack = node;
    ++depth;
    current = (RtInt32)(w & 0xFFFFFFu);
    return source->Write(out.data, out.size) | refused;
}

RtStatus RcTxtWriter::EndElement(RtInt32) {
    if (!source) return 2;
    if (!idStack || depth == 0) return RI_ERR_BAD_ARG;
    // Lowered before the indent is written, so the end tag lines up with its start.
    --depth;
    IdNode *node = idStack;
    idStack = node->next;
    RcTagIntBase *tag = tags ? tags->FindTag(node->id) : nullptr;
    // The node is popped and freed before the tag is checked, so stack and depth stay in step even
    // when the lookup fails.
    RiDeallocate(node);
    current = -1;
    if (!tag) return RI_ERR_BAD_ARG;
    char scratch[16];
    RcGrowBuffer out(128, 128);
    RtStatus s = appendIndent(&out, depth * 3);
    s |= appendText(&out, "</");
    s |= appendText(&out, smaTextTagName(tag, scratch));
    s |= appendText(&out, ">\n");
    if (s) return s;
    return source->Write(out.data, out.size);
}

// An object already numbered is written as an empty element with _ref, and 0 is returned. A new
// one is given the next number and SMA_STATUS_END asks the caller for the full element.
RtStatus RcTxtWriter::WriteReference(RtNat32 w, void *object) {
    if (!source || !source->shared) return RI_ERR_BAD_ARG;
    RcTagIntBase *tag = tags ? tags->FindTag(w) : nullptr;
    if (!tag) return RI_ERR_BAD_ARG;
    void *found = RiHashTableExtractRecord(source->shared, (uintptr_t)object);
    if (found) {
        pendingShared = (RtNat32)(uintptr_t)found;
        RcGrowBuffer out(128, 128);
        RtStatus s = WriteStartTag(tag, &out);
        s |= appendText(&out, "/>\n");
        if (s) return s;
        return source->Write(out.data, out.size);
    }
    RtNat32 number = ++source->sharedCounter;
    RtStatus s = RiHashTableStoreRecord(source->shared, (uintptr_t)object, (void *)(uintptr_t)number);
    if (s) return s;
    // The next start tag takes this number, so the object's own BeginElement must follow before
    // any other element is started.
    pendingShared = number;
    return SMA_STATUS_END;
}

// ---- Reader ---------------------------------------------------------------------------------------

RcTxtReader::RcTxtReader(RcElementHandler *t, RcDataSource *s, RtNat32 c) : RcReader(t, s, c) {
    SmaModule *m = smaModule();
    RtSMAParserBeginFunc begin = m ? (RtSMAParserBeginFunc)m->parserBegin : nullptr;
    if (!begin) {
        RiDiagnosticBegin(2, SMA_DIAG_NO_PARSER, RI_MODULE_ARCHIVE);
        RiDiagnosticEnd();
        ready = 0;
        return;
    }
    begun = begin(m->parserDatum) == 0;
    if (!begun) ready = 0;
}

RcTxtReader::~RcTxtReader() {
    SmaModule *m = smaModule();
    if (begun && m && m->parserEnd) ((RtSMAParserEndFunc)m->parserEnd)(this);
    ClearPending();
}

void RcTxtReader::ClearPending() {
    delete pendingTable;
    pendingTable = nullptr;
    hasPending = 0;
    pendingCopyShared = 0;
}

RtStatus RcTxtReader::Prepare(RcDataSourceAddress *position) {
    if (position) return 2;
    if (!source) return 2;
    if (!(source->openFlags & 1)) {
        RtStatus o = source->OpenRead();
        if (o & RI_FAILED_BIT) return 2;
    }
    return 0;
}

// The parser hook drives this reader back through BeginElement, Content and EndElement. Their
// statuses collect in total, which is joined to the hook's own result; the counters and any held
// start of a previous parse are reset first.
RtStatus RcTxtReader::Parse(RcDataSourceAddress *position) {
    if (!source || position) return RI_ERR_BAD_ARG;
    SmaModule *m = smaModule();
    if (!m || !m->parserParse || !begun) return 2;
    ClearPending();
    depth = skipDepth = refDepth = highestShared = 0;
    stopped = 0;
    total = 0;
    pendingContext = SmaContext{};
    source->ResetShared();
    void *handle = source->Kind() == 2 ? ((RcDataSourceFile *)source)->parserHandle : nullptr;
    RtStatus s = ((RtSMAParserParseFunc)m->parserParse)(this, 0, handle);
    ClearPending();
    return s | total;
}

RtStatus RcTxtReader::ReadSome(void *buffer, RtNat32 max, RtNat32 *got) {
    if (!got) return RI_ERR_BAD_ARG;
    *got = 0;
    if (!source || !buffer) return RI_ERR_BAD_ARG;
    switch (source->Kind()) {
    case 3: {
        RcGrowBuffer *b = ((RcDataSourceMemory *)source)->buffer;
        RtNat32 n = b->Remaining() < max ? b->Remaining() : max;
        if (n && b->Read(buffer, n)) return 2;
        *got = n;
        return 0;
    }
    case 2: {
        RcDataSourceFile *f = (RcDataSourceFile *)source;
        FILE *stream = (FILE *)(f->byteHandle ? f->byteHandle : f->parserHandle);
        if (!stream) return RI_ERR_BAD_ARG;
        *got = (RtNat32)fread(buffer, 1, max, stream);
        return ferror(stream) ? 2 : 0;
    }
    default:
        // Sources that only serve whole reads are read a byte at a time.
        for (RtNat32 i = 0; i < max; ++i) {
            // A failed read ends the loop and not the call: the bytes gathered so far are returned
            // with status 0.
            if (source->Read((RtNat8 *)buffer + i, 1)) break;
            ++*got;
        }
        return 0;
    }
}

// Applies to the next BeginElement only, which takes and clears it, so it has to come before each
// element.
RtStatus RcTxtReader::SetContext(const SmaContext &c) {
    pendingContext = c;
    return 0;
}

RtStatus RcTxtReader::Flush() {
    // Element starts are held back because content, argument 0, arrives after them and must travel
    // in the same table. The next start or end passes the held one to target, which then owns the
    // table.
    if (!hasPending) return 0;
    RcTagAttributes *t = pendingTable;
    RtNat32 shared = pendingCopyShared;
    pendingTable = nullptr;
    hasPending = 0;
    pendingCopyShared = 0;
    RtStatus b = 0;
    if (copy && shared) {
        // In copy mode an object met for the first time is offered as a reference first; any
        // nonzero status means target wants the whole element.
        RtStatus r = target->WriteReference(pendingWord | RI_SMA_BY_REFERENCE, (void *)(uintptr_t)shared);
        if (r)
            b = target->BeginElement(pendingWord, t);
        else
            delete t;
    } else {
        b = target->BeginElement(pendingWord, t);
    }
    total |= b;
    if (b & RI_FAILED_BIT) stopped = 1;
    if (flags & 1) stopped = 1;
    if (flags & 2) {
        // BeginElement raises depth only after Flush, and EndElement lowers it afterwards, so
        // depth is that of the element just passed on. With a value of 2, everything at 3 and
        // deeper is skipped.
        skipDepth = depth;
        flags &= ~2u;
    }
    return b;
}

RtStatus RcTxtReader::BeginElement(RtNat32 w, RcTagAttributes *t) {
    SmaContext c = pendingContext;
    pendingContext = SmaContext{};
    if (stopped) {
        delete t;
        return 0;
    }
    RtStatus s = Flush();
    if (stopped) {
        delete t;
        return s;
    }
    if (++depth > SMA_MAX_DEPTH) {
        delete t;
        Fail(smaBadField("element depth", depth));
        return 2;
    }
    if (refDepth || (skipDepth && depth > skipDepth)) {
        delete t;
        return 0;
    }
    w &= 0xFFFFFFu;
    RcTagIntBase *tag = smaFindTag(w);
    if (!tag) {
        delete t;
        Fail(smaBadField("element tag", w));
        return 2;
    }
    target->SetContext(c);
    if (c.shared) {
        // Numbers are given in order of first appearance: one above every number
        // seen so far introduces an object, any other is a reference.
        bool fresh = c.shared != 1 && c.shared > highestShared;
        // For the numbers 2, 3, 2 the first two introduce objects and the last refers back. Number
        // 1 is never new and stands for a null object.
        if (c.shared > highestShared) highestShared = c.shared;
        if (!fresh) {
            delete t;
            // Anything nested in this element is ignored until its end is reached, and target gets
            // no EndElement for it.
            refDepth = depth;
            if (copy) {
                RtStatus r = target->WriteReference(w | RI_SMA_BY_REFERENCE,
                                                    (void *)(uintptr_t)(c.shared == 1 ? 0 : c.shared));
                // Target has just numbered an object it had not met, but no element will follow
                // here, so the number is withdrawn.
                if (r == SMA_STATUS_END)
                    target->DropPendingReference();
                else
                    total |= r;
                if (r != SMA_STATUS_END && (r & RI_FAILED_BIT)) stopped = 1;
                return r == SMA_STATUS_END ? 0 : r;
            }
            if (c.shared == 1) return 0;
            void *object = source->Bound(c.shared, (RtInt32)w);
            // A number whose object was released or never bound resolves to nothing.
            if (!object) return 0;
            RtArchiveValue probe{(RtInt32)w, object, c.group, 1, 0, 0};
            RtStatus r = target->ReferenceObject(tag->GetObject(&probe), (RtInt32)w, c);
            total |= r;
            if (r & RI_FAILED_BIT) stopped = 1;
            return r;
        }
        if (copy) {
            pendingCopyShared = c.shared;
        } else {
            // No object exists yet, as its element has only begun, so just the number is defined.
            RtStatus r = target->DefineNumber(nullptr, c.shared, source);
            if (r & RI_FAILED_BIT) {
                delete t;
                Fail(r);
                return r;
            }
        }
    }
    pendingWord = w;
    pendingTable = t;
    hasPending = 1;
    return 0;
}

// Takes over the data in v on every path once v is not null: it is stored as argument 0 or freed.
RtStatus RcTxtReader::Content(RtData *v) {
    if (!v) return RI_ERR_BAD_ARG;
    // Content that arrives after a child has begun finds no held start and is ignored.
    if (stopped || !hasPending) {
        smaFreeValueData(v);
        return 0;
    }
    RcTagIntBase *tag = smaFindTag(pendingWord);
    if (!tag) {
        smaFreeValueData(v);
        return 2;
    }
    // Tags without argument 0 have no use for content, for example the white space between child
    // elements.
    if (!tag->Arg(0)) {
        smaFreeValueData(v);
        return 0;
    }
    if (!pendingTable) {
        pendingTable = new RcTagAttributes;
        if (!pendingTable || !pendingTable->table) {
            delete pendingTable;
            pendingTable = nullptr;
            smaFreeValueData(v);
            Fail(RI_ERR_NO_MEMORY);
            return RI_ERR_NO_MEMORY;
        }
    }
    RtStatus s = pendingTable->SetValue(0, v, 0);
    if (s) smaFreeValueData(v);
    return s;
}

RtStatus RcTxtReader::EndElement(RtInt32) {
    if (stopped) return 0;
    if (depth == 0) return 2;
    // An element without children is still held here, and its start has to reach target before its
    // end.
    RtStatus s = Flush();
    if (stopped) return s;
    // Neither the reference element nor anything inside it was begun at target, so none of them is
    // ended there.
    if (refDepth) {
        if (depth == refDepth) refDepth = 0;
        --depth;
        return 0;
    }
    if (skipDepth && depth > skipDepth) {
        --depth;
        return 0;
    }
    RtStatus e = target->EndElement(-1);
    total |= e;
    // The element that asked for the skipping is itself ended at target; its children were not
    // passed on.
    if (skipDepth == depth) skipDepth = 0;
    --depth;
    if ((e & RI_FAILED_BIT) || (flags & 1)) stopped = 1;
    return e;
}

// ---- Factories used by the object reader and writer ---------------------------------------------

extern "C" {

RcReader *smaNewTextReader(RcElementHandler *target, RcDataSource *source, RtNat32 copy) {
    return new RcTxtReader(target, source, copy);
}

RcWriter *smaNewTextWriter(RcDataSource *source) { return new RcTxtWriter(source); }

} // extern "C"
