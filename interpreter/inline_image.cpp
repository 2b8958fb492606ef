#include "interpreter/inline_image.h"

#include "codecs/byte_source.h"
#include "pdf/filter_factory.h"
#include "pdf/lexer.h"
#include "pdf/parser.h"
#include "pdf/scoped_value.h"
#include "support/mem.h"
#include "support/report_error.h"

ByteSource* make_inline_image_source(ObjectParser* parser, CrossRefTable* xref,
                                     int64_t errorPosition) {
    ScopedValue dict;
    dict.value.initDict(xref);
    ScopedValue object;
    parser->nextObject(&object.value);
    while (!object.value.isCommand("ID") && !object.value.isEof()) {
        if (!object.value.isName()) {
            report_error(ErrorCategory::SyntaxError, errorPosition,
                         "Inline image dictionary key must be a name object");
            object.value.free();
            parser->nextObject(&object.value);
            continue;
        }
        char* key = mem_strdup(object.value.u.name);
        object.value.free();
        ScopedValue value;
        parser->nextObject(&value.value);
        if (value.value.isEof() || value.value.isError()) {
            mem_free(key);
            object.value = value.value;
            value.value.type = PdfValueType::None;
            break;
        }
        dict.value.u.dict->add(key, &value.value);
        parser->nextObject(&object.value);
    }
    if (!object.value.isCommand("ID")) {
        report_error(ErrorCategory::SyntaxError, errorPosition, "End of file in inline image");
        return nullptr;
    }
    ByteSource* current = parser->getTokenizer()->currentSource();
    if (!current) {
        report_error(ErrorCategory::SyntaxError, errorPosition, "Invalid inline image data");
        return nullptr;
    }
    PdfDict* d = dict.value.u.dict;
    ByteSource* base =
        mem_new<EmbeddedSource>(current, stream_dict_attachment(&dict.value), false, 0);
    return add_filters(base, d);
}

void skip_inline_image_end(ByteSource* source) {
    ByteSource* raw = source->undecodedSource();
    int previous = -1;
    for (int c; (c = raw->getByte()) != -1; previous = c) {
        if (previous == 'E' && c == 'I') break;
    }
}
