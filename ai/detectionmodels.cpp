/*
 * Turns a model key into what the detector and the panel need: a file path, labels, choices and
 * category names. A key with the "custom:" prefix goes through readCustomModelInfo, which checks
 * the descriptor step by step and gives an empty object at the first failure; the other functions
 * turn that into an empty or false answer. Built-in keys are answered from fixed tables. Finding a
 * path and validating a key ask for the digest check, while listing and naming skip it to avoid
 * reading whole model files.
 */
#include "ai/detectionmodels.h"

#include "io/projectsafety.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QVariantMap>

#include <algorithm>

namespace Canvas {

namespace {

constexpr qint64 kMaxDescriptorBytes = 1024 * 1024;
constexpr int kMaxLabels = 1000;
constexpr int kMaxLabelLength = 100;
constexpr int kMinInputSize = 128;
constexpr int kMaxInputSize = 1536;

const QString kCustomPrefix = QStringLiteral("custom:");

// The key is ASCII and read with fromLatin1; the text holds Japanese, hence the UTF-16 literal
// read with fromUtf16.
struct BuiltInModel {
    const char *key;
    const char16_t *text;
};

// The choices in the order the AI panel lists them.
constexpr BuiltInModel kBuiltInModels[] = {
    {"yolo26-seg", u"YOLO26m-seg（輪郭）"},
    {"fast", u"速度重視"},
    {"standard", u"標準"},
    {"accurate", u"精度重視"},
};

// The file of a built-in key; any other key gets the medium RF-DETR model.
QString builtInModelFile(const QString &key)
{
    if (key == QLatin1String("yolo26-seg"))
        return QStringLiteral("yolo26m-seg.onnx");
    if (key == QLatin1String("fast"))
        return QStringLiteral("rfdetr-seg-nano.onnx");
    if (key == QLatin1String("accurate"))
        return QStringLiteral("rfdetr-seg-large.onnx");
    return QStringLiteral("rfdetr-seg-medium.onnx");
}

// 32 lower-case hexadecimal digits.
bool isModelId(const QString &id)
{
    // With these characters the id holds no separator or dot, so appending it to the library path
    // names a direct sub-folder. Upper-case digits are refused.
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](QChar c) {
               return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
           });
}

bool isKnownArchitecture(const QString &architecture)
{
    return architecture == QLatin1String("yolo26") || architecture == QLatin1String("yolo26-seg")
           || architecture == QLatin1String("rfdetr-seg");
}

} // namespace

const QStringList &builtInModelKeys()
{
    static const QStringList keys = [] {
        QStringList list;
        for (const BuiltInModel &model : kBuiltInModels)
            list.append(QString::fromLatin1(model.key));
        return list;
    }();
    return keys;
}

QString builtInModelDir()
{
    const QString configured = qEnvironmentVariable("CANVAS_DETECT_MODEL_DIR");
    if (!configured.isEmpty())
        return configured;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/models");
}

QString modelLibraryDir()
{
    const QString configured = qEnvironmentVariable("MIMBREL_MODEL_LIBRARY");
    if (!configured.isEmpty())
        return configured;
    // Without a per-user data folder there is no library, rather than one at the file system's root.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/Mimbrel/Models");
}

QJsonObject readCustomModelInfo(const QString &key, bool verifyDigest)
{
    if (!key.startsWith(kCustomPrefix))
        return {};
    const QString id = key.mid(kCustomPrefix.size());
    if (!isModelId(id))
        return {};
    const QString library = modelLibraryDir();
    if (library.isEmpty())
        return {};
    const QString folder = library + QLatin1Char('/') + id;
    // A linked folder is refused even when its target would pass the checks.
    if (QFileInfo(folder).isSymLink())
        return {};

    // Only a regular file is opened: a pipe or a device in its place would block the reader.
    const QString descriptorPath = folder + QStringLiteral("/model.json");
    if (!QFileInfo(descriptorPath).isFile())
        return {};
    QFile descriptorFile(descriptorPath);
    if (!descriptorFile.open(QIODevice::ReadOnly))
        return {};
    // One byte over the limit is requested to tell a full-size file from a larger one: 1,048,576
    // bytes pass, while a larger file yields 1,048,577 and is refused without being read whole.
    const QByteArray bytes = descriptorFile.read(kMaxDescriptorBytes + 1);
    if (bytes.size() > kMaxDescriptorBytes)
        return {};
    // Malformed JSON or a top-level array gives an empty object, which the format test rejects.
    QJsonObject info = QJsonDocument::fromJson(bytes).object();

    if (info.value(QStringLiteral("format")) != QJsonValue(QStringLiteral("mimbrel-model/1")))
        return {};
    if (!isKnownArchitecture(info.value(QStringLiteral("architecture")).toString()))
        return {};
    if (info.value(QStringLiteral("file")) != QJsonValue(QStringLiteral("model.onnx")))
        return {};
    // An entry that is missing or not an array reads as an empty array, so the same test covers
    // it; 1 to 1000 labels pass.
    const QJsonArray labels = info.value(QStringLiteral("labels")).toArray();
    if (labels.isEmpty() || labels.size() > kMaxLabels)
        return {};
    // toInt gives 0 for a missing, non-numeric or fractional value such as 640.5, and 0 fails the
    // range test.
    const int inputSize = info.value(QStringLiteral("input_size")).toInt(0);
    if (inputSize < kMinInputSize || inputSize > kMaxInputSize)
        return {};
    for (const QJsonValue &label : labels) {
        // The length counts UTF-16 units, so a character outside the basic plane takes two of the
        // 100.
        if (!label.isString() || label.toString().isEmpty() || label.toString().size() > kMaxLabelLength)
            return {};
    }

    const QString modelPath = folder + QStringLiteral("/model.onnx");
    const QFileInfo model(modelPath);
    if (model.isSymLink() || !model.isFile())
        return {};
    if (verifyDigest) {
        const QString digest = QString::fromLatin1(Mimbrel::fileSha256(modelPath));
        // The empty digest is tested on its own because a descriptor without "sha256" also reads
        // as empty and the two would match. The comparison is case-sensitive.
        if (digest.isEmpty() || digest != info.value(QStringLiteral("sha256")).toString())
            return {};
    }
    // Replaces a "path" the descriptor itself may carry, so callers get the file checked above.
    info.insert(QStringLiteral("path"), model.absoluteFilePath());
    return info;
}

QString detectModelPath(const QString &key)
{
    // A failed check leaves no "path" entry, hence an empty string; a custom key does not fall
    // back to a built-in file.
    if (key.startsWith(kCustomPrefix))
        return readCustomModelInfo(key, true).value(QStringLiteral("path")).toString();
    return builtInModelDir() + QLatin1Char('/') + builtInModelFile(key);
}

QStringList customModelLabels(const QString &key)
{
    QStringList names;
    // The order is kept because detectionCategoryName uses the class id as the index.
    for (const QJsonValue &label : readCustomModelInfo(key, false).value(QStringLiteral("labels")).toArray())
        names.append(label.toString());
    return names;
}

QVariantList customModelOptions()
{
    QVariantList options;
    const QString library = modelLibraryDir();
    if (library.isEmpty())
        return options;
    const QStringList folders = QDir(library).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Each sub-folder name is tried as an id; one that is no id or has a failing descriptor is
    // skipped without a message.
    for (const QString &folder : folders) {
        const QString key = kCustomPrefix + folder;
        // Hashing here would read every model in full just to show the list. A listed model can
        // therefore still be refused later by isValidModelKey.
        const QJsonObject info = readCustomModelInfo(key, false);
        if (info.isEmpty())
            continue;
        const QString architecture = info.value(QStringLiteral("architecture")).toString();
        // Just three architectures get this far, so everything other than "yolo26" is an outline
        // model.
        const QString text = QStringLiteral("学習済み: ") + info.value(QStringLiteral("name")).toString()
                             + QStringLiteral(" · ")
                             + (architecture == QLatin1String("yolo26") ? QStringLiteral("四角")
                                                                        : QStringLiteral("輪郭"));
        options.append(QVariantMap{{QStringLiteral("value"), key},
                                   {QStringLiteral("label"), text},
                                   {QStringLiteral("text"), text},
                                   {QStringLiteral("architecture"), architecture}});
    }
    return options;
}

QVariantList detectionModelOptions()
{
    QVariantList options;
    for (const BuiltInModel &model : kBuiltInModels)
        options.append(QVariantMap{{QStringLiteral("value"), QString::fromLatin1(model.key)},
                                   {QStringLiteral("text"), QString::fromUtf16(model.text)}});
    // Given a list, append adds its elements one by one instead of nesting it as a single entry.
    options.append(customModelOptions());
    return options;
}

const QMap<int, QString> &cocoCategoryNames()
{
    static const QMap<int, QString> names = [] {
        // The ids are COCO category ids, which have gaps: 12, 26, 29, 30, 45, 66, 68, 69, 71 and
        // 83 are absent. An id therefore must not be used as a row index; 13 is the twelfth row.
        static const struct {
            int id;
            const char16_t *name;
        } table[] = {
            {1, u"人物"}, {2, u"自転車"}, {3, u"自動車"}, {4, u"バイク"}, {5, u"飛行機"}, {6, u"バス"},
            {7, u"列車"}, {8, u"トラック"}, {9, u"ボート"}, {10, u"信号機"}, {11, u"消火栓"},
            {13, u"一時停止標識"}, {14, u"パーキングメーター"}, {15, u"ベンチ"}, {16, u"鳥"}, {17, u"猫"},
            {18, u"犬"}, {19, u"馬"}, {20, u"羊"}, {21, u"牛"}, {22, u"象"}, {23, u"熊"}, {24, u"シマウマ"},
            {25, u"キリン"}, {27, u"リュック"}, {28, u"傘"}, {31, u"ハンドバッグ"}, {32, u"ネクタイ"},
            {33, u"スーツケース"}, {34, u"フリスビー"}, {35, u"スキー板"}, {36, u"スノーボード"},
            {37, u"スポーツボール"}, {38, u"凧"}, {39, u"野球バット"}, {40, u"野球グローブ"},
            {41, u"スケートボード"}, {42, u"サーフボード"}, {43, u"テニスラケット"}, {44, u"ボトル"},
            {46, u"ワイングラス"}, {47, u"カップ"}, {48, u"フォーク"}, {49, u"ナイフ"}, {50, u"スプーン"},
            {51, u"ボウル"}, {52, u"バナナ"}, {53, u"りんご"}, {54, u"サンドイッチ"}, {55, u"オレンジ"},
            {56, u"ブロッコリー"}, {57, u"にんじん"}, {58, u"ホットドッグ"}, {59, u"ピザ"}, {60, u"ドーナツ"},
            {61, u"ケーキ"}, {62, u"椅子"}, {63, u"ソファ"}, {64, u"鉢植え"}, {65, u"ベッド"},
            {67, u"ダイニングテーブル"}, {70, u"トイレ"}, {72, u"テレビ"}, {73, u"ノートパソコン"},
            {74, u"マウス"}, {75, u"リモコン"}, {76, u"キーボード"}, {77, u"携帯電話"}, {78, u"電子レンジ"},
            {79, u"オーブン"}, {80, u"トースター"}, {81, u"流し台"}, {82, u"冷蔵庫"}, {84, u"本"},
            {85, u"時計"}, {86, u"花瓶"}, {87, u"はさみ"}, {88, u"ぬいぐるみ"}, {89, u"ドライヤー"},
            {90, u"歯ブラシ"},
        };
        QMap<int, QString> map;
        for (const auto &entry : table)
            map.insert(entry.id, QString::fromUtf16(entry.name));
        return map;
    }();
    return names;
}

QString cocoCategoryName(int id)
{
    return cocoCategoryNames().value(id);
}

QString detectionCategoryName(const QString &key, int classId)
{
    // Custom ids count from 0 into the labels, COCO ids from 1: class 0 is the first label of a
    // custom model but has no name under a built-in key. The descriptor is read from disk at each
    // call.
    if (key.startsWith(kCustomPrefix))
        return customModelLabels(key).value(classId); // empty for a negative or too large index
    return cocoCategoryName(classId);
}

bool modelSupportsOutline(const QString &key)
{
    if (builtInModelKeys().contains(key))
        return true;
    // An invalid or unknown key gives an empty architecture and so false.
    const QString architecture = readCustomModelInfo(key, false).value(QStringLiteral("architecture")).toString();
    return architecture == QLatin1String("yolo26-seg") || architecture == QLatin1String("rfdetr-seg");
}

bool isValidModelKey(const QString &key)
{
    // The order spares built-in keys the hashing, and a true result for them does not say that
    // their file exists. For a custom key the whole model file is read, so the call can be slow
    // for a large model.
    return builtInModelKeys().contains(key) || !readCustomModelInfo(key, true).isEmpty();
}

} // namespace Canvas
