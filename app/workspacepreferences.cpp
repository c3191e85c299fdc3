#include "app/workspacepreferences.h"

namespace Mimbrel {

WorkspacePreferences::WorkspacePreferences(QObject *parent) : QObject(parent) {}

void WorkspacePreferences::initDefaultShortcuts() {}

} // namespace Mimbrel
