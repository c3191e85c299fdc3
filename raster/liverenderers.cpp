/*
 * Draws vector shapes described by JSON settings into transparent images, and scales, flips and
 * rotates layer images. A shape is built as a path inside a box, filled, then stroked, with a
 * margin around the box for the stroke. A transform is turned into a matrix, the size of its
 * result is worked out from that matrix, and only then are pixels resampled. The functions keep no
 * state between calls, and a null image stands for a result that could not be made.
 */
#include "raster/liverenderers.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonValue>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace Canvas {

namespace {

constexpr double kMaxShapeSide = 16384.0;

// A fill or stroke colour: the fallback when the key is missing; none for "none", for an invalid
// colour and for a value that is not text.
std::optional<QColor> shapeColor(const QJsonObject &settings, const char *key, const char *fallback)
{
    // Only a missing key gives the fallback. An explicit JSON null is not undefined, so it falls
    // through to the next test and means no colour.
    const QJsonValue value = settings.value(QLatin1String(key));
    if (value.isUndefined())
        return QColor::fromString(QLatin1String(fallback));
    if (!value.isString() || value.toString() == QLatin1String("none"))
        return std::nullopt;
    const QColor color = QColor::fromString(value.toString());
    if (!color.isValid())
        return std::nullopt;
    return color;
}

// The vertices of a regular polygon (f = 1) or a star (every odd vertex at 0.45) in the box,
// the first straight above the centre.
QPainterPath polygonPath(const QRectF &box, int count, bool star)
{
    QPolygonF polygon;
    polygon.reserve(count);
    const QPointF centre = box.center();
    for (int k = 0; k < count; ++k) {
        // Starts at minus a quarter turn, and since y grows downwards the vertices run clockwise:
        // with four of them, k = 1 is the rightmost.
        const double a = k * 2.0 * M_PI / count - M_PI / 2.0;
        const double f = star && (k % 2 == 1) ? 0.45 : 1.0;
        // Vertices lie on the ellipse inscribed in the box, so a shape need not reach all its
        // sides: a triangle in a box 200 high ends at 150.
        polygon.append(QPointF(centre.x() + std::cos(a) * box.width() / 2.0 * f,
                               centre.y() + std::sin(a) * box.height() / 2.0 * f));
    }
    QPainterPath path;
    path.addPolygon(polygon);
    path.closeSubpath();
    return path;
}

// A pen path: each element of six finite numbers is an anchor with its incoming and outgoing
// handles, in fractions of the box; other elements are skipped.
QPainterPath curvePath(const QRectF &box, const QJsonArray &points, bool closed)
{
    struct Anchor {
        QPointF at, in, out;
    };
    QList<Anchor> anchors;
    for (const QJsonValue &element : points) {
        const QJsonArray values = element.toArray();
        if (!element.isArray() || values.size() != 6)
            continue;
        // One bad number drops the whole anchor, and the curve then joins its neighbours directly.
        const bool numbers = std::all_of(values.begin(), values.end(), [](const QJsonValue &v) {
            return v.isDouble() && std::isfinite(v.toDouble());
        });
        if (!numbers)
            continue;
        // Reads the pair at k and k + 1; the six values are anchor, incoming handle, outgoing
        // handle. Fractions are not limited to 0..1, so a point may fall outside the box and be
        // cut off by the image.
        const auto mapped = [&](int k) {
            return QPointF(box.left() + values.at(k).toDouble() * box.width(),
                           box.top() + values.at(k + 1).toDouble() * box.height());
        };
        anchors.append({mapped(0), mapped(2), mapped(4)});
    }
    QPainterPath path;
    if (anchors.isEmpty())
        return path;
    path.moveTo(anchors.first().at);
    // A segment leaves by the previous anchor's outgoing handle and arrives by this one's incoming
    // handle. The first incoming and last outgoing handles matter only when the path is closed.
    for (qsizetype k = 1; k < anchors.size(); ++k)
        path.cubicTo(anchors.at(k - 1).out, anchors.at(k).in, anchors.at(k).at);
    if (closed && anchors.size() >= 2) {
        path.cubicTo(anchors.last().out, anchors.first().in, anchors.first().at);
        path.closeSubpath();
    }
    return path;
}

} // namespace

// In Qt's order the left factor acts first, so the layer is scaled and flipped along its own axes
// and then rotated. The other order would shear it when the scales differ.
QTransform layerTransformMatrix(double scaleX, double scaleY, double rotation, bool flipH, bool flipV)
{
    // Whole turns taken off first, so that quarter turns stay exact.
    return QTransform::fromScale(flipH ? -scaleX : scaleX, flipV ? -scaleY : scaleY)
           * QTransform().rotate(std::fmod(rotation, 360.0));
}

// The exact comparisons rely on layerTransformMatrix giving exact zeros and ones for quarter
// turns. Such cases copy pixels unchanged; smoothing is kept for matrices that really need
// interpolation.
QImage resampledImage(const QImage &image, const QTransform &matrix)
{
    // Unit scale in both directions and axes that stay axes: every pixel lands on one pixel.
    const bool permutation = (matrix.m12() == 0.0 && matrix.m21() == 0.0 && std::abs(matrix.m11()) == 1.0
                              && std::abs(matrix.m22()) == 1.0)
                             || (matrix.m11() == 0.0 && matrix.m22() == 0.0 && std::abs(matrix.m12()) == 1.0
                                 && std::abs(matrix.m21()) == 1.0);
    return image.transformed(matrix, permutation ? Qt::FastTransformation : Qt::SmoothTransformation);
}

// Works out the size of the transformed image without allocating it, so applyLayerTransform can
// refuse first.
QSize transformedSize(const QSize &source, const QTransform &matrix)
{
    const QTransform mat = QImage::trueMatrix(matrix, source.width(), source.height());
    // Without rotation the sides are simply scaled and rounded, with the flip's sign removed: 101
    // at 0.5 gives 51.
    if (mat.type() <= QTransform::TxScale)
        return QSize(qRound(std::abs(mat.m11()) * source.width()), qRound(std::abs(mat.m22()) * source.height()));
    // Otherwise the box around the mapped corners, rounded outwards: 100 x 50 turned by 45 degrees
    // gives 107 x 107.
    const QRect box = mat.map(QPolygonF(QRectF(QPointF(0, 0), QSizeF(source)))).boundingRect().toAlignedRect();
    return box.size();
}

QImage renderShapeLayer(const QJsonObject &settings)
{
    const QString shape = settings.value(QLatin1String("shape")).toString(QStringLiteral("rect"));
    const double width = jsonNumber(settings, "width", 200.0, 1.0, kMaxShapeSide);
    const double height = jsonNumber(settings, "height", 200.0, 1.0, kMaxShapeSide);
    const double strokeWidth = jsonNumber(settings, "strokeWidth", 0.0, 0.0, 500.0);
    // Half the stroke lies outside the path, and two more pixels leave room for antialiasing. A
    // stroke of 5 gives k = 5, so a 200 wide shape makes a 210 wide image with the shape starting
    // at (5, 5).
    const int k = int(std::ceil(strokeWidth / 2.0)) + 2;

    QImage image(int(std::ceil(width)) + 2 * k, int(std::ceil(height)) + 2 * k, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    // A new QImage holds uninitialised pixels, so this must precede both painting and the early
    // return for an empty path.
    image.fill(Qt::transparent);

    const QRectF box(k, k, width, height);
    QPainterPath path;
    if (shape == QLatin1String("ellipse")) {
        path.addEllipse(box);
    } else if (shape == QLatin1String("roundrect")) {
        const double radius = jsonNumber(settings, "radius", 24.0, 0.0, std::min(width, height) / 2.0);
        path.addRoundedRect(box, radius, radius, Qt::AbsoluteSize);
    } else if (shape == QLatin1String("line")) {
        path.moveTo(box.left(), box.center().y());
        path.lineTo(box.right(), box.center().y());
    } else if (shape == QLatin1String("polygon") || shape == QLatin1String("star")) {
        const bool star = shape == QLatin1String("star");
        // The count is cut to a whole number, 5.9 to 5. A star needs twice as many vertices, outer
        // and inner in turn.
        const int sides = int(jsonNumber(settings, "sides", star ? 5.0 : 6.0, 3.0, 64.0));
        path = polygonPath(box, star ? 2 * sides : sides, star);
    } else if (shape == QLatin1String("path")) {
        path = curvePath(box, settings.value(QLatin1String("path")).toArray(),
                         settings.value(QLatin1String("closed")).toBool());
    } else {
        path.addRect(box);
    }
    // Also true for a pen path of a single anchor, which holds nothing but a starting point; the
    // image stays transparent.
    if (path.isEmpty())
        return image;

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (shape != QLatin1String("line")) {
        if (const auto fill = shapeColor(settings, "fill", "#4f7cff"))
            painter.fillPath(path, *fill);
    }
    // The test matters because a QPen of width 0 draws a one-pixel line rather than nothing. The
    // stroke follows the fill so that its inner half covers the fill's edge.
    if (strokeWidth > 0.0) {
        if (const auto stroke = shapeColor(settings, "stroke", "#000000"))
            painter.strokePath(path, QPen(*stroke, strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    return image;
}

QImage applyLayerTransform(const QImage &image, const QJsonObject &transform)
{
    const double scaleX = jsonNumber(transform, "scaleX", 1.0, 0.001, 50.0);
    const double scaleY = jsonNumber(transform, "scaleY", 1.0, 0.001, 50.0);
    const double rotation = jsonNumber(transform, "rotation", 0.0, std::numeric_limits<double>::lowest(),
                                       std::numeric_limits<double>::max());
    const bool flipH = transform.value(QLatin1String("flipH")).toBool();
    const bool flipV = transform.value(QLatin1String("flipV")).toBool();
    // Nothing to do: the image goes back as it is, in its own format. A rotation of 360 is not
    // caught here, but its matrix is the identity and takes the pixel-exact path.
    if (scaleX == 1.0 && scaleY == 1.0 && rotation == 0.0 && !flipH && !flipV)
        return image;
    if (image.isNull())
        return {};

    const QTransform matrix = layerTransformMatrix(scaleX, scaleY, rotation, flipH, flipV);
    // Decide on the result's size before anything is allocated: 50 times a large layer would ask
    // for gigabytes.
    const QSize size = transformedSize(image.size(), matrix);
    // Multiplied in 64 bits because 50000 x 50000 already overflows an int. Strong shrinking can
    // also end here: 400 pixels at 0.001 round to 0.
    if (size.width() < 1 || size.height() < 1 || qint64(size.width()) * size.height() > kMaxTransformedPixels)
        return {};
    // Premultiplied before resampling, so that the hidden colour of transparent pixels does not
    // bleed into their neighbours.
    return resampledImage(image.convertToFormat(QImage::Format_ARGB32_Premultiplied), matrix)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace Canvas
