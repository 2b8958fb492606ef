// Writes object N's stream of a PDF file, decoded through the engine's filter
// chain, to standard output; the reports made while reading go to standard
// error, one per line.
//
//   sheaf_stream_dump file.pdf N
//
// Exit status: 0 when the object is a stream, 1 when it is not, 2 when the
// file cannot be opened or the arguments are wrong.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codecs/byte_source.h"
#include "document/source_document.h"
#include "pdf/cross_ref_table.h"
#include "pdf/object.h"
#include "support/grow_string.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sheaf_stream_dump file.pdf object-number\n");
        return 2;
    }
    SourceDocument doc(new GrowString(argv[1]), nullptr, nullptr);
    int status = 2;
    if (doc.isOk()) {
        WarningScope scope(doc.getWarningSink());
        PdfValue value;
        doc.getXRef()->fetch(std::atoi(argv[2]), 0, &value);
        status = 1;
        if (value.isStream()) {
            std::vector<unsigned char> data;
            read_all(value.u.stream, data);
            std::fwrite(data.data(), 1, data.size(), stdout);
            status = 0;
        }
        value.free();
    }
    for (const WarningSink::Warning& w : doc.getWarnings().kept())
        std::fprintf(stderr, "%s\n", w.message.c_str());
    return status;
}
