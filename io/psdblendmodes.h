#pragma once

// The blend modes of the compositor and the four-byte keys PSD files store for them.

#include <QByteArray>
#include <QString>

namespace Canvas {

struct PsdBlendMode {
    const char *name; // the compositor's blend-mode name
    char key[5];      // exactly four bytes ("mul " and "div " end in a blank)
};

inline constexpr PsdBlendMode psdBlendModes[14] = {
    {"normal", "norm"},       {"multiply", "mul "},   {"screen", "scrn"},     {"overlay", "over"},
    {"darken", "dark"},       {"lighten", "lite"},    {"color-dodge", "div "}, {"color-burn", "idiv"},
    {"hard-light", "hLit"},   {"soft-light", "sLit"}, {"difference", "diff"}, {"exclusion", "smud"},
    {"add", "lddg"},          {"pass-through", "pass"},
};

// The name of the first row whose key is exactly these bytes; empty when none is.
QString blendModeFromPsdKey(const QByteArray &key);
// The key of the first row named exactly `name` (case-sensitive); "norm" for any other text.
QByteArray psdKeyFromBlendMode(const QString &name);

} // namespace Canvas
