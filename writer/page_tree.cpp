/*
 * Assigns each page to a leaf Pages node of up to ten pages, then writes the tree above those
 * leaves, nesting groups by powers of ten. pdfw_page_tree_node must be called once per page, in
 * page order, so that leaf k holds pages 10k to 10k+9.
 */
#include "writer/page_tree.h"

#include "writer/new_file.h"
#include "writer/output_stream.h"

namespace {

constexpr int kPagesPerLeaf = 10;

}  // namespace

int pdfw_page_tree_node(PdfWriter* ctx) {
    if (!pdfw_valid(ctx)) return 0;
    // A full leaf moves on to the next slot, and a slot still 0 gets its object from its first
    // page.
    if (ctx->leafFill == kPagesPerLeaf) {
        ++ctx->leafIndex;
        ctx->leafFill = 0;
        pdfw_grow(ctx, ctx->leafNodes, ctx->leafCapacity, ctx->leafIndex + 1, 0, "leaf nodes");
    }
    if (ctx->leafNodes[ctx->leafIndex] == 0)
        ctx->leafNodes[ctx->leafIndex] = pdfw_alloc_object(ctx);
    ++ctx->leafFill;
    return ctx->leafNodes[ctx->leafIndex];
}

void pdfw_write_pages_node(PdfWriter* ctx, int num, int parent, const int* kids, int kidCount,
                           int count) {
    pdfw_begin_object(ctx, num);
    pdfw_printf(ctx, " <</Type /Pages /Count %d ", count);
    // -1 marks the root, which has no Parent.
    if (parent != -1) pdfw_printf(ctx, "/Parent %d 0 R ", parent + ctx->numberBase);
    pdfw_puts(ctx, "/Kids [");
    for (int i = 0; i < kidCount; ++i) pdfw_printf(ctx, "%d 0 R ", kids[i] + ctx->numberBase);
    pdfw_puts(ctx, "] >> endobj ");
}

int pdfw_write_new_page_tree(PdfWriter* ctx, int parent, const int* leafNodes, const int* kids,
                             int n) {
    if (!pdfw_valid(ctx)) return 0;
    if (n <= kPagesPerLeaf) {
        // An empty tree still needs a root, so one is allocated.
        int node = n > 0 ? leafNodes[0] : pdfw_alloc_object(ctx);
        pdfw_write_pages_node(ctx, node, parent, kids, n, n);
        return node;
    }
    // Groups of d pages, d the largest power of ten below n: at most ten groups.
    int d = kPagesPerLeaf;
    while (static_cast<int64_t>(d) * 10 < n) d *= 10;
    int node = pdfw_alloc_object(ctx);
    int groups[10];
    int groupCount = 0;
    for (int first = 0; first < n; first += d) {
        int size = n - first < d ? n - first : d;
        groups[groupCount++] = pdfw_write_new_page_tree(
            ctx, node, leafNodes + first / kPagesPerLeaf, kids + first, size);
    }
    pdfw_write_pages_node(ctx, node, parent, groups, groupCount, n);
    return node;
}
