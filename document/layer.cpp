#include "document/layer.h"

#include <QUuid>

namespace Canvas {

QString newLayerId()
{
    return QUuid::createUuid().toString(QUuid::Id128).left(12);
}

bool isAcceptableLayerId(const QString &id)
{
    return !id.isEmpty() && id.size() <= 64 && !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('\\'));
}

static QString kindOf(const Layer &layer)
{
    return layer.meta.value(QLatin1String("kind")).toString();
}

bool isAdjustmentLayer(const Layer &layer)
{
    return kindOf(layer) == QLatin1String("adjustment");
}

bool isGroupLayer(const Layer &layer)
{
    return kindOf(layer) == QLatin1String("group");
}

} // namespace Canvas
