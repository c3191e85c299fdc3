#pragma once

#include <QString>
#include <QStringList>

namespace Canvas {

// Removes the local-AI folders that earlier versions left in the application data folder: the
// "qwen-image-2.1-v1" folder in "local-ai" (only while its "server.lock" is free), "powerpaint-v1"
// and every "powerpaint-download-*" folder in "runtimes", and "runtimes/powerpaint-install.lock".
// Never follows a symbolic link, junction or other reparse point, and leaves alone anything that
// resolves outside appDataFolder. Returns the paths that could not be removed or were left alone,
// in the order met. The current local generation root ("local-ai/flux-3-klein-v1") is not touched.
QStringList removeRetiredLocalAi(const QString &appDataFolder);

// The start-up task: removeRetiredLocalAi on the application's local data folder, result dropped.
void sweepRetiredLocalAi();

} // namespace Canvas
