/*
 * Tests CutPresetStore, which keeps named cut presets as one compact JSON array under a single
 * QSettings key. Each test gets a fresh INI file. storeRaw plants hand-written JSON and
 * storedArray parses what the store wrote, so both reading and writing are checked against the raw
 * data. A refused save throws a CutError with one fixed message. On reading, a preset with an
 * out-of-range value is skipped, but any structural fault empties the whole list; the next save
 * rewrites the array from what was read.
 */
#include "interface/cut_presets.h"

#include "engine/errors.h"
#include "tests/interface/print_qt.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morvex {
namespace {

// Tests read and plant raw bytes under this key directly.
const QString kKey = QStringLiteral("TrovaneSavedPresets.v1");
// The one message expected from every refused save; expectRefused compares it exactly.
const QString kRefusal = QStringLiteral("プリセット名は1〜80文字、設定値は有効な範囲で入力してください。");

class CutPresetStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    settings = std::make_unique<QSettings>(dir.filePath("defaults.ini"), QSettings::IniFormat);
  }

  QJsonArray storedArray() const {
    return QJsonDocument::fromJson(settings->value(kKey).toByteArray()).array();
  }
  void storeRaw(const QByteArray& json) { settings->setValue(kKey, json); }

  // The threshold is pasted in raw, so a caller can pass a quoted string or an out-of-range
  // number; extra goes just before the closing brace and must start with a comma.
  static QByteArray object(const QString& id, const QString& name, const QString& threshold = "-30",
                           const QString& extra = {}) {
    return QStringLiteral(R"({"id":"%1","name":"%2","threshold":%3,"silence":0.3,"before":0.1,"after":0.2%4})")
        .arg(id, name, threshold, extra)
        .toUtf8();
  }

  static void expectRefused(CutPresetStore& store, const QString& name, const CutSettings& settings) {
    // A save that returns is a failure; an exception other than CutError escapes and fails the
    // test on its own.
    try {
      store.save(name, settings);
      ADD_FAILURE() << "accepted " << name.toStdString();
    } catch (const CutError& error) {
      EXPECT_EQ(error.message, kRefusal);
    }
  }

  QTemporaryDir dir;
  std::unique_ptr<QSettings> settings;
};

// Names are trimmed, newlines included. Saving an existing exact name replaces it in place and
// keeps its id, while a name differing only in case is appended with a new id.
TEST_F(CutPresetStoreTest, SaveTrimsReplacesByExactNameAndAppends) {
  CutPresetStore store(*settings);
  EXPECT_TRUE(store.presets().empty());
  store.save("  Interview \n", CutSettings(-40, 0.3, 0.1, 0.2));
  auto list = store.presets();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Interview");
  const QUuid id = list[0].id;

  store.save("Other", CutSettings(-20, 1, 1, 1));
  store.save("Interview", CutSettings(-45.25f, 0.5, 0.25, 0.75));  // in place, same id
  store.save("interview", CutSettings());                        // case matters: a new one
  list = store.presets();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], SavedCutPreset(id, "Interview", -45.25f, 0.5, 0.25, 0.75));
  EXPECT_EQ(list[0].settings(), CutSettings(-45.25f, 0.5, 0.25, 0.75));
  EXPECT_EQ(list[1].name, "Other");
  EXPECT_EQ(list[2].name, "interview");
  EXPECT_NE(list[2].id, id);

  // A second store over the same settings sees everything at once.
  EXPECT_EQ(CutPresetStore(*settings).presets(), list);
}

// The written array has no spaces or newlines, six members per preset and an upper-case
// 36-character id without braces. A float threshold of -32.1 is written as -32.1 and reads back as
// the same float.
TEST_F(CutPresetStoreTest, StoredFormat) {
  CutPresetStore store(*settings);
  store.save("A", CutSettings(-32.1f, 0.25, 0.15, 0.2));
  const QByteArray bytes = settings->value(kKey).toByteArray();
  EXPECT_FALSE(bytes.contains(' '));
  EXPECT_FALSE(bytes.contains('\n'));
  const QJsonArray array = storedArray();
  ASSERT_EQ(array.size(), 1);
  const QJsonObject object = array[0].toObject();
  EXPECT_EQ(object.keys().size(), 6);
  const QString id = object["id"].toString();
  EXPECT_EQ(id.size(), 36);
  EXPECT_EQ(id, id.toUpper());
  EXPECT_EQ(QUuid::fromString(id), store.presets()[0].id);
  EXPECT_TRUE(bytes.contains("\"threshold\":-32.1"));
  EXPECT_EQ(object["silence"].toDouble(), 0.25);
  EXPECT_EQ(store.presets()[0].threshold, -32.1f);
}

// Length is counted in graphemes: 80 are accepted and 81 refused. A family emoji, a flag, or an e
// with a combining accent each count as one, so the three long names save. Names blank after
// trimming are refused.
TEST_F(CutPresetStoreTest, NameValidity) {
  CutPresetStore store(*settings);
  store.save(QString(80, 'n'), CutSettings());
  expectRefused(store, QString(81, 'n'), CutSettings());
  // 80 emoji of several code points each: a family (ZWJ sequence) and a flag.
  const QString family = QStringLiteral("👨‍👩‍👧‍👦");
  const QString flag = QStringLiteral("🇯🇵");
  store.save(family.repeated(40) + flag.repeated(40), CutSettings());
  expectRefused(store, family.repeated(81), CutSettings());
  // Combining marks belong to their letter.
  store.save(QStringLiteral("e\u0301").repeated(80), CutSettings());
  expectRefused(store, "   ", CutSettings());
  expectRefused(store, "\n\r\n", CutSettings());
  expectRefused(store, "", CutSettings());
  EXPECT_EQ(store.presets().size(), 3u);
  EXPECT_EQ(graphemeCount(family + flag + "a"), 3);
}

// Threshold runs from -60 to -10 and each time from 0 to 10, bounds included; NaN, infinity and
// values just outside are refused, leaving only the four valid saves.
TEST_F(CutPresetStoreTest, SettingRanges) {
  CutPresetStore store(*settings);
  const double inf = std::numeric_limits<double>::infinity();
  store.save("low", CutSettings(-60));
  store.save("high", CutSettings(-10));
  store.save("ten", CutSettings(-30, 10, 10, 10));
  store.save("zero", CutSettings(-30, 0, 0, 0));
  const std::vector<CutSettings> refused{
      CutSettings(-60.5f), CutSettings(-9.9f), CutSettings(std::nanf("")),
      CutSettings(-30, 10.001), CutSettings(-30, 0.2, -0.001), CutSettings(-30, 0.2, 0.1, inf),
      CutSettings(-30, std::nan("")),
  };
  for (const CutSettings& settings : refused) expectRefused(store, "bad", settings);
  EXPECT_EQ(store.presets().size(), 4u);
}

// Even unreadable stored bytes stay untouched, so a save is checked before anything is written.
TEST_F(CutPresetStoreTest, RefusedSaveChangesNothing) {
  storeRaw("not json");
  CutPresetStore store(*settings);
  expectRefused(store, "x", CutSettings(0));
  EXPECT_EQ(settings->value(kKey).toByteArray(), QByteArray("not json"));
}

TEST_F(CutPresetStoreTest, ReadingKeepsValidOnesAndWritingDropsTheRest) {
  const QString a = "11111111-2222-3333-4444-555555555555";
  const QString b = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";  // lower case reads too
  // b's threshold of -5 is out of range, so that preset alone is skipped; the save then writes the
  // valid one plus the new one, and the skipped preset is gone from storage.
  storeRaw("[" + object(a, "valid") + "," + object(b, "loud", "-5") + "]");
  CutPresetStore store(*settings);
  auto list = store.presets();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, QUuid::fromString(a));
  store.save("new", CutSettings());
  EXPECT_EQ(storedArray().size(), 2);
  EXPECT_EQ(store.presets().size(), 2u);
}

TEST_F(CutPresetStoreTest, OneBadObjectLosesTheWholeList) {
  const QString a = "11111111-2222-3333-4444-555555555555";
  // In order: a missing after, an id in braces, a non-UUID id, a threshold given as a string,
  // 1e300, an element that is not an object, an object instead of an array, and truncated JSON.
  const std::vector<QByteArray> bad{
      "[" + object(a, "ok") + R"(,{"id":"11111111-2222-3333-4444-555555555556","name":"x","threshold":-30,"silence":0.3,"before":0.1}])",
      "[" + object(a, "ok") + "," + object("{11111111-2222-3333-4444-555555555556}", "braces") + "]",
      "[" + object(a, "ok") + "," + object("not-a-uuid", "x") + "]",
      "[" + object(a, "ok") + "," + object(a, "str", "\"-30\"") + "]",
      "[" + object(a, "ok") + "," + object(a, "huge", "1e300") + "]",
      "[" + object(a, "ok") + ",42]",
      object(a, "not an array"),
      "[" + object(a, "ok"),
  };
  for (const QByteArray& json : bad) {
    storeRaw(json);
    EXPECT_TRUE(CutPresetStore(*settings).presets().empty()) << json.toStdString();
  }
  // A text instead of data, too.
  settings->setValue(kKey, QString::fromUtf8("[" + object(a, "ok") + "]"));
  EXPECT_TRUE(CutPresetStore(*settings).presets().empty());

  // Saving after a lost list leaves exactly the new preset.
  storeRaw(bad[0]);
  CutPresetStore store(*settings);
  store.save("fresh", CutSettings());
  ASSERT_EQ(storedArray().size(), 1);
  EXPECT_EQ(storedArray()[0].toObject()["name"].toString(), "fresh");
}

TEST_F(CutPresetStoreTest, ExtraMembersAreReadAndDropped) {
  const QString a = "11111111-2222-3333-4444-555555555555";
  // The extra note member does not stop the preset from reading, and saving the same name keeps
  // the stored id but leaves the note out.
  storeRaw("[" + object(a, "noted", "-30", R"(,"note":"hello")") + "]");
  CutPresetStore store(*settings);
  ASSERT_EQ(store.presets().size(), 1u);
  store.save("noted", CutSettings(-31));
  EXPECT_FALSE(storedArray()[0].toObject().contains("note"));
  EXPECT_EQ(store.presets()[0].id, QUuid::fromString(a));
}

TEST_F(CutPresetStoreTest, UntrimmedStoredNameCountsInFull) {
  const QString a = "11111111-2222-3333-4444-555555555555";
  // The stored name is 82 characters with its leading spaces and is not trimmed on reading, so it
  // is over the limit and the list reads as empty.
  storeRaw("[" + object(a, "  " + QString(80, 'x')) + "]");
  EXPECT_TRUE(CutPresetStore(*settings).presets().empty());
}

TEST_F(CutPresetStoreTest, RemoveDropsEveryMatchAndRewrites) {
  const QString a = "11111111-2222-3333-4444-555555555555";
  const QString b = "21111111-2222-3333-4444-555555555555";
  // The third entry repeats a's id in lower case, so removing a drops both entries; ids are
  // compared as UUIDs.
  storeRaw("[" + object(a, "one") + "," + object(b, "two") + "," + object(a.toLower(), "three") + "]");
  CutPresetStore store(*settings);
  // Removing an unknown id still rewrites the list, now in the compact written form with no
  // spaces.
  store.remove(QUuid::createUuid());  // not stored: the same list written again, in the writer's form
  ASSERT_EQ(storedArray().size(), 3);
  EXPECT_FALSE(settings->value(kKey).toByteArray().contains(' '));
  store.remove(QUuid::fromString(a));
  const auto list = store.presets();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "two");
}

}  // namespace
}  // namespace morvex
