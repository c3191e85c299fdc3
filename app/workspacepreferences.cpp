#include "app/workspacepreferences.h"

#include <QKeySequence>
#include <QSettings>

namespace Mimbrel {

namespace {

// Keys the main window handles itself and that no command may take, not even as the first key of
// a sequence: Qt would then run one of the two, or wait for the sequence and swallow the key.
struct ReservedKey {
    const char *key;
    const char *purpose;
};
constexpr ReservedKey kReservedKeys[] = {
    {"Return", "変形・トリミングの確定"},
    {"Enter", "変形・トリミングの確定"},
    {"Ctrl+Return", "パスを選択範囲に変換"},
    {"Ctrl+Enter", "パスを選択範囲に変換"},
    {"Ctrl+=", "拡大表示"},
    {"Ctrl++", "拡大表示"},
    {"Ctrl+;", "拡大表示"},
    {"Space", "押している間の表示移動"},
};

QKeySequence portableSequence(const QString &text)
{
    return QKeySequence::fromString(text, QKeySequence::PortableText);
}

// Equal, or one is the beginning of the other; an empty sequence overlaps nothing.
bool overlaps(const QKeySequence &a, const QKeySequence &b)
{
    return !a.isEmpty() && !b.isEmpty()
           && (a.matches(b) != QKeySequence::NoMatch || b.matches(a) != QKeySequence::NoMatch);
}

// The sequence with the keypad flag taken off every key: the window's fixed Enter and zoom keys
// answer the keypad's keys as well.
QKeySequence withoutKeypad(const QKeySequence &sequence)
{
    QKeyCombination keys[4] = {QKeyCombination::fromCombined(0), QKeyCombination::fromCombined(0),
                               QKeyCombination::fromCombined(0), QKeyCombination::fromCombined(0)};
    for (int i = 0; i < sequence.count(); ++i)
        keys[i] = QKeyCombination(sequence[i].keyboardModifiers() & ~Qt::KeypadModifier, sequence[i].key());
    return QKeySequence(keys[0], keys[1], keys[2], keys[3]);
}

// How many keys the text names, split at commas the way QKeySequence splits it ("Ctrl+," and
// "Ctrl+,, B" keep their comma keys). QKeySequence itself keeps four and silently drops the rest.
int keyCount(QString text)
{
    int count = 0;
    while (!text.isEmpty()) {
        qsizetype comma = text.indexOf(u',');
        if (comma == text.size() - 1) {
            comma = -1;
        } else if (comma != -1) {
            if (text.at(comma + 1) == u',')
                ++comma;
            if (comma + 1 < text.size() && text.at(comma + 1) == u' ')
                ++comma;
        }
        text = comma == -1 ? QString() : text.mid(comma + 1);
        ++count;
    }
    return count;
}

bool isModifierOnly(const QKeySequence &sequence)
{
    for (int i = 0; i < sequence.count(); ++i) {
        switch (sequence[i].key()) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
            return true;
        default:
            break;
        }
    }
    return false;
}

// Writes one value and syncs. On failure the value is put back as it was: QSettings keeps a
// change that could not be written in its shared cache, where every later read would see it and a
// later successful sync of anything else would write it after all.
bool storeValue(const QString &key, const QVariant &value)
{
    QSettings settings;
    const QVariant previous = settings.value(key);
    settings.setValue(key, value);
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    if (previous.isValid())
        settings.setValue(key, previous);
    else
        settings.remove(key);
    return false;
}

// The settings key of a command: its default key as lower-case hexadecimal UTF-8, so that keys
// such as "Ctrl+[" or "/" never clash with the settings' own syntax.
QString shortcutSettingsKey(const QString &original)
{
    return QStringLiteral("pro/shortcuts/") + QString::fromLatin1(original.toUtf8().toHex());
}

// The stored key of a command, or its default key when none is stored.
QString currentKey(const QSettings &settings, const QString &original)
{
    const QVariant stored = settings.value(shortcutSettingsKey(original));
    return stored.isValid() ? stored.toString() : original;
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
    const QSettings settings;
    QVariantList rows;
    rows.reserve(m_defaults.size());
    for (auto it = m_defaults.cbegin(); it != m_defaults.cend(); ++it)
        rows.append(QVariantMap{{QStringLiteral("original"), it.key()},
                                {QStringLiteral("label"), it.value()},
                                {QStringLiteral("sequence"), currentKey(settings, it.key())}});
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
    return currentKey(QSettings(), original);
}

bool WorkspacePreferences::setShortcut(const QString &original, const QString &replacement)
{
    if (!m_defaults.contains(original))
        return refuse(QStringLiteral("このショートカットは変更できません。"));
    const QKeySequence sequence = portableSequence(replacement);
    if (!replacement.isEmpty() && sequence.isEmpty())
        return refuse(QStringLiteral("有効なキーを入力してください。例：Ctrl+Shift+S"));
    for (int i = 0; i < sequence.count(); ++i)
        if (sequence[i].key() == Qt::Key_unknown)
            return refuse(QStringLiteral("認識できないキーが含まれています。"));
    if (keyCount(replacement) > 4)
        return refuse(QStringLiteral("連続キーは4つまでにしてください。"));
    if (isModifierOnly(sequence))
        return refuse(QStringLiteral("Ctrl や Shift だけのキーは割り当てられません。例：Ctrl+Shift+S"));
    const QString text = sequence.toString(QKeySequence::PortableText);

    if (!text.isEmpty()) {
        // A command may always have its own default back ("Ctrl+Return" shares its key with the
        // pen tool by design; the window never enables both at once).
        if (sequence != portableSequence(original)) {
            for (const ReservedKey &reserved : kReservedKeys) {
                const QString key = QString::fromLatin1(reserved.key);
                if (overlaps(withoutKeypad(sequence), portableSequence(key)))
                    return refuse(QStringLiteral("固定の操作とキー、または連続キーの先頭が重複しています：") + key
                                  + QStringLiteral("（") + QString::fromUtf8(reserved.purpose)
                                  + QStringLiteral("）"));
            }
        }
        const QSettings settings;
        for (auto it = m_defaults.cbegin(); it != m_defaults.cend(); ++it) {
            if (it.key() == original)
                continue;
            if (overlaps(sequence, portableSequence(currentKey(settings, it.key()))))
                return refuse(QStringLiteral("ほかの操作とキー、または連続キーの先頭が重複しています：") + it.value());
        }
    }

    if (!storeValue(shortcutSettingsKey(original), text))
        return refuse(QStringLiteral("ショートカットを保存できません。"));
    return succeed();
}

void WorkspacePreferences::resetShortcuts()
{
    QSettings settings;
    settings.remove(QStringLiteral("pro/shortcuts"));
    settings.sync();
    ++m_revision;
    emit changed();
}

bool WorkspacePreferences::saveLayout(const QString &name, const QVariantMap &state)
{
    if (!isValidLayoutName(name))
        return refuse(QStringLiteral("レイアウト名は1〜60文字で、スラッシュを含めずに指定してください。"));
    if (state.size() > 64)
        return refuse(QStringLiteral("レイアウト設定が多すぎます。"));
    if (!storeValue(layoutGroup(name) + QStringLiteral("/state"), state))
        return refuse(QStringLiteral("レイアウトを保存できません。"));
    return succeed();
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

bool WorkspacePreferences::succeed()
{
    m_lastError.clear();
    ++m_revision;
    emit changed();
    return true;
}

} // namespace Mimbrel
