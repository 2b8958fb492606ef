// The page tree of a new file: leaf nodes of at most ten pages, grouped by
// powers of ten, so that every node has at most ten kids and the depth grows
// with the logarithm of the page count.
#pragma once

#include "writer/pdf_writer.h"

// Called once per page added: the number of the leaf node that holds the new
// page, allocating a node for every tenth page.
int pdfw_page_tree_node(PdfWriter* ctx);
// Writes the tree over n pages (kids) whose leaf nodes are leafNodes, under
// parent (-1 for the root); returns the number of its top node. With no pages
// it writes an empty root.
int pdfw_write_new_page_tree(PdfWriter* ctx, int parent, const int* leafNodes, const int* kids,
                             int n);
// One Pages node with count pages under it.
void pdfw_write_pages_node(PdfWriter* ctx, int num, int parent, const int* kids, int kidCount,
                           int count);
