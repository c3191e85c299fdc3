#include "document/layer.h"

#include <QUuid>

namespace Canvas {

QString newLayerId()
{
    return QUuid::createUuid().toString(QUuid::Id128).left(12);
}

bool isAcceptableLayerId(const QString &id)
{
    if (id.isEmpty() || id.size() > 64)
        return false;
    for (qsizetype i = 0; i < id.size(); ++i) {
        const char16_t c = id.at(i).unicode();
        if (c == u'/' || c == u'\\')
            return false;
        // Control characters other than tab, line feed and carriage return do not survive as parts
        // of archive entry names.
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            return false;
        // Only whole surrogate pairs: a lone half has no UTF-8 form, so two ids that differ in one
        // would name the same entries.
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= id.size() || !id.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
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
