/*
 * Places a picture of one size in a frame of another and writes the result as FCPXML crop and
 * transform elements. The constructor starts with the fitting mode; each scaling method then
 * replaces both scales and all four margins, so the last call wins. Printing only reads that state
 * and combines it with the matrix. Margins are in element pixels: positive is empty space,
 * negative is picture to trim.
 */
#include "FCPXTransform.h"

#include <cmath>

namespace {
struct _par_entry {
    double width;
    double height;
    double ratio;
};
// Anamorphic frame sizes whose pixels are not square.
const _par_entry _pars[] = {
    {1440, 1080, 4.0 / 3.0},
    {1280, 1080, 1.5},
    {960, 720, 4.0 / 3.0},
};
} // namespace

FCPXTransform::FCPXTransform(FCPXSize elementSize, FCPXSize sequenceSize)
    : _elementSize(elementSize), _sequenceSize(sequenceSize), _transform(cwu_m3f64_identity()) {
    // The match is exact; any other size leaves _intrinsicPAR untouched.
    for (const _par_entry &e : _pars)
        if (elementSize.width == e.width && elementSize.height == e.height) _intrinsicPAR = e.ratio;
    scaleToFit();
}

// Equal ratios count as wider; the margins then come out as 0 and the fill scale as 1.
bool FCPXTransform::_sequenceIsWider() const {
    return _sequenceSize.width / _sequenceSize.height >= _elementSize.width / _elementSize.height;
}

void FCPXTransform::_setMargins(double top, double bottom, double left, double right) {
    _elementMarginTop = top;
    _elementMarginBottom = bottom;
    _elementMarginLeft = left;
    _elementMarginRight = right;
}

void FCPXTransform::scaleToFit() {
    double W = _sequenceSize.width, H = _sequenceSize.height;
    double w = _elementSize.width, h = _elementSize.height;
    _elementScaleX = _elementScaleY = 1;
    if (_sequenceIsWider()) {
        // W * h / H is the frame's width in element pixels: 1440x1080 in 1920x1080 gives (1920 -
        // 1440) / 2 = 240 a side.
        double m = (W * h / H - w) / 2;
        _setMargins(0, 0, m, m);
    } else {
        double m = (H * w / W - h) / 2;
        _setMargins(m, m, 0, 0);
    }
}

// Scales are relative to the fitted size. For 1440x1080 in 1920x1080 the scale is 1920 / 1440 =
// 1.333 and the top and bottom margins are (810 - 1080) / 2 = -135.
void FCPXTransform::scaleToFill() {
    double W = _sequenceSize.width, H = _sequenceSize.height;
    double w = _elementSize.width, h = _elementSize.height;
    if (_sequenceIsWider()) {
        _elementScaleX = _elementScaleY = (W * h / H) / w;
        double m = (H * w / W - h) / 2;
        _setMargins(m, m, 0, 0);
    } else {
        _elementScaleX = _elementScaleY = (H * w / W) / h;
        double m = (W * h / H - w) / 2;
        _setMargins(0, 0, m, m);
    }
}

void FCPXTransform::stretchToFill() {
    double W = _sequenceSize.width, H = _sequenceSize.height;
    double w = _elementSize.width, h = _elementSize.height;
    if (_sequenceIsWider()) {
        _elementScaleX = 1;
        _elementScaleY = (W * h / H) / w;
    } else {
        _elementScaleX = (H * w / W) / h;
        _elementScaleY = 1;
    }
    _setMargins(0, 0, 0, 0);
}

// The fitting or filling branch is picked so that height decides the scale; clearing the margins
// keeps overflowing sides from being trimmed.
void FCPXTransform::scaleToMatchHeightWithNoMargin() {
    if (_sequenceIsWider())
        scaleToFit();
    else
        scaleToFill();
    _setMargins(0, 0, 0, 0);
}

void FCPXTransform::printFCPXMLAdjustments(xml_out *out, int32_t indent) const {
    double w = _elementSize.width, h = _elementSize.height;
    // Without a measured picture every ratio above is 0/0.
    if (!(w > 0) || !(h > 0) || !(_sequenceSize.width > 0) || !(_sequenceSize.height > 0)) return;
    const struct {
        const char *name;
        double margin;
    } sides[] = {{"top", _elementMarginTop},
                 {"bottom", _elementMarginBottom},
                 {"left", _elementMarginLeft},
                 {"right", _elementMarginRight}};
    // Checked first so that no empty crop element is written; a margin of -135 at height 1080
    // becomes a trim of 12.5.
    bool crop = false;
    for (const auto &s : sides)
        crop = crop || s.margin < 0;
    if (crop) {
        printx(out, "%i<adjust-crop mode=\"trim\">\n", indent);
        printx(out, "%i  <trim-rect", indent);
        // Trim values are percentages of the frame height on every side.
        for (const auto &s : sides)
            if (s.margin < 0) printx(out, " %s=\"%g\"", s.name, s.margin * -100.0 / h);
        printx(out, "/>\n");
        printx(out, "%i</adjust-crop>\n", indent);
    }
    const double *m = _transform.m;
    // Row lengths give the matrix's scale without its rotation, which is written as 0. A
    // translation of 0.2 becomes position 10.
    double sx = std::sqrt(m[0] * m[0] + m[1] * m[1]) * _elementScaleX / _intrinsicPAR;
    double sy = std::sqrt(m[3] * m[3] + m[4] * m[4]) * _elementScaleY;
    printx(out, "%i<adjust-transform position=\"%g %g\" rotation=\"%g\" scale=\"%g %g\"/>\n", indent,
           m[6] * 0.5 * 100.0, m[7] * 0.5 * 100.0, 0.0, sx, sy);
}
