/*
 * Checks the name-to-factory registry: registerClass stores a factory under a name, isRegistered
 * and instantiate look it up by the exact string, and every instantiate call runs the factory
 * again. Entries stay registered between calls, so each test uses a name of its own.
 */
#include "platform/extension_kit/class_registry.h"

#include <gtest/gtest.h>

namespace morvex::extension_kit {
namespace {

class Probe final : public ViewControllerObject {
 public:
  // Counts constructions through the caller's int, which is how the tests see how often a factory
  // ran.
  explicit Probe(int* made) { ++*made; }
  QWidget* view() override { return nullptr; }
};

TEST(ClassRegistry, MakesAFreshObjectPerRequestByExactName) {
  int made = 0;
  registerClass(QStringLiteral("RegistryProbe"), [&made] { return std::make_unique<Probe>(&made); });
  EXPECT_TRUE(isRegistered(QStringLiteral("RegistryProbe")));
  auto first = instantiate(QStringLiteral("RegistryProbe"));
  auto second = instantiate(QStringLiteral("RegistryProbe"));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Two distinct objects and a count of 2 show that the factory runs on each request rather than
  // handing back one stored object.
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(made, 2);

  // Plain names only: no prefix, no case folding.
  for (const char* other : {"registryprobe", "Morvex.RegistryProbe", "RegistryProbe ", ""}) {
    EXPECT_FALSE(isRegistered(QString::fromUtf8(other))) << other;
    EXPECT_EQ(instantiate(QString::fromUtf8(other)), nullptr) << other;
  }
}

TEST(ClassRegistry, LaterRegistrationReplacesAndEmptyFactoryIsIgnored) {
  int a = 0;
  int b = 0;
  registerClass(QStringLiteral("ReplacedProbe"), [&a] { return std::make_unique<Probe>(&a); });
  registerClass(QStringLiteral("ReplacedProbe"), [&b] { return std::make_unique<Probe>(&b); });
  // The empty factory leaves the second one in force, so the instantiate below runs only b's
  // factory: a stays 0 and b becomes 1.
  registerClass(QStringLiteral("ReplacedProbe"), ClassFactory{});
  EXPECT_NE(instantiate(QStringLiteral("ReplacedProbe")), nullptr);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  registerClass(QStringLiteral("EmptyProbe"), ClassFactory{});
  EXPECT_FALSE(isRegistered(QStringLiteral("EmptyProbe")));
}

}  // namespace
}  // namespace morvex::extension_kit
