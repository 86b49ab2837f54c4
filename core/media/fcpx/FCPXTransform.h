// How one element (camera, recorded clip, image or logo) is placed in the
// FCPXML sequence, written as the adjustments of FCPXML 1.5: a trim crop when
// the element overflows the frame, and a position-and-scale transform.
#pragma once

#include <cstdint>

#include "fcpx_xml_out.h"

struct FCPXSize {
    double width;
    double height;
};

// A 3 x 3 matrix in row order whose third row is the translation, in units of
// half the frame height (the frame spans -W/H .. W/H across, -1 .. 1 down).
struct cwu_m3f64 {
    double m[9];
};

inline cwu_m3f64 cwu_m3f64_identity() { return {{1, 0, 0, 0, 1, 0, 0, 0, 1}}; }

class FCPXTransform {
  public:
    // Stores the sizes, takes the element's pixel aspect ratio from its size,
    // fits it with scaleToFit and starts with the identity transform.
    FCPXTransform(FCPXSize elementSize, FCPXSize sequenceSize);

    void scaleToFit();
    void scaleToFill();
    void stretchToFill();
    void scaleToMatchHeightWithNoMargin();

    cwu_m3f64 transform() const { return _transform; }
    void setTransform(const cwu_m3f64 &transform) { _transform = transform; }

    // Writes the adjustments at the indentation level (two spaces a level).
    // An element without a size (nothing was measured) gets none.
    void printFCPXMLAdjustments(xml_out *out, int32_t indent) const;

    double scaleX() const { return _elementScaleX; }
    double scaleY() const { return _elementScaleY; }
    double intrinsicPAR() const { return _intrinsicPAR; }
    double marginTop() const { return _elementMarginTop; }
    double marginBottom() const { return _elementMarginBottom; }
    double marginLeft() const { return _elementMarginLeft; }
    double marginRight() const { return _elementMarginRight; }

  private:
    bool _sequenceIsWider() const;
    void _setMargins(double top, double bottom, double left, double right);

    FCPXSize _elementSize;
    FCPXSize _sequenceSize;
    cwu_m3f64 _transform;
    double _elementScaleX = 1;
    double _elementScaleY = 1;
    double _intrinsicPAR = 1;
    double _elementMarginTop = 0;
    double _elementMarginBottom = 0;
    double _elementMarginLeft = 0;
    double _elementMarginRight = 0;
};
