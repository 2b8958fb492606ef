// External objects and inline images, the form machinery nested content runs
// in, compatibility sections and marked content with optional-content
// visibility.
#include <optional>

#include "codecs/byte_source.h"
#include "document/layer_config.h"
#include "interpreter/content_interpreter.h"
#include "interpreter/image_params.h"
#include "interpreter/inline_image.h"
#include "interpreter/kept_stream.h"
#include "interpreter/output_device.h"
#include "interpreter/paint_geometry.h"
#include "interpreter/pdf_numbers.h"
#include "pdf/parser.h"
#include "support/grow_string.h"
#include "support/report_error.h"

namespace {

// An image dictionary entry by its long key, else by its inline-image
// abbreviation; references resolved.
void image_entry(PdfDict* dict, const char* key, const char* abbreviation, PdfValue* out) {
    // The long key wins whenever its value is not null; only then is the abbreviation tried, after
    // out is freed for reuse, since inline image dictionaries may use the short keys.
    dict->lookup(key, out);
    if (out->isNull() && abbreviation) {
        out->free();
        dict->lookup(abbreviation, out);
    }
}

// Only an integer of at least 1 passes; a real, 0 or a negative leaves out untouched and fails the
// image.
bool positive_int(const PdfValue& v, int* out) {
    if (!v.isInt() || v.u.integer < 1) return false;
    *out = v.u.integer;
    return true;
}

// Exactly n numbers of an array entry, elements that are not numbers read
// as 0; false when the entry is not an array. Missing elements take fill.
bool lenient_numbers(PdfDict* dict, const char* key, size_t n, const double* fill,
                     std::vector<double>* out) {
    // fill must hold at least n values. For BBox [0 0 612] with n 4 the fourth value is fill[3],
    // and an array of seven numbers is cut back to n by the resize.
    if (!dict_lenient_numbers(dict, key, out)) return false;
    for (size_t i = out->size(); i < n; ++i) out->push_back(fill[i]);
    out->resize(n);
    return true;
}

// Hidden image data are read (so their damage is reported) once a page run.
void discard_unread(ByteSource* stream, const std::optional<KeptStreamSource>& kept,
                    int64_t bytes) {
    // Without a kept copy, or with one not read before, the data are passed over through
    // discard_image_data; a kept copy that was read before is left alone.
    if (!kept || !kept->readBefore()) discard_image_data(stream, bytes);
}

// Only colorMode 1, 2 and 3 name a device space (gray, RGB, CMYK); any other value, such as the 0
// colorMode starts at in drawImageChecked, gives null and so fails an image without a ColorSpace
// entry.
std::unique_ptr<ColorSpace> device_space_for(int colorMode) {
    PdfValue name;
    const char* names[] = {nullptr, "DeviceGray", "DeviceRGB", "DeviceCMYK"};
    if (colorMode < 1 || colorMode > 3) return nullptr;
    name.initName(names[colorMode]);
    auto space = ColorSpace::parse(name);
    name.free();
    return space;
}

}  // namespace

void ContentInterpreter::opXObject(PdfValue* args, int) {
    OutputDevice* dev = device();
    // With drawing off the XObject is still followed when the device counts characters, so text
    // inside a hidden form is counted.
    if (!drawingOn() && !dev->wantsCharCount()) return;
    const char* name = args[0].u.name;
    ScopedValue object;
    if (!resources()->lookupXObject(name, object.get())) return;
    if (!object->isStream()) {
        report_error(ErrorCategory::SyntaxError, errorPosition(), "XObject '%s' is wrong type",
                     name);
        return;
    }
    PdfDict* dict = object->dictOf();
    ScopedValue subtype;
    // A stream without dictionary leaves subtype null, so the check below rejects it before dict
    // is used again.
    if (dict) dict->lookup("Subtype", subtype.get());
    if (!subtype->isName()) {
        report_error(ErrorCategory::SyntaxError, errorPosition(),
                     "XObject subtype is missing or wrong type");
        return;
    }
    if (subtype->isName("Image")) {
        if (!dev->wantsNonText()) return;
        ScopedValue ref;
        // The raw entry keeps the indirect reference, which names the image for the kept-stream
        // cache and the device; object holds the resolved stream.
        resources()->lookupXObjectRaw(name, ref.get());
        drawImageXObject(ref.value, object->u.stream, false);
    } else if (subtype->isName("Form")) {
        ScopedValue ref;
        resources()->lookupXObjectRaw(name, ref.get());
        // A device that draws forms by reference gets only the object number and generation; a
        // form given directly in the resources has no reference and is run here instead.
        if (dev->drawsFormsByRef() && ref->isRef()) {
            dev->paintFormByRef(ref->u.ref.num, ref->u.ref.gen);
        } else {
            drawFormXObject(ref.value, object.value);
        }
    } else if (subtype->isName("PS")) {
        ScopedValue level1;
        dict->lookup("Level1", level1.get());
        // The Level1 entry is passed on only when it is a stream, else null.
        dev->paintPostScriptXObject(object->u.stream,
                                    level1->isStream() ? level1->u.stream : nullptr);
    } else {
        // Other subtypes are reported and draw nothing.
        report_error(ErrorCategory::SyntaxError, errorPosition(),
                     "XObject subtype is unknown ('%s')", subtype->u.name);
    }
}

void ContentInterpreter::drawImageXObject(const PdfValue& ref, ByteSource* stream,
                                          bool inlineImage, int64_t* dataLength) {
    // length stays -1 when the checks fail before the data size is worked out; opBeginImage hands
    // it on to skipToEnd either way.
    int64_t length = -1;
    if (!drawImageChecked(ref, stream, inlineImage, &length))
        report_error(ErrorCategory::SyntaxError, errorPosition(), "Bad image parameters");
    if (dataLength) *dataLength = length;
}

bool ContentInterpreter::drawImageChecked(const PdfValue& ref, ByteSource* imageStream,
                                          bool inlineImage, int64_t* dataLength) {
    PdfDict* dict = stream_dict(imageStream);
    if (!dict) return false;
    OutputDevice* dev = device();
    // An image named by reference is decoded at most twice for the page
    // run, and kept only when used again; inline image data belong to the
    // content stream and are read where they stand.
    std::optional<KeptStreamSource> kept;
    // Only an image named by reference is wrapped in a KeptStreamSource, since the reference is
    // its cache key; everything after reads through stream, whichever it is.
    if (!inlineImage && ref.isRef()) kept.emplace(&cache_, ref, imageStream);
    ByteSource* stream = kept ? &*kept : imageStream;
    int bits = 0, colorMode = 0;
    // The stream may itself report its bit depth and color mode; a 0 left in either hands it to
    // the dictionary entries read below.
    stream->imageParams(&bits, &colorMode);

    int width = 0, height = 0;
    {
        ScopedValue w, h;
        image_entry(dict, "Width", "W", w.get());
        image_entry(dict, "Height", "H", h.get());
        // Width and height must both be integers of at least 1, read by long key or by W and H.
        if (!positive_int(w.value, &width) || !positive_int(h.value, &height)) return false;
    }
    bool mask = false;
    {
        ScopedValue im;
        image_entry(dict, "ImageMask", "IM", im.get());
        // A missing ImageMask means an ordinary image; any value present that is not a boolean
        // fails it.
        if (im->isBool())
            mask = im->u.boolean != 0;
        else if (!im->isNull())
            return false;
    }
    // BitsPerComponent is read only when the stream gave no depth; a mask without it takes 1, and
    // any other image without an integer fails.
    if (bits == 0) {
        ScopedValue bpc;
        image_entry(dict, "BitsPerComponent", "BPC", bpc.get());
        if (bpc->isInt())
            bits = bpc->u.integer;
        else if (mask)
            bits = 1;
        else
            return false;
    }
    // The work units are counted only once the image is handled, drawn or passed over; a failed
    // check counts nothing.
    uint64_t units = static_cast<uint64_t>(image_work_units(width, height));

    if (mask) {
        // A stencil mask has one component of one bit; any other depth fails.
        if (bits != 1) return false;
        *dataLength = image_data_bytes(width, height, 1, 1);
        if (kept) kept->setWholeBytes(*dataLength);
        ScopedValue decode;
        image_entry(dict, "Decode", "D", decode.get());
        bool invert = false;
        if (!read_mask_decode(decode.value, &invert)) return false;
        // A Pattern fill space routes the mask to fillImageMaskWithPattern; any other fill, or
        // none, goes straight to the device.
        const ColorSpace* fill = state()->getFillColorSpace();
        if (!drawingOn()) {
            discard_unread(stream, kept, *dataLength);
        } else if (fill && fill->mode() == ColorSpaceMode::Pattern) {
            fillImageMaskWithPattern(ref, stream, width, height, invert, inlineImage);
        } else {
            dev->paintImageMask(state(), ref, stream, width, height, invert, inlineImage);
        }
        work().add(units);
        return true;
    }

    std::unique_ptr<ColorSpace> space;
    {
        ScopedValue cs, csRaw;
        image_entry(dict, "ColorSpace", "CS", cs.get());
        dict->lookupRaw("ColorSpace", csRaw.get());
        // Without a ColorSpace entry the space comes from the stream's color mode. With one,
        // parse_kept gets cache_ and the raw entry, which keeps an indirect reference, along with
        // the lambda that parses the resolved value through the resources.
        space = cs->isNull() ? device_space_for(colorMode)
                             : parse_kept<ColorSpace>(&cache_, csRaw.value, [&] {
                                   return resources()->parseColorSpace(cs.value);
                               });
    }
    if (!space) return false;
    // The component count is read before space is moved into colorMap, after which space is empty.
    int components = space->componentCount();
    ScopedValue decode;
    image_entry(dict, "Decode", "D", decode.get());
    SampleColorMap colorMap(bits, decode.value, std::move(space));
    // colorMap rejects a depth and Decode array it cannot map; the data size then follows from the
    // components and depth.
    if (!colorMap.isOk()) return false;
    *dataLength = image_data_bytes(width, height, components, bits);
    if (kept) kept->setWholeBytes(*dataLength);

    ScopedValue smask, maskEntry, maskRaw;
    dict->lookup("SMask", smask.get());
    std::optional<KeptStreamSource> keptMask;
    std::optional<SampleColorMap> softMap;
    int maskWidth = 0, maskHeight = 0;
    bool maskInvert = false, keyValid = false;
    std::vector<int> keys;
    // A soft mask stream takes precedence: Mask is not even looked up then, so maskEntry stays
    // null. The soft mask needs integer Width, Height and BitsPerComponent and a DeviceGray space,
    // and no inline image may carry a stream mask.
    if (smask->isStream()) {
        if (inlineImage) return false;
        PdfDict* md = smask->dictOf();
        ScopedValue mw, mh, mb, mcs, md2;
        md->lookup("Width", mw.get());
        md->lookup("Height", mh.get());
        md->lookup("BitsPerComponent", mb.get());
        if (!mw->isInt() || !mh->isInt() || !mb->isInt()) return false;
        maskWidth = mw->u.integer;
        maskHeight = mh->u.integer;
        md->lookup("ColorSpace", mcs.get());
        std::unique_ptr<ColorSpace> maskSpace = resources()->parseColorSpace(mcs.value);
        if (!maskSpace || maskSpace->mode() != ColorSpaceMode::DeviceGray) return false;
        md->lookup("Decode", md2.get());
        // softMap maps the mask samples through the mask's own depth and Decode array.
        softMap.emplace(mb->u.integer, md2.value, std::move(maskSpace));
        if (!softMap->isOk()) return false;
        dict->lookupRaw("SMask", maskRaw.get());
        // The mask is kept under its own raw reference, its data size taken from its own
        // dimensions, which may differ from the image's.
        keptMask.emplace(&cache_, maskRaw.value, smask->u.stream,
                         image_data_bytes(maskWidth, maskHeight, 1, mb->u.integer));
    } else {
        dict->lookup("Mask", maskEntry.get());
        // A color key array that read_color_key_mask rejects leaves keyValid false and the image
        // drawn unmasked, not failed.
        if (maskEntry->isArray()) {
            keyValid = read_color_key_mask(maskEntry.value, bits, &keys);
        } else if (maskEntry->isStream()) {
            if (inlineImage) return false;
            PdfDict* md = maskEntry->dictOf();
            ScopedValue mw, mh, mim, mdec;
            md->lookup("Width", mw.get());
            md->lookup("Height", mh.get());
            md->lookup("ImageMask", mim.get());
            // A stencil mask stream must say ImageMask true and give integer dimensions; its
            // Decode may invert it.
            if (!mw->isInt() || !mh->isInt() || !mim->isBool() || !mim->u.boolean) return false;
            maskWidth = mw->u.integer;
            maskHeight = mh->u.integer;
            md->lookup("Decode", mdec.get());
            if (!read_mask_decode(mdec.value, &maskInvert)) return false;
            dict->lookupRaw("Mask", maskRaw.get());
            keptMask.emplace(&cache_, maskRaw.value, maskEntry->u.stream,
                             image_data_bytes(maskWidth, maskHeight, 1, 1));
        }
    }

    // One of four paths is taken: a hidden image only has its data passed over, a soft mask wins
    // over a stencil mask, and the color key goes along only when it read well.
    if (!drawingOn()) {
        discard_unread(stream, kept, *dataLength);
    } else if (softMap) {
        dev->paintSoftMaskedImage(state(), ref, stream, width, height, &colorMap, &*keptMask,
                                  maskWidth, maskHeight, &*softMap);
    } else if (maskEntry->isStream()) {
        dev->paintMaskedImage(state(), ref, stream, width, height, &colorMap, &*keptMask, maskWidth,
                              maskHeight, maskInvert);
    } else {
        dev->paintImage(state(), ref, stream, width, height, &colorMap,
                        keyValid && maskEntry->isArray() ? keys.data() : nullptr, inlineImage);
    }
    work().add(units);
    return true;
}

void ContentInterpreter::drawFormXObject(const PdfValue& ref, const PdfValue& form) {
    // The run is keyed by the reference when there is one, else by the form itself; when NestedRun
    // does not enter, the form is dropped without a report here.
    NestedRun run(*this, NestedRunKind::Form, ContentKey::of(ref.isRef() ? ref : form));
    if (!run.entered()) return;
    PdfDict* dict = form.dictOf();
    if (!dict) return;
    {
        ScopedValue type;
        dict->lookup("FormType", type.get());
        // A missing FormType or 1 is accepted; any other value is reported, but the form is still
        // drawn.
        if (!type->isNull() && !(type->isInt() && type->u.integer == 1))
            report_error(ErrorCategory::SyntaxError, errorPosition(), "Unknown form type");
    }
    const bool outerDrawingOn = drawingOn();
    {
        ScopedValue oc;
        dict->lookupRaw("OC", oc.get());
        bool visible = true;
        // The form counts as hidden only when isVisible succeeds and reports it not visible; a
        // hidden form ends here unless the device counts characters, and then it runs with drawing
        // off.
        if (!oc->isNull() && layers() && layers()->isVisible(oc.value, &visible) && !visible) {
            if (!device()->wantsCharCount()) return;
            setDrawingOn(false);
        }
    }
    // However the form's content ends, the flag is the outer one afterwards.
    struct RestoreDrawing {
        ContentInterpreter& in;
        bool on;
        ~RestoreDrawing() { in.setDrawingOn(on); }
    } restoreDrawing{*this, outerDrawingOn};

    static const double kZeros[4] = {0, 0, 0, 0};
    static const double kIdentity[6] = {1, 0, 0, 1, 0, 0};
    std::vector<double> bboxValues, matrixValues;
    // A BBox that is not an array ends the form with a report, restoreDrawing resetting the flag;
    // missing numbers are 0, so [0 0 100] becomes 0 0 100 0.
    if (!lenient_numbers(dict, "BBox", 4, kZeros, &bboxValues)) {
        report_error(ErrorCategory::SyntaxError, errorPosition(), "Bad form bounding box");
        return;
    }
    // A Matrix that is not an array falls back to the identity, as does each missing element: [2 0
    // 0 2] becomes 2 0 0 2 0 0.
    if (!lenient_numbers(dict, "Matrix", 6, kIdentity, &matrixValues))
        matrixValues.assign(kIdentity, kIdentity + 6);
    std::array<double, 4> bbox{bboxValues[0], bboxValues[1], bboxValues[2], bboxValues[3]};
    Matrix matrix;
    // matrixValues holds exactly 6 numbers here, which fill the Matrix.
    std::copy(matrixValues.begin(), matrixValues.end(), matrix.begin());

    ScopedValue resources;
    dict->lookup("Resources", resources.get());
    // A Resources entry that is not a dictionary is passed on as null.
    if (!resources->isDict()) {
        resources->free();
        resources->initNull();
    }

    bool group = false, isolated = false, knockout = false;
    std::unique_ptr<ColorSpace> blendingSpace;
    {
        ScopedValue g;
        dict->lookup("Group", g.get());
        if (g->isDict()) {
            ScopedValue s;
            g->u.dict->lookup("S", s.get());
            if (s->isName("Transparency")) {
                group = true;
                ScopedValue cs, i, k;
                g->u.dict->lookup("CS", cs.get());
                if (!cs->isNull()) blendingSpace = ColorSpace::parse(cs.value, 0, &cache_);
                g->u.dict->lookup("I", i.get());
                if (i->isBool()) isolated = i->u.boolean != 0;
                g->u.dict->lookup("K", k.get());
                if (k->isBool()) knockout = k->u.boolean != 0;
            }
        }
    }
    // A plain form is drawn without soft mask: softMask and alpha 0, no transfer function and an
    // empty backdrop.
    const Color noBackdrop{};
    drawForm(form, resources.value, matrix, bbox, group, 0, blendingSpace.get(), isolated, knockout,
             0, nullptr, noBackdrop, &ref);
}

// The matrix is applied first, so the box, given in form space, clips by its bounds under the new
// CTM; the path is emptied before and after, so neither the outer path nor the box reaches the
// form's content.
void ContentInterpreter::placeForm(const Matrix& matrix, const std::array<double, 4>& box) {
    GraphicsState* s = state();
    s->resetPath();
    s->concatMatrix(matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5]);
    device()->onConcat(s, matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5]);
    // The path holds the box alone, so its bounds need no walk over it.
    s->getPath()->appendRectangle(box[0], box[1], box[2], box[3]);
    s->intersectClip(rectangle_path_box(s->getCTM(), box));
    device()->applyClip(s);
    s->resetPath();
}

void ContentInterpreter::drawParsedCell(ParsedContent& content, const Matrix& tile,
                                        const std::array<double, 4>& box) {
    // The state level and the parser swap are undone when the cell ends, so each cell starts from
    // the caller's state; the base matrix is the CTM after the tile and box were placed.
    StateLevel level(*this);
    ParserSwap keepParser(*this);
    placeForm(tile, box);
    setBaseMatrix(state()->getCTM());
    runParsed(content);
}

void ContentInterpreter::drawForm(const PdfValue& stream, const PdfValue& resources,
                                  const Matrix& matrix, const std::array<double, 4>& box,
                                  int transparencyGroup, int softMask,
                                  const ColorSpace* blendingSpace, int isolated, int knockout,
                                  int alpha, Function* transfer, const Color& backdrop,
                                  const PdfValue* contentRef) {
    OutputDevice* dev = device();
    {
        ResourceLevel scope(*this, resources);
        StateLevel level(*this);
        ParserSwap keepParser(*this);
        placeForm(matrix, box);
        GraphicsState* s = state();
        // For a group or soft mask the blend mode, both opacities and any soft mask go back to
        // their defaults inside the saved state, the device told of each, so the content is drawn
        // plain; the outer values, restored with the state level, apply when the group is painted
        // as a whole.
        if (transparencyGroup || softMask) {
            if (s->blendMode != 0) {
                s->blendMode = 0;
                dev->onBlendMode(s);
            }
            if (s->fillOpacity != 1) {
                s->fillOpacity = 1;
                dev->onFillOpacity(s);
            }
            if (s->strokeOpacity != 1) {
                s->strokeOpacity = 1;
                dev->onStrokeOpacity(s);
            }
            dev->dropSoftMask(s);
            dev->openGroup(s, box, blendingSpace, isolated, knockout, softMask);
        }
        // The CTM after placing becomes the base matrix before display runs the content.
        setBaseMatrix(s->getCTM());
        display(stream, false, contentRef);
        if (transparencyGroup || softMask) {
            // The group closes outside every save its content left open.
            restoreLevelSaves();
            dev->closeGroup(state());
        }
    }
    // A soft mask form is applied as a mask and not painted; a group alone is painted with the
    // outer state's settings.
    if (softMask)
        dev->applySoftMask(state(), box, alpha, transfer, backdrop);
    else if (transparencyGroup)
        dev->paintGroup(state(), box);
}

void ContentInterpreter::opBeginImage(PdfValue*, int) {
    // Inline image data come from the content stream, so nothing can be read without the parser.
    if (!parser()) return;
    InlineImage image(parser(), xref(), errorPosition());
    if (!image.source()) return;
    PdfValue none;
    none.initNull();
    int64_t length = -1;
    // The image is drawn with a null reference and the inline flag, which keeps it out of the
    // kept-stream cache and forbids stream masks.
    drawImageXObject(none, image.source(), true, &length);
    // skipToEnd gets the data size the checks found, or -1 when they failed before sizing the
    // data.
    image.skipToEnd(length);
}

void ContentInterpreter::opImageData(PdfValue*, int) {
    // ID and EI reached as operators of their own are reported and do nothing.
    report_error(ErrorCategory::SyntaxError, errorPosition(), "Got 'ID' operator");
}

void ContentInterpreter::opEndImage(PdfValue*, int) {
    report_error(ErrorCategory::SyntaxError, errorPosition(), "Got 'EI' operator");
}

void ContentInterpreter::opBeginMarkedContent(PdfValue* args, int count) {
    if (trace_) {
        std::fprintf(trace_, "  marked content: %s", args[0].u.name);
        if (count == 2) {
            std::fputc(' ', trace_);
            args[1].print(trace_);
        }
        std::fputc('\n', trace_);
    }
    MarkedContentEntry entry;
    // Every BMC or BDC pushes one entry, even one with no effect, so each EMC pops the entry of
    // its own section; the flag before the section is saved for its end.
    entry.outerDrawingOn = drawingOn() ? 1 : 0;
    ScopedValue properties;
    // Only an OC tag whose property name is found in the resources changes visibility, and only
    // when isVisible can judge it; the entry is marked OptionalContent either way, so its end
    // restores the saved flag.
    if (count == 2 && args[0].isName("OC") && args[1].isName() &&
        resources()->lookupPropertiesRaw(args[1].u.name, properties.get())) {
        entry.kind = MarkedContentEntry::Kind::OptionalContent;
        bool visible = true;
        if (layers() && layers()->isVisible(properties.value, &visible)) setDrawingOn(visible);
    } else if (count == 2 && args[0].isName("Span") && args[1].isDict()) {
        ScopedValue text;
        args[1].u.dict->lookup("ActualText", text.get());
        if (text->isString()) {
            entry.kind = MarkedContentEntry::Kind::ActualText;
            entry.actualText = openActualText(actual_text_unicode(text->u.string));
        }
    }
    markedContent().push_back(entry);
}

void ContentInterpreter::opEndMarkedContent(PdfValue*, int) {
    std::vector<MarkedContentEntry>& open = markedContent();
    // An EMC with nothing open is reported and ignored.
    if (open.empty()) {
        report_error(ErrorCategory::SyntaxError, errorPosition(), "Mismatched EMC operator");
        return;
    }
    MarkedContentEntry entry = open.back();
    open.pop_back();
    // Restoring the saved flag, rather than turning drawing on, keeps a visible section inside a
    // hidden one hidden after it ends.
    if (entry.kind == MarkedContentEntry::Kind::OptionalContent)
        setDrawingOn(entry.outerDrawingOn != 0);
    else if (entry.kind == MarkedContentEntry::Kind::ActualText)
        endActualText(entry.actualText);
}

// Closes every section still open, innermost first, so the flag ends at the value the outermost
// saved: with a hidden section inside another and drawing on before both, popping the inner
// restores 0 and the outer then restores 1.
void ContentInterpreter::closeMarkedContent() {
    std::vector<MarkedContentEntry>& open = markedContent();
    while (!open.empty()) {
        MarkedContentEntry entry = open.back();
        open.pop_back();
        if (entry.kind == MarkedContentEntry::Kind::ActualText) endActualText(entry.actualText);
        if (entry.kind == MarkedContentEntry::Kind::OptionalContent)
            setDrawingOn(entry.outerDrawingOn != 0);
    }
}

// A mark point only appears in the trace; it changes no state.
void ContentInterpreter::opMarkPoint(PdfValue* args, int count) {
    if (trace_) {
        std::fprintf(trace_, "  mark point: %s", args[0].u.name);
        if (count == 2) {
            std::fputc(' ', trace_);
            args[1].print(trace_);
        }
        std::fputc('\n', trace_);
    }
}
