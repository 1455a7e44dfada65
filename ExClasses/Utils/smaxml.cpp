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

enum ParseResult { VALUE_OK, VALUE_NONE, VALUE_BAD };

// The typed value of an attribute or content text (RiSMAValueFromText).
ParseResult parseValue(RtType type, const char *text, RtData *v) {
    const RtStatus s = RiSMAValueFromText(type ? type : (RtType)RI_TYPE_STRING, text, v);
    return s == RI_OK ? VALUE_OK : (s & RI_FAILED_BIT) ? VALUE_BAD : VALUE_NONE;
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
            const bool group = !strcmp(key, "_group_id");
            if (group || !strcmp(key, "_ref")) {
                RtData n;
                if (RiSMAValueFromText(RI_TYPE_NAT32, value, &n) != RI_OK || n.u.n32 > (group ? 255u : 0xFFFFFFFEu)) {
                    delete table;
                    return Fail(BadValue("value of attribute", key, tag));
                }
                if (group) context.group = (RtNat8)n.u.n32;
                else context.shared = n.u.n32;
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
