/*
 * Keeps one process-wide table from names to factories, created on first use; registration fills
 * it and instantiate looks names up in it.
 */
#include "platform/extension_kit/class_registry.h"

#include <QHash>

namespace morvex::extension_kit {

namespace {

QHash<QString, ClassFactory>& classes() {
  static QHash<QString, ClassFactory> table;
  return table;
}

}  // namespace

void registerClass(const QString& name, ClassFactory factory) {
  // An empty name or empty factory is dropped, so instantiate never calls an empty function.
  if (name.isEmpty() || !factory) return;
  classes().insert(name, std::move(factory));
}

bool isRegistered(const QString& name) { return classes().contains(name); }

std::unique_ptr<ViewControllerObject> instantiate(const QString& name) {
  const auto found = classes().constFind(name);
  if (found == classes().constEnd()) return nullptr;
  return (*found)();
}

}  // namespace morvex::extension_kit
