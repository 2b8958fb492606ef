#include "interpreter/inline_image.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "codecs/byte_source.h"
#include "interpreter/content_interpreter.h"
#include "interpreter/image_params.h"
#include "pdf/filter_factory.h"
#include "pdf/lexer.h"
#include "pdf/parser.h"
#include "pdf/scoped_value.h"
#include "support/mem.h"
#include "support/report_error.h"

namespace {

// The content stream from the image data on; every byte read is kept, so
// that the way to the end marker can start again from the data's start and
// whatever was read past the marker can be given back to the tokenizer.
class RecordingSource : public EmbeddedSource {
public:
    RecordingSource(ByteSource* stream, SourceAttachment* attachment)
        : EmbeddedSource(stream, attachment, false, 0) {}

    int getByte() override {
        int c = EmbeddedSource::getByte();
        if (c >= 0) bytes_.push_back(static_cast<char>(c));
        return c;
    }
    int readBlock(unsigned char* buf, int n) override {
        int got = EmbeddedSource::readBlock(buf, n);
        if (got > 0) bytes_.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(got));
        return got;
    }

    // Byte i from the data's start, reading on as needed; -1 past the end.
    int at(size_t i) {
        while (bytes_.size() <= i)
            if (getByte() < 0) return -1;
        return static_cast<unsigned char>(bytes_[i]);
    }
    // Everything read from byte i on.
    std::string_view from(size_t i) const {
        return i < bytes_.size() ? std::string_view(bytes_).substr(i) : std::string_view();
    }
    size_t size() const { return bytes_.size(); }

private:
    std::string bytes_;
};

bool is_delimiter(int c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}

bool is_regular(int c) {
    return c >= 0 && !is_pdf_white_space(c) && !is_delimiter(c);
}

// Looking past a candidate end marker for content: at most this many bytes.
constexpr size_t kLookahead = 256;
// Inline images are small; data claimed to decode to more than this are
// searched for their end instead, so that a few compressed bytes cannot make
// the skip decode gigabytes.
constexpr int64_t kMaxDecodedSkip = int64_t{16} << 20;

// Whether the bytes from i on read as content: operands up to a known
// operator, or the end of the data. Operands running past the look-ahead
// count as content; a byte that no content holds does not.
bool content_follows(RecordingSource& data, size_t i) {
    const size_t limit = i + kLookahead;
    for (int c; i < limit && (c = data.at(i)) >= 0;) {
        if (is_pdf_white_space(c)) {
            ++i;
        } else if (c == '%') {
            while ((c = data.at(i)) >= 0 && c != '\n' && c != '\r' && i < limit) ++i;
        } else if (c == '(') {
            int depth = 0;
            do {
                c = data.at(i++);
                if (c == '\\') {
                    ++i;
                } else if (c == '(') {
                    ++depth;
                } else if (c == ')') {
                    --depth;
                }
            } while (c >= 0 && depth > 0 && i < limit);
        } else if (c == '<' && data.at(i + 1) != '<') {
            for (++i; (c = data.at(i)) >= 0 && c != '>' && i < limit; ++i)
                if (!std::isxdigit(c) && !is_pdf_white_space(c)) return false;
            ++i;
        } else if (c == '/' || is_delimiter(c)) {
            ++i;
            if (c == '/')
                while (is_regular(data.at(i))) ++i;
        } else if (c < 0x20 || c > 0x7E) {
            return false;
        } else {
            std::string word;
            for (; is_regular(c = data.at(i)) && i < limit; ++i) word += static_cast<char>(c);
            if (c >= 0 && c < 0x20 && !is_pdf_white_space(c)) return false;
            bool number = word.find_first_not_of("0123456789+-.") == std::string::npos;
            if (!number && word != "true" && word != "false" && word != "null")
                return OperatorTable::find(word) != nullptr;
        }
    }
    return true;
}

}  // namespace

class InlineImage::CountingSource : public FilterSource {
public:
    explicit CountingSource(ByteSource* inner) : FilterSource(inner) {}

    SourceKind kind() const override { return inner_->kind(); }
    void reset() override {
        inner_->reset();
        started_ = true;
    }
    int getByte() override {
        int c = inner_->getByte();
        if (c >= 0) ++count_;
        return c;
    }
    int peekByte() override { return inner_->peekByte(); }
    int readBlock(unsigned char* buf, int n) override {
        int got = inner_->readBlock(buf, n);
        if (got > 0) count_ += got;
        return got;
    }
    bool isBinary(bool last) override { return inner_->isBinary(last); }
    void imageParams(int* bitsPerComponent, int* colorMode) override {
        inner_->imageParams(bitsPerComponent, colorMode);
    }

    // Decoded bytes delivered so far.
    int64_t count() const { return count_; }
    // Whether a reader has started the chain (filters read nothing before).
    bool started() const { return started_; }

private:
    int64_t count_ = 0;
    bool started_ = false;
};

InlineImage::InlineImage(ObjectParser* parser, CrossRefTable* xref, int64_t errorPosition)
    : parser_(parser) {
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
        return;
    }
    ByteSource* current = parser->getTokenizer()->currentSource();
    if (!current) {
        report_error(ErrorCategory::SyntaxError, errorPosition, "Invalid inline image data");
        return;
    }
    PdfDict* d = dict.value.u.dict;
    ByteSource* data = mem_new<RecordingSource>(current, stream_dict_attachment(&dict.value));
    counter_ = mem_new<CountingSource>(add_filters(data, d));
    source_ = counter_;
}

InlineImage::~InlineImage() {
    if (source_) ByteSource::destroyChain(source_);
}

void InlineImage::skipToEnd(int64_t decodedLength) {
    if (!source_) return;
    auto& data = static_cast<RecordingSource&>(*source_->undecodedSource());
    auto marker_at = [&](size_t i) {
        int after = data.at(i + 2);
        return data.at(i) == 'E' && data.at(i + 1) == 'I' &&
               (after < 0 || is_pdf_white_space(after));
    };
    // White space, the marker, white space (or the end) and content behind.
    auto search = [&](size_t from) {
        for (size_t i = from; data.at(i) >= 0; ++i) {
            bool spaceBefore = i == 0 || is_pdf_white_space(data.at(i - 1));
            if (spaceBefore && marker_at(i) && content_follows(data, i + 2)) return i + 2;
        }
        return std::string::npos;
    };
    size_t end = std::string::npos;
    if (decodedLength >= 0 && decodedLength <= kMaxDecodedSkip) {
        // The data are read on only from their start: nothing was read
        // before a reset, and the embedded source's reset moves nothing.
        if (!counter_->started()) source_->reset();
        skip_bytes(source_, decodedLength - counter_->count());
        // The marker may follow the data directly; a filter's end-of-data
        // mark may come between.
        const size_t dataEnd = data.size();
        size_t i = dataEnd;
        while (data.at(i) >= 0 && is_pdf_white_space(data.at(i))) ++i;
        end = marker_at(i) ? i + 2 : search(dataEnd);
    }
    // Data shorter than their parameters say: from the start.
    if (end == std::string::npos) end = search(0);
    if (end != std::string::npos) parser_->getTokenizer()->unread(data.from(end));
}
