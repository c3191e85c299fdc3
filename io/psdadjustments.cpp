// PSD adjustment blocks.
#include "io/psdadjustments.h"

namespace Canvas {

QStringList psdAdjustmentKeys()
{
    return {QStringLiteral("levl"), QStringLiteral("curv"), QStringLiteral("expA"), QStringLiteral("brit"),
            QStringLiteral("CgEd"), QStringLiteral("hue2"), QStringLiteral("blnc"), QStringLiteral("selc"),
            QStringLiteral("post"), QStringLiteral("thrs"), QStringLiteral("nvrt")};
}

bool adjustFromPsd(const QByteArray &, const QByteArray &, QJsonObject &)
{
    // Translating the blocks into adjustment settings is not built into this version: every block
    // is refused, so PSD adjustment layers are reported among the layers not read.
    return false;
}

} // namespace Canvas
