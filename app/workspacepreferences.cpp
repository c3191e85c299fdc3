#include "app/workspacepreferences.h"

#include <QSettings>

namespace Mimbrel {

namespace {

// The settings key of a command: its default key as lower-case hexadecimal UTF-8, so that keys
// such as "Ctrl+[" or "/" never clash with the settings' own syntax.
QString shortcutSettingsKey(const QString &original)
{
    return QStringLiteral("pro/shortcuts/") + QString::fromLatin1(original.toUtf8().toHex());
}

QString layoutGroup(const QString &name)
{
    return QStringLiteral("pro/layouts/") + name;
}

} // namespace

WorkspacePreferences::WorkspacePreferences(QObject *parent) : QObject(parent) {}

void WorkspacePreferences::initDefaultShortcuts()
{
    static const char *const labelled[][2] = {
        {"Alt+Backspace", "選択範囲を描画色で塗る"},
        {"Ctrl+A", "すべて選択"},
        {"Ctrl+Alt+I", "画像サイズ・キャンバスサイズ…"},
        {"Ctrl+Alt+R", "境界線を調整（選択とマスク）…"},
        {"Ctrl+Alt+T", "数値で変形…"},
        {"Ctrl+Alt+Y", "色校正（CMYK で刷った見え方）"},
        {"Ctrl+C", "コピー"},
        {"Ctrl+D", "複製／選択解除"},
        {"Ctrl+E", "画像を書き出す"},
        {"Ctrl+G", "グループ化"},
        {"Ctrl+J", "コピーして新しいレイヤーへ"},
        {"Ctrl+N", "新規作成"},
        {"Ctrl+O", "開く"},
        {"Ctrl+R", "ルーラー"},
        {"Ctrl+Return", "指定範囲をAIで消す"},
        {"Ctrl+S", "保存"},
        {"Ctrl+Shift+C", "コピー（表示中の絵）"},
        {"Ctrl+Shift+E", "下のレイヤーと結合"},
        {"Ctrl+Shift+G", "グループ解除"},
        {"Ctrl+Shift+I", "選択範囲を反転"},
        {"Ctrl+Shift+J", "切り取って新しいレイヤーへ"},
        {"Ctrl+Shift+N", "新しいレイヤー"},
        {"Ctrl+Shift+O", "画像をレイヤーとして読み込む…"},
        {"Ctrl+Shift+S", "名前を付けて保存"},
        {"Ctrl+Shift+Z", "やり直す"},
        {"Ctrl+T", "自由変形"},
        {"Ctrl+Tab", "次のタブ"},
        {"Ctrl+U", "色調補正…"},
        {"Ctrl+V", "貼り付け"},
        {"Ctrl+W", "タブを閉じる"},
        {"Ctrl+Z", "元に戻す"},
        {"Ctrl+[", "レイヤーを背面へ"},
        {"Ctrl+]", "レイヤーを前面へ"},
        {"Delete", "選択項目を削除"},
        {"J", "AIで消す範囲を塗る"},
        {"Shift+F6", "ぼかし…"},
        {"Shift+J", "AIで消す範囲を囲む"},
    };
    // Tool, navigation and zoom keys, each labelled with the key itself.
    static const char *const operationKeys[] = {
        "B", "Backspace", "C", "Ctrl+-", "Ctrl+0", "Ctrl+1", "Ctrl+Alt+G", "Ctrl+Y",
        "Down", "E", "Escape", "G", "H", "I", "L", "Left",
        "M", "O", "P", "R", "Right", "S", "Shift+Down", "Shift+G",
        "Shift+Left", "Shift+O", "Shift+Right", "Shift+S", "Shift+Up", "Shift+X", "T", "Up",
        "V", "W", "X", "[", "]",
    };

    m_defaults.clear();
    for (const auto &entry : labelled)
        m_defaults.insert(QString::fromUtf8(entry[0]), QString::fromUtf8(entry[1]));
    for (const char *key : operationKeys)
        m_defaults.insert(QString::fromUtf8(key), QStringLiteral("操作キー ") + QString::fromUtf8(key));
}

bool WorkspacePreferences::isValidLayoutName(const QString &name)
{
    return !name.trimmed().isEmpty() && name.size() <= 60 && !name.contains(QLatin1Char('/'))
           && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(u'\0'));
}

QVariantList WorkspacePreferences::shortcuts() const
{
    QVariantList rows;
    rows.reserve(m_defaults.size());
    for (auto it = m_defaults.cbegin(); it != m_defaults.cend(); ++it)
        rows.append(QVariantMap{{QStringLiteral("original"), it.key()},
                                {QStringLiteral("label"), it.value()},
                                {QStringLiteral("sequence"), shortcut(it.key())}});
    return rows;
}

QStringList WorkspacePreferences::layouts() const
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("pro/layouts"));
    return settings.childGroups();
}

QString WorkspacePreferences::shortcut(const QString &original) const
{
    const QVariant stored = QSettings().value(shortcutSettingsKey(original));
    return stored.isValid() ? stored.toString() : original;
}

bool WorkspacePreferences::setShortcut(const QString &, const QString &)
{
    return refuse(QStringLiteral("ショートカットの変更は、このバージョンではまだ使えません。"));
}

void WorkspacePreferences::resetShortcuts()
{
    QSettings settings;
    settings.remove(QStringLiteral("pro/shortcuts"));
    settings.sync();
    ++m_revision;
    emit changed();
}

bool WorkspacePreferences::saveLayout(const QString &, const QVariantMap &)
{
    return refuse(QStringLiteral("レイアウトの保存は、このバージョンではまだ使えません。"));
}

QVariantMap WorkspacePreferences::loadLayout(const QString &name) const
{
    if (!isValidLayoutName(name))
        return {};
    return QSettings().value(layoutGroup(name) + QStringLiteral("/state")).toMap();
}

void WorkspacePreferences::deleteLayout(const QString &name)
{
    if (!isValidLayoutName(name))
        return;
    QSettings settings;
    settings.remove(layoutGroup(name));
    settings.sync();
    ++m_revision;
    emit changed();
}

bool WorkspacePreferences::refuse(const QString &message)
{
    m_lastError = message;
    emit changed();
    return false;
}

} // namespace Mimbrel
