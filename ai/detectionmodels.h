#pragma once

// The object detector's models: the four built-in keys and their files, the custom (trained) models
// of the model library with their descriptor "model.json", the choices the AI panel offers, the
// Japanese category names and which models can return outlines. Everything here only reads: model
// files and descriptors are never written. Descriptors are read fresh at every call.

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace Canvas {

// "yolo26-seg", "fast", "standard" and "accurate", in that order.
const QStringList &builtInModelKeys();

// The folder of the built-in model files: "CANVAS_DETECT_MODEL_DIR" when set and not empty, else
// the application's folder + "/models".
QString builtInModelDir();

// The folder of the custom models, one sub-folder per model id: "MIMBREL_MODEL_LIBRARY" when set
// and not empty, else the per-user data folder + "/Mimbrel/Models". Empty when the platform has no
// per-user data folder (there are no custom models then).
QString modelLibraryDir();

// The checked descriptor of a custom key ("custom:" + 32 lower-case hexadecimal digits) with "path"
// added (the absolute path of its "model.onnx"), or an empty object when any check fails. With
// verifyDigest the SHA-256 of "model.onnx" must equal the descriptor's "sha256"; that reads the
// whole model file. Reports nothing.
QJsonObject readCustomModelInfo(const QString &key, bool verifyDigest);

// The model file of a key: the verified descriptor's "path" for a custom key (empty when the
// descriptor fails a check), else the built-in folder + "/" + the key's file name.
QString detectModelPath(const QString &key);

// The class names of a custom model (descriptor read without the digest check); empty when the
// descriptor is invalid.
QStringList customModelLabels(const QString &key);

// The choices of the valid custom models in folder-name order: {"value", "label", "text",
// "architecture"}. The digests are not verified here.
QVariantList customModelOptions();

// The choices of the built-in models ({"value", "text"}) followed by the custom ones.
QVariantList detectionModelOptions();

// COCO category id -> Japanese name, 80 entries in ascending id order; built once, thread-safe.
const QMap<int, QString> &cocoCategoryNames();

// The name of a COCO category id; empty for ids without an entry.
QString cocoCategoryName(int id);

// The class name of a class under a model key: a custom model's label at that index, else the COCO
// name of the id. Empty when there is none.
QString detectionCategoryName(const QString &key, int classId);

// Whether a key's model returns outlines: every built-in key; a custom key whose architecture is
// "yolo26-seg" or "rfdetr-seg".
bool modelSupportsOutline(const QString &key);

// A built-in key, or a custom key whose descriptor passes every check including the digest.
bool isValidModelKey(const QString &key);

} // namespace Canvas
