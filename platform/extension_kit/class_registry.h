#pragma once

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace morvex::extension_kit {

// What the host's kit makes from a class name: an object that can hand over its view.
class ViewControllerObject {
 public:
  virtual ~ViewControllerObject() = default;
  // Builds the view on first use; the object keeps owning it.
  virtual QWidget* view() = 0;
};

using ClassFactory = std::function<std::unique_ptr<ViewControllerObject>()>;

// Classes by plain name, as the extension's information property list names its principal class.
// A later registration under the same name replaces the earlier one. Main thread only.
void registerClass(const QString& name, ClassFactory factory);
bool isRegistered(const QString& name);
// A new object of the named class; nullptr when no class has that name.
std::unique_ptr<ViewControllerObject> instantiate(const QString& name);

}  // namespace morvex::extension_kit
