// The benchmark's inputs, generated on the spot: long text documents whose
// pages share their fonts, a document of pages with large images, and many
// small files.
#pragma once

#include <string>

namespace bench {

// n pages of flate-compressed text in two shared base fonts, under a page
// tree of nodes of 100 pages.
void write_text_document(const std::string& path, int pages);
// n pages, each showing an image of its own (width x height RGB, flate).
void write_image_document(const std::string& path, int pages, int width, int height);
// A short text document whose pages carry seed in their text.
void write_small_document(const std::string& path, int pages, int seed);
// The same document with object streams and a cross-reference stream (qpdf).
bool write_object_stream_copy(const std::string& from, const std::string& to);

}  // namespace bench
