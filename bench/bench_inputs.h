// The benchmark's inputs, generated on the spot: long text documents whose
// pages share their fonts, a document of pages with large images, and many
// small files.
#pragma once

#include <string>

namespace bench {

// How the pages hang from the page tree.
enum class TreeShape {
    Balanced,  // nodes of 100 pages under the root
    Flat,      // every page in the root's one Kids array, inheriting its Resources
};

// n pages of flate-compressed text in two shared base fonts.
void write_text_document(const std::string& path, int pages, TreeShape shape = TreeShape::Balanced);
// n pages under a flat tree, each showing one of images shared images of
// imageBytes stored bytes each (the same image every images pages).
void write_shared_image_document(const std::string& path, int pages, int images, int imageBytes);
// n pages, each showing an image of its own (width x height RGB, flate).
void write_image_document(const std::string& path, int pages, int width, int height);
// A short text document whose pages carry seed in their text.
void write_small_document(const std::string& path, int pages, int seed);
// The same document with object streams and a cross-reference stream (qpdf).
bool write_object_stream_copy(const std::string& from, const std::string& to);
// The same document with its startxref pointing at nothing, so that readers
// must rebuild the cross-reference table by scanning the whole file.
bool write_wrong_startxref_copy(const std::string& from, const std::string& to);

}  // namespace bench
