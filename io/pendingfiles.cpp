// File and export commands that are not built into this version yet. Each one tells the
// user so and returns its failure value; none pretends to have done the work.
#include "document/document.h"

namespace Canvas {

QVariantList Document::preflight() const
{
    notAvailableYet();
    return QVariantList();
}

QVariantList Document::compareVersion(const QString &)
{
    notAvailableYet();
    return QVariantList();
}

QString Document::collectProject(const QUrl &)
{
    notAvailableYet();
    return QString();
}

} // namespace Canvas
