// The system clipboard: pasting its image as a layer and copying the active layer or the visible
// picture, cut to the selection.
#include "document/document.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>

namespace Canvas {

bool Document::pasteFromClipboard()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    // A missing clipboard becomes a null image and so ends in the same notice as a clipboard
    // without a picture.
    const QImage image = clipboard ? clipboard->image() : QImage();
    if (image.isNull()) {
        emit notice(QStringLiteral("クリップボードに画像がありません"));
        return false;
    }
    return pasteImage(image, QStringLiteral("貼り付け"));
}

void Document::copyToClipboard(bool merged)
{
    // Canvas coordinates; without a selection the whole canvas is copied.
    const QRect rect = hasSelection() ? selectionBounds() : QRect(QPoint(0, 0), size);
    if (rect.isEmpty())
        return;

    QImage image;
    if (merged) {
        image = renderRect(rect);
    } else {
        const Layer *layer = layerById(activeId);
        if (!layer)
            return;
        image = QImage(rect.size(), QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return;
        // A new QImage has undefined pixels, and whatever the layer does not cover has to stay
        // transparent.
        image.fill(Qt::transparent);
        if (!layer->image.isNull()) {
            QPainter painter(&image);
            // Moves the layer from canvas to copy coordinates: a layer at (30, 40) with the
            // rectangle starting at (10, 10) is drawn at (20, 30), and what falls outside is
            // clipped.
            painter.drawImage(QPoint(layer->x, layer->y) - rect.topLeft(), layer->image);
        }
    }
    if (image.isNull())
        return;

    // The bounds are only a rectangle, so the mask is applied per pixel to get the selection's
    // real shape and soft edges. This needs four bytes per pixel from either branch above.
    if (hasSelection()) {
        // Every channel of the premultiplied pixel scaled by the selection value, truncating.
        for (int y = 0; y < image.height(); ++y) {
            const int canvasY = rect.top() + y;
            uchar *row = image.scanLine(y);
            const uchar *mask = canvasY >= 0 && canvasY < selection.height() ? selection.constScanLine(canvasY)
                                                                            : nullptr;
            for (int x = 0; x < image.width(); ++x) {
                const int canvasX = rect.left() + x;
                // Pixels outside the mask count as unselected and become fully transparent.
                const uint m = mask && canvasX >= 0 && canvasX < selection.width() ? mask[canvasX] : 0u;
                uchar *px = row + 4 * x;
                // Alpha is scaled along with the colours, so no colour exceeds it: with m = 128, a
                // channel of 200 becomes 25600 / 255 = 100.
                for (int c = 0; c < 4; ++c)
                    px[c] = uchar(px[c] * m / 255u);
            }
        }
    }

    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setImage(image);
    emit notice(merged ? QStringLiteral("表示中の絵をコピーしました") : QStringLiteral("レイヤーをコピーしました"));
}

} // namespace Canvas
