// smaxml.cpp - the expat-based XML parser behind the archive module's parser
// hooks: it feeds the document to expat, maps element names to tags and
// attribute names to arguments (adding unknown ones so that they are kept),
// turns attribute and content texts into typed values and drives the text
// reader with SetContext / BeginElement / Content / EndElement.
//
// Documents with a document type declaration are refused (no entity
// definitions, so no entity expansion); every size is bounded by the input.
#include "smaxml.h"

#include <expat.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "rismaio/smatext.h"

namespace {

constexpr RtNat32 CHUNK = 65536;
constexpr RtNat32 MAX_CHUNK = 16u << 20;
// Unknown element names one document may add to the tag manager.
constexpr RtNat32 MAX_NEW_TAGS = 4096;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char *skipSpace(const char *p) {
    while (isSpace(*p)) ++p;
    return p;
}

// ---- Text -> value ----------------------------------------------------------------------------

bool parseSigned(const char *&p, RtInt32 *out) {
    p = skipSpace(p);
    if (!*p) return false;
    char *end;
    errno = 0;
    long long v = strtoll(p, &end, 10);
    if (end == p || errno || v < INT32_MIN || v > INT32_MAX) return false;
    p = end;
    *out = (RtInt32)v;
    return true;
}

bool parseUnsigned(const char *&p, RtNat32 *out, RtNat32 max) {
    p = skipSpace(p);
    if (*p < '0' || *p > '9') return false;
    char *end;
    errno = 0;
    unsigned long long v = strtoull(p, &end, 10);
    if (end == p || errno || v > max) return false;
    p = end;
    *out = (RtNat32)v;
    return true;
}

bool parseReal(const char *&p, double *out) {
    p = skipSpace(p);
    if (!*p) return false;
    char *end;
    double v = strtod(p, &end);
    if (end == p) return false;
    p = end;
    *out = v;
    return true;
}

// A value of a single-precision type holds what the binary form would give back.
double asSingle(double d) {
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return d > 0 ? INFINITY : -INFINITY;
    return (double)(float)d;
}

bool atEnd(const char *p) { return *skipSpace(p) == 0; }

int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes padded Base64 (blanks and line breaks ignored) into kernel memory.
bool base64Decode(const char *text, RtData *v) {
    size_t n = 0;
    for (const char *p = text; *p; ++p)
        if (!isSpace(*p)) ++n;
    if (n % 4) return false;
    size_t bytes = n / 4 * 3;
    if (bytes > SMA_MAX_VALUE_BYTES) return false;
    RtNat8 *out = bytes ? (RtNat8 *)RiAllocate(bytes) : nullptr;
    if (bytes && !out) return false;
    size_t o = 0, pad = 0, seen = 0;
    RtNat32 acc = 0;
    for (const char *p = text; *p; ++p) {
        if (isSpace(*p)) continue;
        int d;
        if (*p == '=') {
            // Padding only in the last two places of the last group.
            if (seen + 2 < n) break;
            d = 0;
            ++pad;
        } else {
            d = base64Digit(*p);
            if (d < 0 || pad) break;
        }
        acc = (acc << 6) | (RtNat32)d;
        if (++seen % 4 == 0) {
            out[o++] = (RtNat8)(acc >> 16);
            out[o++] = (RtNat8)(acc >> 8);
            out[o++] = (RtNat8)acc;
            acc = 0;
        }
    }
    if (seen != n || pad > 2) {
        RiDeallocate(out);
        return false;
    }
    v->u.arr.count = (RtNat32)(o - pad);
    v->u.arr.data = out;
    if (v->u.arr.count == 0) {
        RiDeallocate(out);
        v->u.arr.data = nullptr;
    }
    return true;
}

// Reads a blank-separated list of numbers into a kernel array of 4- or 8-byte elements.
bool parseArray(const char *p, RtData *v) {
    bool reals = v->type == RI_TYPE_FLOAT_ARRAY || v->type == RI_TYPE_DOUBLE_ARRAY;
    size_t size = reals ? 8 : 4;
    size_t count = 0, capacity = 0;
    RtNat8 *data = nullptr;
    for (p = skipSpace(p); *p; p = skipSpace(p)) {
        if (count == capacity) {
            size_t want = capacity ? capacity * 2 : 16;
            if (want * size > SMA_MAX_VALUE_BYTES) want = SMA_MAX_VALUE_BYTES / size;
            if (want <= count) break;
            RtNat8 *grown = (RtNat8 *)RiReallocate(data, want * size);
            if (!grown) break;
            data = grown;
            capacity = want;
        }
        RtNat8 *slot = data + count * size;
        if (reals) {
            double d;
            if (!parseReal(p, &d)) break;
            if (v->type == RI_TYPE_FLOAT_ARRAY) d = asSingle(d);
            memcpy(slot, &d, 8);
        } else if (v->type == RI_TYPE_INT32_ARRAY) {
            RtInt32 i;
            if (!parseSigned(p, &i)) break;
            memcpy(slot, &i, 4);
        } else {
            RtNat32 n;
            if (!parseUnsigned(p, &n, 0xFFFFFFFFu)) break;
            memcpy(slot, &n, 4);
        }
        ++count;
        if (*p && !isSpace(*p)) break;
    }
    if (*skipSpace(p)) {
        RiDeallocate(data);
        return false;
    }
    v->u.arr.count = (RtNat32)count;
    v->u.arr.data = data;
    return true;
}

enum ParseResult { VALUE_OK, VALUE_NONE, VALUE_BAD };

// The typed value of a text (data in kernel memory, owned by the caller).
ParseResult parseValue(RtType type, const char *text, RtData *v) {
    memset(v, 0, sizeof *v);
    v->type = type ? type : (RtType)RI_TYPE_STRING; // a self-typed argument keeps its text
    const char *p = text;
    switch (v->type) {
    case RI_TYPE_INT32: return parseSigned(p, &v->u.i32) && atEnd(p) ? VALUE_OK : VALUE_BAD;
    case RI_TYPE_NAT32:
    case RI_TYPE_ENUM:
    case RI_TYPE_BITFIELD: return parseUnsigned(p, &v->u.n32, 0xFFFFFFFFu) && atEnd(p) ? VALUE_OK : VALUE_BAD;
    case RI_TYPE_NAT8: {
        RtNat32 n;
        if (!parseUnsigned(p, &n, 255) || !atEnd(p)) return VALUE_BAD;
        v->u.n8 = (RtNat8)n;
        return VALUE_OK;
    }
    case RI_TYPE_FLOAT:
    case RI_TYPE_DOUBLE:
        if (!parseReal(p, &v->u.d) || !atEnd(p)) return VALUE_BAD;
        if (v->type == RI_TYPE_FLOAT) v->u.d = asSingle(v->u.d);
        return VALUE_OK;
    case RI_TYPE_BOOLEAN: {
        p = skipSpace(p);
        size_t n = 0;
        while (p[n] && !isSpace(p[n])) ++n;
        if (!atEnd(p + n)) return VALUE_BAD;
        if ((n == 4 && !strncmp(p, "true", 4)) || (n == 1 && *p == '1'))
            v->u.n32 = 1;
        else if ((n == 5 && !strncmp(p, "false", 5)) || (n == 1 && *p == '0'))
            v->u.n32 = 0;
        else
            return VALUE_BAD;
        return VALUE_OK;
    }
    case RI_TYPE_COLOUR:
    case RI_TYPE_VECTOR:
    case RI_TYPE_POINT:
    case RI_TYPE_HPOINT:
    case RI_TYPE_BOUNDS:
    case RI_TYPE_DOUBLEPOINT:
    case RI_TYPE_DOUBLEVECTOR: {
        int n = v->type == RI_TYPE_HPOINT ? 4 : v->type == RI_TYPE_BOUNDS ? 6 : 3;
        bool doubles = v->type == RI_TYPE_DOUBLEPOINT || v->type == RI_TYPE_DOUBLEVECTOR;
        for (int i = 0; i < n; ++i) {
            if (!parseReal(p, &v->u.dv[i])) return VALUE_BAD;
            if (!doubles) v->u.dv[i] = asSingle(v->u.dv[i]);
        }
        return atEnd(p) ? VALUE_OK : VALUE_BAD;
    }
    case RI_TYPE_STRING:
        v->u.str = smaStringCopy(text);
        return (v->u.str || !*text) ? VALUE_OK : VALUE_BAD;
    case RI_TYPE_INT32_ARRAY:
    case RI_TYPE_NAT32_ARRAY:
    case RI_TYPE_ENUM_ARRAY:
    case RI_TYPE_BITFIELD_ARRAY:
    case RI_TYPE_FLOAT_ARRAY:
    case RI_TYPE_DOUBLE_ARRAY: return parseArray(text, v) ? VALUE_OK : VALUE_BAD;
    case RI_TYPE_NAT8_ARRAY: return base64Decode(text, v) ? VALUE_OK : VALUE_BAD;
    case RI_TYPE_GENERICPTR_ARRAY: return VALUE_OK; // carries no text: an empty array
    default: return VALUE_NONE;
    }
}

// ---- The parse ----------------------------------------------------------------------------------

struct Glue {
    RcTxtReader *reader;
    XML_Parser parser;
    RtStatus status = 0; // failures found here
    bool contentOpen = false; // the element begun last has no child yet
    RcTagIntBase *lastTag = nullptr;
    std::string text;
    RtNat32 newTags = 0;
    std::unordered_map<std::string, RcTagIntBase *> tagsByName;
    std::unordered_map<RcTagIntBase *, std::unordered_map<std::string, RcTagArg *>> argsByName;

    void Fail(RtStatus s) {
        status |= s;
        reader->Fail(s);
        XML_StopParser(parser, XML_FALSE);
    }
    void Check() {
        if (reader->Stopped()) XML_StopParser(parser, XML_FALSE);
    }
    RtStatus BadValue(const char *what, const char *name, RcTagIntBase *tag) {
        char message[256];
        char scratch[16];
        snprintf(message, sizeof message, "%s '%.64s' of element '%.64s'", what, name,
                 tag ? smaTextTagName(tag, scratch) : "");
        return smaBadData(message);
    }

    RcTagIntBase *Tag(const char *name) {
        auto it = tagsByName.find(name);
        if (it != tagsByName.end()) return it->second;
        RcTagIntBase *tag = smaTextFindTag(name, 0);
        if (!tag) {
            if (++newTags > MAX_NEW_TAGS) {
                Fail(smaBadField("unknown elements in the document", newTags));
                return nullptr;
            }
            tag = smaTextFindTag(name, 1);
        }
        if (tag) tagsByName.emplace(name, tag);
        return tag;
    }

    RcTagArg *Arg(RcTagIntBase *tag, const char *name) {
        auto &names = argsByName[tag];
        auto it = names.find(name);
        if (it != names.end()) return it->second;
        RcTagArg *arg = smaTextFindArg(tag, name, 0);
        if (!arg) arg = smaTextFindArg(tag, name, 1);
        if (arg) names.emplace(name, arg);
        return arg;
    }

    // Passes the text gathered before the first child (or the end) as content.
    void DeliverContent() {
        if (!contentOpen) return;
        contentOpen = false;
        // The writer puts the content on its own line after the start tag; the
        // line break before the next tag and that tag's indentation are not part of it.
        size_t from = (!text.empty() && text[0] == '\n') ? 1 : 0;
        size_t to = text.size();
        size_t lastBreak = text.rfind('\n');
        if (lastBreak != std::string::npos && lastBreak >= from) {
            bool blankTail = true;
            for (size_t i = lastBreak + 1; i < text.size(); ++i)
                if (text[i] != ' ' && text[i] != '\t') blankTail = false;
            if (blankTail) to = lastBreak;
        } else {
            // No line of its own: surrounding blanks are layout.
            while (from < to && isSpace(text[from])) ++from;
            while (to > from && isSpace(text[to - 1])) --to;
        }
        if (from >= to || !lastTag) return;
        RcTagArg *arg = lastTag->Arg(0);
        if (!arg) {
            if (!lastTag->unknownMarker) return; // nothing reads it
            if (lastTag->AddArg(0, nullptr, RI_TYPE_STRING, 1) || !(arg = lastTag->Arg(0))) return;
        }
        std::string content = text.substr(from, to - from);
        RtData v;
        ParseResult r = parseValue(arg->valueType, content.c_str(), &v);
        if (r == VALUE_NONE) return;
        if (r == VALUE_BAD) {
            Fail(BadValue("content", "", lastTag));
            return;
        }
        RtStatus s = reader->Content(&v);
        if (s & RI_FAILED_BIT) Fail(s);
        Check();
    }

    void Start(const XML_Char *name, const XML_Char **atts) {
        DeliverContent();
        if (reader->Stopped()) return Check();
        RcTagIntBase *tag = Tag(name);
        if (!tag) {
            if (!status) Fail(smaBadData("element name"));
            return;
        }
        SmaContext context;
        RcTagAttributes *table = new RcTagAttributes;
        if (!table || !table->table) {
            delete table;
            return Fail(RI_ERR_NO_MEMORY);
        }
        for (const XML_Char **a = atts; a && a[0]; a += 2) {
            const char *key = a[0], *value = a[1];
            RtNat32 n;
            const char *p = value;
            if (!strcmp(key, "_group_id")) {
                if (!parseUnsigned(p, &n, 255) || !atEnd(p)) {
                    delete table;
                    return Fail(BadValue("value of attribute", key, tag));
                }
                context.group = (RtNat8)n;
                continue;
            }
            if (!strcmp(key, "_ref")) {
                if (!parseUnsigned(p, &n, 0xFFFFFFFEu) || !atEnd(p)) {
                    delete table;
                    return Fail(BadValue("value of attribute", key, tag));
                }
                context.shared = n;
                continue;
            }
            RcTagArg *arg = Arg(tag, key);
            if (!arg) {
                delete table;
                return Fail(BadValue("attribute", key, tag));
            }
            RtData v;
            ParseResult r = parseValue(arg->valueType, value, &v);
            if (r == VALUE_NONE) continue;
            if (r == VALUE_BAD) {
                delete table;
                return Fail(BadValue("value of attribute", key, tag));
            }
            // Two names of one argument ("_arg_3" and its own name) would collide.
            if (table->SetValue(arg->id, &v, 0)) {
                smaFreeValueData(&v);
                delete table;
                return Fail(BadValue("repeated attribute", key, tag));
            }
        }
        reader->SetContext(context);
        RtStatus s = reader->BeginElement(tag->id, table);
        if (s & RI_FAILED_BIT) return Fail(s);
        lastTag = tag;
        contentOpen = true;
        text.clear();
        Check();
    }

    void End() {
        DeliverContent();
        if (reader->Stopped()) return Check();
        RtStatus s = reader->EndElement(-1);
        if (s & RI_FAILED_BIT) return Fail(s);
        Check();
    }

    void Characters(const XML_Char *s, int len) {
        if (!contentOpen || len <= 0) return;
        if (text.size() + (size_t)len > SMA_MAX_VALUE_BYTES) return Fail(smaBadField("content length", (RtNat32)text.size()));
        text.append(s, (size_t)len);
    }
};

void XMLCALL onStart(void *data, const XML_Char *name, const XML_Char **atts) { ((Glue *)data)->Start(name, atts); }
void XMLCALL onEnd(void *data, const XML_Char *) { ((Glue *)data)->End(); }
void XMLCALL onCharacters(void *data, const XML_Char *s, int len) { ((Glue *)data)->Characters(s, len); }
void XMLCALL onDoctype(void *data, const XML_Char *, const XML_Char *, const XML_Char *, int) {
    ((Glue *)data)->Fail(smaBadData("document type declaration"));
}

RtStatus parserBegin(void *) { return 0; }

void parserEnd(RcTxtReader *) {}

RtStatus parserParse(RcTxtReader *reader, RtNat32, void *fileHandle) {
    if (!reader) return RI_ERR_BAD_ARG;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) return RI_ERR_NO_MEMORY;
    Glue glue{reader, parser};
    XML_SetUserData(parser, &glue);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onCharacters);
    XML_SetStartDoctypeDeclHandler(parser, onDoctype);
    RtStatus result = 0;
    // The parser scans an unfinished token again at every call, so a huge
    // element or attribute read in fixed chunks costs quadratic time: the
    // chunks grow geometrically instead, up to a bound.
    RtNat32 chunk = CHUNK;
    for (;; chunk = chunk < MAX_CHUNK ? chunk * 2 : MAX_CHUNK) {
        void *buffer = XML_GetBuffer(parser, (int)chunk);
        if (!buffer) {
            result = RI_ERR_NO_MEMORY;
            break;
        }
        RtNat32 got = 0;
        RtStatus r;
        if (fileHandle) {
            got = (RtNat32)fread(buffer, 1, chunk, (FILE *)fileHandle);
            r = ferror((FILE *)fileHandle) ? 2 : 0;
        } else {
            r = reader->ReadSome(buffer, chunk, &got);
        }
        if (r) {
            result = r;
            break;
        }
        if (XML_ParseBuffer(parser, (int)got, got == 0) != XML_STATUS_OK) {
            if (glue.status || reader->Stopped()) break; // stopped on purpose
            char message[200];
            snprintf(message, sizeof message, "XML: %s at line %lu column %lu",
                     XML_ErrorString(XML_GetErrorCode(parser)), (unsigned long)XML_GetCurrentLineNumber(parser),
                     (unsigned long)XML_GetCurrentColumnNumber(parser));
            result = smaBadData(message);
            break;
        }
        if (got == 0) break;
    }
    XML_ParserFree(parser);
    return result | glue.status;
}

} // namespace

extern "C" {

RtStatus SmaXmlInstall(void) {
    RtStatus s = RiCallBackSet(0x960401u, (RtFunc)parserBegin);
    if (!s) s = RiCallBackSet(0x960402u, (RtFunc)parserEnd);
    if (!s) s = RiCallBackSet(0x960403u, (RtFunc)parserParse);
    return s;
}

RtStatus SmaXmlUninstall(void) {
    RtStatus s = RiCallBackSet(0x960401u, nullptr);
    s |= RiCallBackSet(0x960402u, nullptr);
    s |= RiCallBackSet(0x960403u, nullptr);
    return s;
}

} // extern "C"
