// The YOLO26 numerics without ONNX Runtime: the letterbox and the input tensor, the prototype
// resampling factor, prototype masks on a 4 x 4 grid worked out by hand, the row filter and box
// mapping, failures that drop the whole result, and the parallel decode matching the serial one.

#include "ai/yolo26.h"
#include "raster/masks.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

using namespace Canvas;
using Detection = ObjectDetector::Detection;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A mask drawn as text rows: '#' is 255, '.' is 0.
QStringList maskRows(const QImage &mask)
{
    // Any value between 0 and 255 is drawn as '?', which no expected row contains, so a mask with
    // soft edges fails the comparison.
    QStringList rows;
    for (int y = 0; y < mask.height(); ++y) {
        QString row;
        for (int x = 0; x < mask.width(); ++x)
            row += mask.constScanLine(y)[x] == 255 ? QLatin1Char('#') : mask.constScanLine(y)[x] == 0 ? QLatin1Char('.')
                                                                                                      : QLatin1Char('?');
        rows.append(row);
    }
    return rows;
}

// 32 prototype planes of a 4 x 4 grid: plane 0 is 1 at column 1, row 1 and 0 elsewhere, plane 1
// is 1 everywhere; the rest are 0. With the coefficients 4 and -1 the logits are 3 at (1, 1) and
// -1 everywhere else.
std::vector<float> handPrototypes()
{
    // Planes follow each other, 16 values apiece, and each is stored row by row: cell (x, y) of
    // plane k is at k * 16 + y * 4 + x. The single 1 of plane 0 is therefore at index 5.
    std::vector<float> planes(32 * 16, 0.0f);
    planes[1 * 4 + 1] = 1.0f;
    for (int i = 0; i < 16; ++i)
        planes[16 + i] = 1.0f;
    return planes;
}

std::vector<float> handCoefficients()
{
    // One coefficient per plane. The zeros from index 2 on cancel the other thirty planes, so only
    // planes 0 and 1 shape the logits.
    std::vector<float> c(32, 0.0f);
    c[0] = 4.0f;
    c[1] = -1.0f;
    return c;
}

using Row = QList<float>;

// Box-only rows (six values each) as one buffer.
std::vector<float> boxRows(const QList<Row> &rows)
{
    // The rows are joined without any separator, so each must have exactly six values or all later
    // ones shift.
    std::vector<float> buffer;
    for (const Row &row : rows)
        buffer.insert(buffer.end(), row.begin(), row.end());
    return buffer;
}

bool sameDetections(const QList<Detection> &a, const QList<Detection> &b)
{
    if (a.size() != b.size())
        return false;
    // Detections are compared position by position, so the same ones in another order count as
    // different. Scores must match to the last bit, since the serial and parallel decodes are
    // meant to do the same arithmetic.
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].classId != b[i].classId || a[i].score != b[i].score || a[i].box != b[i].box
            || a[i].maskRect != b[i].maskRect || a[i].mask != b[i].mask)
            return false;
    }
    return true;
}

} // namespace

class Yolo26Test : public QObject {
    Q_OBJECT

private slots:
    void letterbox_data();
    void letterbox();
    void inputTensor();
    void upsampling_data();
    void upsampling();
    void handWorkedMasks_data();
    void handWorkedMasks();
    void maskFailures();
    void resampledGridKeepsTheShape();
    void rowFilter_data();
    void rowFilter();
    void failedRowsDropEverything_data();
    void failedRowsDropEverything();
    void segmentationRowsCarryMasks();
    void parallelDecodeEqualsSerial_data();
    void parallelDecodeEqualsSerial();
    void bandedMaskEqualsSerial();
};

void Yolo26Test::letterbox_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<int>("side");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("scaled");
    QTest::addColumn<int>("padX");
    QTest::addColumn<int>("padY");

    // The longer edge sets the scale: 640 / 1000 = 0.64. The height becomes 320, and the remaining
    // 320 rows are split into 160 above and 160 below.
    QTest::newRow("1000x500") << QSize(1000, 500) << 640 << 0.64 << QSize(640, 320) << 0 << 160;
    // 333 * 0.64 = 213.12 rounds to 213. That leaves 427 rows, half of which is 213.5, and the
    // padding before the picture is 213.
    QTest::newRow("1000x333") << QSize(1000, 333) << 640 << 0.64 << QSize(640, 213) << 0 << 213;
    QTest::newRow("1920x1080") << QSize(1920, 1080) << 640 << 1.0 / 3 << QSize(640, 360) << 0 << 140;
    QTest::newRow("portrait") << QSize(500, 1000) << 640 << 0.64 << QSize(320, 640) << 160 << 0;
    // Small pictures are enlarged as well: 128 / 8 gives a scale of 16.
    QTest::newRow("8x8 grows") << QSize(8, 8) << 128 << 16.0 << QSize(128, 128) << 0 << 0;
    // 2.5 rounds to the even 2; a padding of 1.5 rounds down, as 1.4.
    QTest::newRow("half to even") << QSize(256, 5) << 128 << 0.5 << QSize(128, 2) << 0 << 63;
    QTest::newRow("padding 1.5") << QSize(128, 125) << 128 << 1.0 << QSize(128, 125) << 0 << 1;
    // 8 * 128 / 3000 is about 0.34 and would round to no rows at all; the height is held at 1. The
    // padding is 127 / 2 = 63.5, rounded down to 63.
    QTest::newRow("thin keeps a row") << QSize(3000, 8) << 128 << 128.0 / 3000 << QSize(128, 1) << 0 << 63;
}

void Yolo26Test::letterbox()
{
    QFETCH(QSize, picture);
    QFETCH(int, side);
    QFETCH(double, scale);
    QFETCH(QSize, scaled);
    QFETCH(int, padX);
    QFETCH(int, padY);
    const YoloLetterbox box = yoloLetterbox(picture, side);
    QCOMPARE(box.scale, scale);
    QCOMPARE(QSize(box.width, box.height), scaled);
    QCOMPARE(box.padX, padX);
    QCOMPARE(box.padY, padY);
}

void Yolo26Test::inputTensor()
{
    // 2 x 1 at side 4: scaled by 2 to 4 x 2, one grey row above and below.
    QImage picture(2, 1, QImage::Format_ARGB32);
    // The alpha of 10 is there to expose a mistake: if the colour were multiplied by it, red would
    // fall from 255 to 10. With alpha dropped the channels stay 255, 0 and 51, which are 1.0, 0.0
    // and 0.2 in the tensor.
    picture.fill(qRgba(255, 0, 51, 10)); // alpha is dropped
    const std::vector<float> tensor = yoloInputTensor(picture, 4);
    QCOMPARE(tensor.size(), size_t(3 * 16));
    const float grey = 114.0f / 255.0f;
    QCOMPARE(grey, 0.44705883f);
    const float colour[3] = {1.0f, 0.0f, 0.2f};
    for (int channel = 0; channel < 3; ++channel) {
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const float expected = (y == 1 || y == 2) ? colour[channel] : grey;
                // The tensor is planar: all 16 red values, then green, then blue. The picture has
                // one flat colour, so scaling it cannot produce values in between and the rows can
                // be compared exactly.
                QCOMPARE(tensor[size_t(channel * 16 + y * 4 + x)], expected);
            }
        }
    }

    // Columns are offset too: a tall picture sits in the middle.
    QImage tall(1, 2, QImage::Format_RGB32);
    // 1 x 2 at side 4 is scaled by 2 to 2 x 4, which leaves one grey column on each side.
    tall.fill(qRgb(0, 255, 0));
    const std::vector<float> middle = yoloInputTensor(tall, 4);
    // Offset 16 selects the green plane and 2 * 4 its third row, where only columns 1 and 2 belong
    // to the picture.
    for (int x = 0; x < 4; ++x)
        QCOMPARE(middle[size_t(16 + 2 * 4 + x)], (x == 1 || x == 2) ? 1.0f : grey);
}

void Yolo26Test::upsampling_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<int>("factor");
    // Grid 160 (S = 640); the total paddings are 0 and 280, 0 and 444, 0 and 427, 0 and 320.
    QTest::newRow("1920x1080") << QSize(1920, 1080) << 1;
    // A grid cell covers 640 / 160 = 4 input pixels. Half of the padding of 444 is 222 pixels or
    // 55.5 cells, which is not a whole number, and the factor is 2. For 1920x1080 half of 280 is
    // 140 pixels or exactly 35 cells, and the factor stays 1.
    QTest::newRow("1000x306") << QSize(1000, 306) << 2;
    // Half of 427 is 213.5 pixels or 53.375 cells, so doubling the grid would not reach whole
    // cells either; the factor is 4.
    QTest::newRow("1000x333") << QSize(1000, 333) << 4;
    QTest::newRow("1000x500") << QSize(1000, 500) << 1;
    QTest::newRow("square") << QSize(777, 777) << 1;
    QTest::newRow("3840x2160") << QSize(3840, 2160) << 1;
}

void Yolo26Test::upsampling()
{
    QFETCH(QSize, picture);
    QFETCH(int, factor);
    QCOMPARE(yoloPrototypeUpsampling(160, 160, picture), factor);
}

// Logits 3 at (1, 1) and -1 elsewhere; a sample is -1 + 4 * wx * wy with wx, wy the weights of
// column and row 1, so a pixel is set where wx * wy > 1/4. On an 8 x 8 picture the columns 0..7
// sample at 0, .25, .75, 1.25, 1.75, 2.25, 2.75 and 3, giving weights 0, .25, .75, .75, .25, 0, 0, 0.
void Yolo26Test::handWorkedMasks_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRectF>("box");
    QTest::addColumn<QRect>("maskRect");
    QTest::addColumn<QStringList>("rows");

    // Pixels 2 and 3 have the weight .75 in both directions: .75 * .75 = .5625 gives the logit
    // 1.25 and a set pixel. Beside them .25 * .75 = .1875 gives -.25 and a clear one, so a 2 x 2
    // block remains.
    QTest::newRow("whole picture") << QSize(8, 8) << QRectF(0, 0, 8, 8) << QRect(0, 0, 8, 8)
                                   << QStringList{"........", "........", "..##....", "..##....",
                                                  "........", "........", "........", "........"};
    // The right edge of the box is exclusive: column 3 would be set by its logit, but 3 is not
    // less than 3.
    QTest::newRow("box cuts column 3") << QSize(8, 8) << QRectF(0, 0, 3, 8) << QRect(0, 0, 3, 8)
                                       << QStringList{"...", "...", "..#", "..#", "...", "...", "...", "..."};
    // The enclosing rectangle starts at column 2, but only pixels from 2.5 on are in the box.
    QTest::newRow("fractional box") << QSize(8, 8) << QRectF(2.5, 1.5, 3, 6) << QRect(2, 1, 4, 7)
                                    << QStringList{"....", ".#..", ".#..", "....", "....", "....", "...."};
    // 8 x 4: the picture covers grid rows 1 and 2 (padding 1); rows 0..3 sample at 1, 1.25, 1.75
    // and 2, giving weights 1, .75, .25 and 0.
    QTest::newRow("letterboxed rows") << QSize(8, 4) << QRectF(0, 0, 8, 4) << QRect(0, 0, 8, 4)
                                      << QStringList{"..##....", "..##....", "........", "........"};
}

void Yolo26Test::handWorkedMasks()
{
    QFETCH(QSize, picture);
    QFETCH(QRectF, box);
    QFETCH(QRect, maskRect);
    QFETCH(QStringList, rows);
    // The hand-worked weights hold only for the grid as it is, so a factor other than 1 would make
    // the expected rows meaningless.
    QCOMPARE(yoloPrototypeUpsampling(4, 4, picture), 1);

    QRect rect;
    const QImage mask = segMaskFromPrototypes(handPrototypes(), handCoefficients(), 4, 4, picture, box, &rect);
    QVERIFY(!mask.isNull());
    QCOMPARE(mask.format(), QImage::Format_Grayscale8);
    QCOMPARE(rect, maskRect);
    QCOMPARE(mask.size(), maskRect.size());
    // The rows count from the corner of the mask rectangle. In the fractional box row this corner
    // is (2, 1), so the set picture pixel (3, 2) appears at (1, 1). In the letterboxed row the
    // weights 1 and .25 multiply to exactly 1/4, a logit of 0, and that pixel stays clear.
    QCOMPARE(maskRows(mask), rows);
}

void Yolo26Test::maskFailures()
{
    // The rectangle starts out non-null, so the isNull() check below shows that a failed call
    // resets it and does not just leave it alone.
    QRect rect(1, 2, 3, 4);
    // Logits that overflow to infinity.
    std::vector<float> planes(32 * 16, 1e30f);
    // 1e30 * 1e30 is 1e60, far beyond the float limit of about 3.4e38, so the logits are not
    // finite although each input value is.
    std::vector<float> coefficients(32, 1e30f);
    QVERIFY(segMaskFromPrototypes(planes, coefficients, 4, 4, QSize(8, 8), QRectF(0, 0, 8, 8), &rect).isNull());
    QVERIFY(rect.isNull());
    // Infinity minus infinity in one cell only.
    planes = handPrototypes();
    // Index 5 is cell (1, 1). Plane 0 contributes 4 * infinity and plane 1 contributes -1 *
    // infinity, and their sum is NaN. The other fifteen logits are finite, yet the whole mask has
    // to be refused.
    planes[5] = kInf;
    planes[16 + 5] = kInf;
    coefficients = handCoefficients();
    QVERIFY(segMaskFromPrototypes(planes, coefficients, 4, 4, QSize(8, 8), QRectF(0, 0, 8, 8), &rect).isNull());
    // Prototypes that do not fit the grid.
    QVERIFY(segMaskFromPrototypes(std::vector<float>(32 * 15), handCoefficients(), 4, 4, QSize(8, 8),
                                  QRectF(0, 0, 8, 8), &rect)
                .isNull());
}

void Yolo26Test::resampledGridKeepsTheShape()
{
    // 16 x 6 on a 4 x 4 grid: paddings 0 and 10 give the factor 4. Logits rising by row, -3, -1, 1
    // and 3: the resampled grid crosses 0 half-way, between picture rows 2 and 3.
    const QSize picture(16, 6);
    // At side 16 the picture keeps its size and has 10 rows of padding. Half of that is 5 pixels
    // or 1.25 grid cells, hence a factor other than 1.
    QCOMPARE(yoloPrototypeUpsampling(4, 4, picture), 4);
    std::vector<float> planes(32 * 16, 0.0f);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            planes[size_t(y * 4 + x)] = float(2 * y - 3);
    std::vector<float> coefficients(32, 0.0f);
    coefficients[0] = 1.0f;
    QRect rect;
    const QImage mask = segMaskFromPrototypes(planes, coefficients, 4, 4, picture, QRectF(0, 0, 16, 6), &rect);
    QCOMPARE(rect, QRect(0, 0, 16, 6));
    // In the 16-row resampled grid the picture lies on rows 5 to 10 and the sign changes between
    // rows 7 and 8. Picture rows 0 to 2 are therefore clear and rows 3 to 5 set, over the full
    // width.
    QCOMPARE(maskBounds(mask, 255), QRect(0, 3, 16, 3));
    QCOMPARE(maskBounds(mask, 1), QRect(0, 3, 16, 3));
}

// Box-only rows on a 128 x 128 picture at S = 128 (no scaling, no padding), threshold 0.45.
void Yolo26Test::rowFilter_data()
{
    QTest::addColumn<Row>("row");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<int>("classes");
    QTest::addColumn<bool>("coco");
    QTest::addColumn<int>("classId"); // -1: dropped
    QTest::addColumn<QRectF>("box");

    const QSize square(128, 128);
    // Rows hold two corners, while QRectF takes a corner and a size: 10, 10, 50, 30 becomes 10, 10
    // with 40 x 20.
    const QRectF box(10, 10, 40, 20);
    // The threshold is inclusive. The row and the decodeYolo26() call use the same literal 0.45f,
    // so the two floats are identical.
    QTest::newRow("score at the threshold") << Row{10, 10, 50, 30, 0.45f, 0} << square << 80 << true << 1 << box;
    QTest::newRow("score just below") << Row{10, 10, 50, 30, 0.4499f, 0} << square << 80 << true << -1 << QRectF();
    QTest::newRow("score 1") << Row{10, 10, 50, 30, 1.0f, 0} << square << 80 << true << 1 << box;
    QTest::newRow("score above 1") << Row{10, 10, 50, 30, 1.0001f, 0} << square << 80 << true << -1 << QRectF();
    // A class must be a whole number: 2.5 is neither rounded nor cut, the row is dropped. With 80
    // classes the valid range is 0 to 79, which the next two rows test from both sides.
    QTest::newRow("class 2.5") << Row{10, 10, 50, 30, 0.9f, 2.5f} << square << 80 << true << -1 << QRectF();
    QTest::newRow("class 80") << Row{10, 10, 50, 30, 0.9f, 80} << square << 80 << true << -1 << QRectF();
    QTest::newRow("class -1") << Row{10, 10, 50, 30, 0.9f, -1} << square << 80 << true << -1 << QRectF();
    // COCO ids have gaps, so the model's index is mapped and not just raised by one: 0 becomes 1,
    // 11 becomes 13 and 79 becomes 90.
    QTest::newRow("class 11 is COCO 13") << Row{10, 10, 50, 30, 0.9f, 11} << square << 80 << true << 13 << box;
    QTest::newRow("class 79 is COCO 90") << Row{10, 10, 50, 30, 0.9f, 79} << square << 80 << true << 90 << box;
    // Without COCO ids the index itself is returned, and its range follows the classes of the
    // model: of three classes, 2 is the last valid one.
    QTest::newRow("custom class 2 of 3") << Row{10, 10, 50, 30, 0.9f, 2} << square << 3 << false << 2 << box;
    QTest::newRow("custom class 3 of 3") << Row{10, 10, 50, 30, 0.9f, 3} << square << 3 << false << -1 << QRectF();
    // A side of exactly 4 is kept, while the two rows below drop 3.9 in width and in height.
    QTest::newRow("width 4") << Row{10, 10, 14, 30, 0.9f, 0} << square << 80 << true << 1 << QRectF(10, 10, 4, 20);
    QTest::newRow("width 3.9") << Row{10, 10, 13.9f, 30, 0.9f, 0} << square << 80 << true << -1 << QRectF();
    QTest::newRow("height 3.9") << Row{10, 10, 50, 13.9f, 0.9f, 0} << square << 80 << true << -1 << QRectF();
    // The corners are clipped to the picture before the box is built: -20 and -5 become 0, and 150
    // becomes 128.
    QTest::newRow("clipped to the picture") << Row{-20, -5, 150, 60, 0.9f, 0} << square << 80 << true << 1
                                            << QRectF(0, 0, 128, 60);
    QTest::newRow("inside out") << Row{50, 30, 10, 10, 0.9f, 0} << square << 80 << true << -1 << QRectF();
    // 256 x 128 at S = 128: scale 0.5, padY 32.
    QTest::newRow("letterboxed") << Row{0, 32, 128, 96, 0.9f, 0} << QSize(256, 128) << 80 << true << 1
                                 << QRectF(0, 0, 256, 128);
    // Taking away padY 32 and dividing by 0.5 puts the rows 0 to 31 at -64 to -2, above the
    // picture. Nothing is left after clipping.
    QTest::newRow("in the padding") << Row{10, 0, 60, 31, 0.9f, 0} << QSize(256, 128) << 80 << true << -1 << QRectF();
    // 1000 x 333 at S = 640: scale 0.64, padY 213; corners back in picture pixels.
    QTest::newRow("1000x333") << Row{64, 245, 320, 309, 0.9f, 0} << QSize(1000, 333) << 80 << true << 1
                              << QRectF(100, 50, 400, 100);
}

void Yolo26Test::rowFilter()
{
    QFETCH(Row, row);
    QFETCH(QSize, picture);
    QFETCH(int, classes);
    QFETCH(bool, coco);
    QFETCH(int, classId);
    QFETCH(QRectF, box);

    // The second row is all zeros and its score lies below the threshold, so it must not add a
    // detection. The size check below counts on that.
    const std::vector<float> rows = boxRows({row, Row{0, 0, 0, 0, 0, 0}});
    Yolo26Output output;
    output.rows = rows;
    // The corners of the 1000x333 row are given at side 640: 64 / 0.64 = 100, (245 - 213) / 0.64 =
    // 50, 320 / 0.64 = 500 and (309 - 213) / 0.64 = 150, which makes the box 400 x 100.
    output.side = picture == QSize(1000, 333) ? 640 : 128;
    output.classes = classes;
    output.cocoIds = coco;
    // The preset text must survive: a filtered row is no failure, and the decoder does not clear
    // the error on success. Callers have to pass an empty string if they want to test it
    // afterwards.
    QString error = QStringLiteral("as the caller passed it");
    const QList<Detection> detections = decodeYolo26(output, picture, 0.45f, &error);
    QCOMPARE(error, QStringLiteral("as the caller passed it"));
    if (classId < 0) {
        QVERIFY(detections.isEmpty());
        return;
    }
    QCOMPARE(detections.size(), 1);
    const Detection &found = detections.first();
    QCOMPARE(found.classId, classId);
    QCOMPARE(found.score, row[4]);
    QCOMPARE(found.box, box);
    // Box-only masks are the whole box, every pixel 255.
    QCOMPARE(found.maskRect, box.toAlignedRect() & QRect(QPoint(0, 0), picture));
    QCOMPARE(found.mask.size(), found.maskRect.size());
    QCOMPARE(found.mask.format(), QImage::Format_Grayscale8);
    // The mask has its own coordinates from (0, 0), so its bounds are compared with its size and
    // not with maskRect.
    QCOMPARE(maskBounds(found.mask, 255), QRect(QPoint(0, 0), found.mask.size()));
}

void Yolo26Test::failedRowsDropEverything_data()
{
    QTest::addColumn<bool>("segmentation");
    QTest::addColumn<int>("badRow");
    QTest::addColumn<int>("badValue"); // index within the row
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("maskFailureRow"); // -1: none
    QTest::addColumn<QString>("error");

    const QString rowsText = QStringLiteral("YOLO26の検出結果が不正です");
    const QString maskText = QStringLiteral("YOLO26の輪郭計算に失敗しました");
    // Rows 0 and 1 are good and come before the NaN in row 2, but they are not returned either:
    // one bad value costs the whole result.
    QTest::newRow("NaN after good rows") << false << 2 << 0 << kNaN << -1 << rowsText;
    QTest::newRow("NaN score in the last row") << false << 299 << 4 << kNaN << -1 << rowsText;
    // Row 5 is all zeros otherwise and would fail the threshold. The expected error shows that
    // values are checked for being finite before rows are filtered.
    QTest::newRow("NaN in a row that would be dropped") << false << 5 << 1 << kNaN << -1 << rowsText;
    QTest::newRow("infinite class") << false << 1 << 5 << kInf << -1 << rowsText;
    // Index 20 is a mask coefficient, since the first six values are the box, the score and the
    // class.
    QTest::newRow("infinite coefficient") << true << 1 << 20 << -kInf << -1 << rowsText;
    QTest::newRow("mask fails") << true << -1 << 0 << 0.0f << 1 << maskText;
    // With two faults the one in the earlier row names the error: here the mask of row 1 comes
    // before the NaN in row 3, and in the next row of the table it is the other way round. The
    // parallel decode has to keep this rule whichever row finishes first.
    QTest::newRow("mask fails before a NaN row") << true << 3 << 0 << kNaN << 1 << maskText;
    QTest::newRow("NaN row before a failing mask") << true << 1 << 0 << kNaN << 2 << rowsText;
}

void Yolo26Test::failedRowsDropEverything()
{
    QFETCH(bool, segmentation);
    QFETCH(int, badRow);
    QFETCH(int, badValue);
    QFETCH(float, value);
    QFETCH(int, maskFailureRow);
    QFETCH(QString, error);

    // A segmentation row has the six box values followed by 32 mask coefficients, 38 in all.
    const int width = segmentation ? 38 : 6;
    std::vector<float> rows(size_t(300 * width), 0.0f);
    // Four rows pass the filter, with 50 x 50 boxes and classes 0 to 3. The other 296 stay zero
    // and would be dropped for their score.
    for (int r = 0; r < 4; ++r) { // four good rows
        float *row = rows.data() + r * width;
        row[0] = 10;
        row[1] = 10;
        row[2] = 60;
        row[3] = 60;
        row[4] = 0.9f;
        row[5] = float(r);
        if (segmentation)
            row[6] = 1.0f;
    }
    std::vector<float> prototypes(segmentation ? size_t(32 * 32 * 32) : 0, 1.0f);
    if (maskFailureRow >= 0) { // coefficients that overflow the logits
        // 3e38 is still a finite float, so the row passes the check of its values. Already the sum
        // of two such products with the prototypes of 1 is 6e38 and overflows, so the failure
        // arises in the mask calculation.
        for (int k = 0; k < 32; ++k)
            rows[size_t(maskFailureRow * width + 6 + k)] = 3e38f;
    }
    if (badRow >= 0)
        rows[size_t(badRow * width + badValue)] = value;

    Yolo26Output output;
    output.rows = rows;
    output.prototypes = prototypes;
    output.side = 128;
    output.segmentation = segmentation;
    // Both ways of decoding must give the same text. It is declared inside the loop, so the second
    // pass cannot succeed on the message of the first.
    for (const bool parallel : {true, false}) {
        QString text;
        QVERIFY(decodeYolo26(output, QSize(128, 128), 0.45f, &text, parallel).isEmpty());
        QCOMPARE(text, error);
    }
}

void Yolo26Test::segmentationRowsCarryMasks()
{
    // S = 16 (grid 4) on an 8 x 8 picture: the hand-worked logits through a whole row.
    std::vector<float> rows(size_t(300 * 38), 0.0f);
    const float first[6] = {0, 0, 16, 16, 0.8f, 16}; // the whole picture, COCO 18
    std::copy(first, first + 6, rows.begin());
    const std::vector<float> c = handCoefficients();
    // The coefficients follow the six box values. The other 299 rows stay zero and are dropped at
    // the threshold of 0.5.
    std::copy(c.begin(), c.end(), rows.begin() + 6);
    const std::vector<float> prototypes = handPrototypes();
    Yolo26Output output;
    output.rows = rows;
    output.prototypes = prototypes;
    output.side = 16;
    output.segmentation = true;
    QString error;
    const QList<Detection> detections = decodeYolo26(output, QSize(8, 8), 0.5f, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(detections.size(), 1);
    QCOMPARE(detections[0].classId, 18);
    QCOMPARE(detections[0].box, QRectF(0, 0, 8, 8));
    QCOMPARE(detections[0].maskRect, QRect(0, 0, 8, 8));
    // The same 2 x 2 block at (2, 2) as in the "whole picture" row of handWorkedMasks(), this time
    // reached through the row decoding.
    QCOMPARE(maskBounds(detections[0].mask, 255), QRect(2, 2, 2, 2));
}

void Yolo26Test::parallelDecodeEqualsSerial_data()
{
    QTest::addColumn<bool>("segmentation");
    QTest::addColumn<QSize>("picture");
    QTest::newRow("segmentation, factor 4") << true << QSize(1000, 333);
    QTest::newRow("segmentation, factor 1") << true << QSize(640, 360);
    QTest::newRow("box-only") << false << QSize(1000, 333);
}

void Yolo26Test::parallelDecodeEqualsSerial()
{
    QFETCH(bool, segmentation);
    QFETCH(QSize, picture);
    // 300 rows with random boxes, scores and coefficients over random prototypes at S = 128.
    QRandomGenerator random(7);
    const auto uniform = [&](double low, double high) { return float(low + (high - low) * random.generateDouble()); };
    const int width = segmentation ? 38 : 6;
    std::vector<float> rows(size_t(300 * width));
    for (int r = 0; r < 300; ++r) {
        float *row = rows.data() + r * width;
        row[0] = uniform(-10, 60);
        row[1] = uniform(-10, 60);
        // The second corner is always at least 2 beyond the first, so no box is inside out, but
        // small ones and those outside the picture may still be dropped.
        row[2] = row[0] + uniform(2, 100);
        row[3] = row[1] + uniform(2, 100);
        row[4] = uniform(0.2, 1.0);
        row[5] = float(random.bounded(80));
        // Box-only rows are six values wide, so this loop does not run for them.
        for (int k = 6; k < width; ++k)
            row[k] = uniform(-1, 1);
    }
    std::vector<float> prototypes(segmentation ? size_t(32 * 32 * 32) : 0);
    for (float &value : prototypes)
        value = uniform(-1, 1);
    Yolo26Output output;
    output.rows = rows;
    output.prototypes = prototypes;
    output.side = 128;
    output.segmentation = segmentation;

    QString parallelError, serialError;
    const QList<Detection> parallel = decodeYolo26(output, picture, 0.35f, &parallelError, true);
    const QList<Detection> serial = decodeYolo26(output, picture, 0.35f, &serialError, false);
    QVERIFY(parallelError.isEmpty() && serialError.isEmpty());
    // Two empty lists would also be equal; more than half of the 300 rows must survive for the
    // comparison to mean anything.
    QVERIFY2(serial.size() > 150, qPrintable(QString::number(serial.size())));
    QVERIFY(sameDetections(parallel, serial));
    // Row order is kept: the scores follow the kept rows in turn.
    int next = 0;
    // The index moves on only when a row's score equals that of the next detection, so dropped
    // rows are passed over. If two detections had changed places, the search would get stuck and
    // end below serial.size().
    for (int r = 0; r < 300 && next < serial.size(); ++r) {
        if (rows[size_t(r * width + 4)] == serial[next].score)
            ++next;
    }
    QCOMPARE(next, serial.size());
    if (segmentation) { // the masks are real ones, neither empty nor whole boxes throughout
        int partial = 0;
        // Counts masks that have set pixels but do not reach all edges of their rectangle. At
        // least one is needed to show that the prototypes shaped the result.
        for (const Detection &detection : serial)
            partial += !isMaskEmpty(detection.mask) && maskBounds(detection.mask, 1) != QRect(QPoint(0, 0), detection.mask.size());
        QVERIFY(partial > 0);
    }
}

void Yolo26Test::bandedMaskEqualsSerial()
{
    // One box over a whole 1920 x 1080 picture: its mask rows are sampled in bands.
    QRandomGenerator random(3);
    std::vector<float> prototypes(size_t(32 * 160 * 160));
    for (float &value : prototypes)
        value = float(random.generateDouble() * 2.0 - 1.0);
    std::vector<float> coefficients(32);
    for (float &value : coefficients)
        value = float(random.generateDouble() * 2.0 - 1.0);
    const QSize picture(1920, 1080);
    // The box runs from 0.5 to 1919.5, so its enclosing rectangle is the full width, while pixel
    // column 0 lies outside the box itself.
    const QRectF box(0.5, 0, 1919, 1080);
    QRect bandedRect, serialRect;
    const QImage banded = segMaskFromPrototypes(prototypes, coefficients, 160, 160, picture, box, &bandedRect, true);
    const QImage serial = segMaskFromPrototypes(prototypes, coefficients, 160, 160, picture, box, &serialRect, false);
    QCOMPARE(bandedRect, QRect(0, 0, 1920, 1080));
    QCOMPARE(serialRect, bandedRect);
    // Without this check two empty masks would pass the comparison below.
    QVERIFY(!isMaskEmpty(serial));
    QVERIFY(serial == banded);
    QCOMPARE(maskBounds(serial, 1).left(), 1); // column 0 lies before the box
}

// The decoder is tested on plain buffers and QImage, so a core application is enough; the moc file
// is included for the Q_OBJECT class above.
QTEST_GUILESS_MAIN(Yolo26Test)
#include "tst_yolo26.moc"
