#pragma once

// The numerics of the YOLO26 detection models, as pure functions over float buffers: the letterboxed
// input tensor, the decoding of the 300 end-to-end output rows into detections, and the masks of
// segmentation rows from the 32 prototype planes. Nothing here touches ONNX Runtime.

#include "ai/objectdetector.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <span>
#include <vector>

namespace Canvas {

// How a picture of W x H sits in the square model input of side S: scaled by `scale` to
// width x height (at least 1 each, rounded half to even) and offset by padX, padY.
struct YoloLetterbox {
    double scale = 0.0;
    int width = 0;
    int height = 0;
    int padX = 0;
    int padY = 0;
};

YoloLetterbox yoloLetterbox(const QSize &picture, int side);

// The input tensor [1, 3, side, side], planar red, green, blue on the 0..1 scale: the picture
// scaled smoothly into the letterbox, the rest grey 114/255.
std::vector<float> yoloInputTensor(const QImage &picture, int side);

// The factor (1, 2 or 4) by which the prototype logits are resampled before they are sampled for a
// picture: 1 when both total paddings of the letterbox (in tensor pixels) are multiples of 8, 2 when
// they are multiples of 4, 4 otherwise.
int yoloPrototypeUpsampling(int gridWidth, int gridHeight, const QSize &picture);

// The mask of one segmentation row: 255 where the row's prototype logit (the coefficients applied
// to the 32 prototype planes of gridWidth x gridHeight) samples above 0, within the box; 0 elsewhere.
// The mask covers the box's enclosing pixel rectangle inside the picture, which goes to *maskRect.
// A null image when a logit is not finite. Bands of mask rows run over the parallel-for unless
// `parallel` is false; the result is the same.
QImage segMaskFromPrototypes(std::span<const float> prototypes, std::span<const float> coefficients,
                             int gridWidth, int gridHeight, const QSize &picture, const QRectF &box,
                             QRect *maskRect, bool parallel = true);

// The outputs of one YOLO26 run, already checked for type and shape.
struct Yolo26Output {
    std::span<const float> rows;       // rowCount x (6 or 38): x1, y1, x2, y2, score, class[, 32 coefficients]
    std::span<const float> prototypes; // 32 x (side / 4) x (side / 4); empty for box-only models
    int side = 0;                      // the model's input side
    bool segmentation = false;
    int classes = 80;
    bool cocoIds = true; // built-in models: class positions become COCO category ids
};

// The detections of the rows with threshold <= score <= 1 and a whole class below `classes`, in row
// order, boxes in picture pixels (at least 4 x 4). A row holding a value that is not finite, or a
// segmentation row whose mask cannot be computed, fails the whole decode: an empty list and *error
// set. Rows are decoded over the parallel-for unless `parallel` is false; the result is the same.
QList<ObjectDetector::Detection> decodeYolo26(const Yolo26Output &output, const QSize &picture, float threshold,
                                              QString *error, bool parallel = true);

} // namespace Canvas
