/*
 * Serves layer and mask thumbnails to QML images. Each request's id is split into a layer id and a
 * mask flag, and the document supplies the picture at the wanted size.
 */
#include "app/layerthumbnails.h"
#include "document/document.h"

#include <QQuickImageProvider>

namespace Canvas {

namespace {

class LayerThumbnails : public QQuickImageProvider {
public:
    explicit LayerThumbnails(Document *document)
        : QQuickImageProvider(QQmlImageProviderBase::Image), m_document(document)
    {
    }
    ~LayerThumbnails() override = default;

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override
    {
        // The query (the panel puts the layer version there) only makes the URL new.
        const QString base = id.section(QLatin1Char('?'), 0, 0);
        // "7/mask?3" has already lost "?3"; it gives layer "7" with the mask flag set.
        const bool mask = base.endsWith(QLatin1String("/mask"));
        const QString layerId = mask ? base.section(QLatin1Char('/'), 0, 0) : base;
        const QSize wanted = requestedSize.isValid() ? requestedSize : QSize(96, 96);
        const QImage image = m_document->layerThumbnail(layerId, wanted, mask);
        if (size)
            *size = image.size();
        return image;
    }

private:
    // Borrowed, not owned: the document must outlive the provider.
    Document *m_document;
};

} // namespace

QQuickImageProvider *createLayerThumbnails(Document *document)
{
    return new LayerThumbnails(document);
}

} // namespace Canvas
