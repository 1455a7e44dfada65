// smatext.h - the archive's XML text form: the text writer, the text reader
// that an XML parser drives through the archive module's three parser hooks,
// the text of every value type, and the naming rule that maps tags and
// arguments to XML names and back.
//
// The kernel contains no XML parser. A parser plugged into the hooks gets the
// reader in its parse hook, feeds it the document's bytes (ReadSome, or the
// file handle it is given) and calls, for every element in document order:
// SetContext, BeginElement, Content (when the element has text, before its
// first child) and EndElement. It converts attribute and content texts to
// typed values itself (the inverse of RiSMAValueToText).
#ifndef QUARN_SMATEXT_H
#define QUARN_SMATEXT_H

#include "quarn/rismaio.h"
#include "rismaio/smaint.h"

#pragma GCC visibility push(default)

// The parser hooks as the text reader calls them.
typedef RtStatus (*RtSMAParserBeginFunc)(void *datum); // 0 accepts
typedef void (*RtSMAParserEndFunc)(struct RcTxtReader *reader);
typedef RtStatus (*RtSMAParserParseFunc)(struct RcTxtReader *reader, RtNat32 zero, void *fileHandle);

struct RcTxtWriter : RcWriter {
    struct IdNode {
        RtNat32 id;
        IdNode *next;
    };
    IdNode *idStack = nullptr;
    RtNat32 pendingShared = 0; // written as "_ref" by the next start tag
    RtNat32 depth = 0;

    explicit RcTxtWriter(RcDataSource *s) : RcWriter(s) {}
    ~RcTxtWriter() override;
    RtStatus BeginDocument() override;
    RtStatus BeginElement(RtNat32 typeWord, RcTagAttributes *table) override;
    RtStatus EndElement(RtInt32 id) override;
    RtStatus WriteReference(RtNat32 typeWord, void *object) override;
    void DropPendingReference() override { pendingShared = 0; }
    RtStatus EndDocument() override { return 0; }
    // Appends the opening lines of an element (name, group and shared number).
    RtStatus WriteStartTag(RcTagIntBase *tag, RcGrowBuffer *out);
};

struct RcTxtReader : RcReader {
    RtNat32 begun = 0;         // the parser's begin hook accepted
    RtNat32 depth = 0;         // open elements of the document
    RtNat32 skipDepth = 0;     // descendants below this depth are not passed on
    RtNat32 refDepth = 0;      // depth of the reference element being passed over
    RtNat32 highestShared = 0; // numbers are given in order of first appearance
    SmaContext pendingContext;
    // The begin of the latest element, held back so its content folds into its table.
    RtNat32 pendingWord = 0;
    RcTagAttributes *pendingTable = nullptr;
    RtNat32 hasPending = 0;
    RtNat32 pendingCopyShared = 0;
    RtNat32 stopped = 0; // the target asked to stop, or a failure ended the read
    RtStatus total = 0;  // statuses of the target, gathered

    RcTxtReader(RcElementHandler *t, RcDataSource *s, RtNat32 c);
    ~RcTxtReader() override;
    RtStatus Prepare(RcDataSourceAddress *position) override;
    RtStatus Parse(RcDataSourceAddress *position) override;

    // ---- Called by the parser, in document order ----
    // The context ({group, 0, shared number or 0}) of the element that begins next.
    RtStatus SetContext(const SmaContext &c);
    // Takes the table (null allowed). The tag id must be registered.
    RtStatus BeginElement(RtNat32 typeWord, RcTagAttributes *table);
    // Takes the value's text or array data whatever the answer.
    RtStatus Content(RtData *value);
    RtStatus EndElement(RtInt32 id);
    // 1 once the parser should stop feeding events.
    RtInt32 Stopped() const { return stopped != 0; }
    // Reads up to max bytes of the document; *got is 0 at its end.
    RtStatus ReadSome(void *buffer, RtNat32 max, RtNat32 *got);
    // Records a failure found by the parser (ends the read).
    void Fail(RtStatus s) {
        total |= s;
        stopped = 1;
    }

private:
    RtStatus Flush();
    void ClearPending();
};

// Base64 (RFC 4648, standard alphabet, padded) of count bytes: kernel-allocated text.
char *smaBase64Encode(const RtNat8 *bytes, RtNat32 count);

// The XML name of a tag: its own name when that is a plain XML name, else
// "_tag_" and the id in six hex digits. scratch holds at least 16 bytes.
const char *smaTextTagName(RcTagIntBase *tag, char *scratch);
// The XML name of an argument: its own name when that is a plain XML name not
// starting with "_" and no lower-numbered argument of the tag has it, else
// "_arg_" and the number in decimal. scratch holds at least 16 bytes.
const char *smaTextArgName(RcTagIntBase *tag, RcTagArg *arg, char *scratch);
// The tag of an XML name; with create, an unknown one is added (an id taken
// from a "_tag_" name, else a free id from 0xF00000 up). Null when none.
RcTagIntBase *smaTextFindTag(const char *name, RtInt32 create);
// The argument of an XML attribute name; with create an unknown argument
// (text valued) is added under a "_arg_" number or the lowest free number.
RcTagArg *smaTextFindArg(RcTagIntBase *tag, const char *name, RtInt32 create);

#pragma GCC visibility pop

#endif
