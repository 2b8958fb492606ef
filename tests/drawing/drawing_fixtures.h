// A writer with an open page whose content stream is not compressed, so that
// a test can read back exactly what each drawing call wrote.
#pragma once

#include <functional>
#include <string>

#include "drawing/drawing.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/pdf_checks.h"
#include "writer/new_file.h"
#include "writer/output_stream.h"
#include "writer/page_writer.h"

class Canvas {
public:
    explicit Canvas(int versionCode = 14) : path_(dir_.file("out.pdf")) {
        ctx = pdfw_new_writer(path_.c_str(), versionCode);
        ctx->compression = 0;
    }
    ~Canvas() {
        if (ctx) pdfw_delete(ctx);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    void page() { pdfw_begin_page(ctx, 612, 792); }

    // What action writes; the output stays in the buffer until a page ends.
    std::string record(const std::function<void()>& action) {
        int64_t mark = pdfw_tell(ctx);
        action();
        OutputBuffer* out = ctx->out;
        const char* begin = reinterpret_cast<const char*>(out->start) + (mark - out->baseOffset);
        return std::string(begin, reinterpret_cast<const char*>(out->pos));
    }

    // Closes the file; empty when it was written and qpdf --check finds nothing.
    std::string close() {
        int result = pdfw_close(ctx);
        ctx = nullptr;
        if (result != 1) return "the close failed";
        return writer_checks::qpdf_problems(path_);
    }

    // text with "<T>" replaced by the writer's resource tag.
    std::string tagged(std::string text) const {
        for (size_t at; (at = text.find("<T>")) != std::string::npos;)
            text.replace(at, 3, ctx->resourceTag);
        return text;
    }

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return dir_.file(name); }

    PdfWriter* ctx = nullptr;

private:
    testing_support::TempDir dir_;
    std::string path_;
};
