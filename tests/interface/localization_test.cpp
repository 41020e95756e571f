/*
 * Tests the Localization layer: the fixed table of 20 languages, the catalogue compiled into the
 * program, the decoding of a JSON catalogue, the lookup through L with its fallbacks and its %@
 * placeholders, locale matching, the choice of the starting language, and selection. Localization
 * keeps global state, namely its settings, its preferred languages and its catalogue. The fixture
 * injects each of these and resets them in TearDown, so a test cannot leak a language or catalogue
 * into the next one. A last table test covers parseLocalizedMilliseconds, which reads typed
 * durations written with the digits of any script.
 */
#include "interface/localization.h"
#include "tests/interface/print_qt.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace morvex {
namespace {

// The 78 keys the interface reads.
const QStringList kKeys{
    "TROVANE", "language", "wave", "keep", "cut", "threshold", "editedAudio", "play", "pause",
    "spaceHelp", "stop", "fit", "zoomOut", "zoomIn", "clickHelp", "stale", "explanation", "emptyWave",
    "noLevel", "pending", "original", "changed", "emptyStats", "noResult", "import", "drop", "open",
    "folder", "noProject", "conditions", "sourceThreshold", "natural", "fast", "relaxed",
    "customPresets", "savePreset", "deletePreset", "presetNameHelp", "close", "minSilence", "before",
    "after", "invalidTime", "preview", "updatePreview", "cancelAnalysis", "cancelling", "export",
    "fileName", "exportHelp", "save", "saveOriginal", "initial", "loaded", "analyzing", "elapsed",
    "cancelled", "complete", "saved", "accessReady", "playbackError", "busy", "oneXML", "dragXML",
    "chooseFolder", "allSilent", "oneProject", "mediaError", "unsupported", "xmlError", "audioError",
    "error", "detail", "quit", "edit", "copy", "paste", "selectAll"};

// Each test gets a fresh INI file in its own temporary directory, so no choice is stored when a
// test begins.
class LocalizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    settings = std::make_unique<QSettings>(dir.filePath("defaults.ini"), QSettings::IniFormat);
    Localization::useSettings(settings.get());
    // An empty list replaces the system's languages, so the host locale cannot change which code a
    // test sees.
    Localization::usePreferredLanguages(QStringList{});
  }
  void TearDown() override {
    // Passing nullopt restores the built-in catalogue and languages. Passing a null settings
    // pointer means the QSettings destroyed with the fixture, after TearDown, is no longer in use.
    Localization::useCatalog(std::nullopt);
    Localization::usePreferredLanguages(std::nullopt);
    Localization::useSettings(nullptr);
  }

  // Stores a choice the way an earlier run would have, and starts over as a new process would.
  void restartWith(const QVariant& stored, const QStringList& preferred) {
    // An invalid QVariant, such as the {} the tests pass, leaves the earlier stored value in
    // place. Because of this, a later restart in SelectStoresAndAnnounces still sees "ja".
    if (stored.isValid()) settings->setValue("MorvexLanguage", stored);
    // Calling useSettings and usePreferredLanguages again stands in for a new process: code() is
    // worked out afresh from these inputs.
    Localization::useSettings(settings.get());
    Localization::usePreferredLanguages(preferred);
  }

  QTemporaryDir dir;
  std::unique_ptr<QSettings> settings;
};

TEST(LocalizationLanguages, TableInOrderWithPrecomposedNames) {
  // This order is the order of the language menu, so a move in the table shows up here.
  const QStringList codes{"en", "ru", "es", "de", "tr", "fa", "fr", "ja", "pt", "zh-Hans",
                          "vi", "it", "ar", "pl", "el", "nl", "id", "ko", "cs", "th"};
  const auto& languages = Localization::languages();
  ASSERT_EQ(languages.size(), 20u);
  for (size_t i = 0; i < languages.size(); ++i) {
    EXPECT_EQ(languages[i].code, codes[int(i)]);
    // Comparing a name with its NFC form requires precomposed characters; the Vietnamese name at
    // index 10 is written with precomposed code points for this reason.
    EXPECT_EQ(languages[i].name, languages[i].name.normalized(QString::NormalizationForm_C)) << i;
  }
  EXPECT_EQ(languages[10].name, QStringLiteral("Ti\u1EBFng Vi\u1EC7t"));
  EXPECT_EQ(languages[5].name, QStringLiteral("فارسی"));
  EXPECT_EQ(languages[9].name, QStringLiteral("简体中文"));
}

// The catalogue compiled into the program: every key in every language, nothing empty.
TEST(LocalizationCatalogue, EveryKeyInEveryLanguage) {
  // Guards the key list itself, so a key dropped from kKeys cannot quietly shrink the check that
  // follows.
  ASSERT_EQ(kKeys.size(), 78);
  const auto& catalog = Localization::catalog();
  for (const AppLanguage& language : Localization::languages()) {
    ASSERT_TRUE(catalog.contains(language.code)) << language.code.toStdString();
    const auto& texts = catalog[language.code];
    for (const QString& key : kKeys) {
      ASSERT_TRUE(texts.contains(key)) << language.code.toStdString() << " " << key.toStdString();
      EXPECT_FALSE(texts[key].trimmed().isEmpty()) << language.code.toStdString() << " " << key.toStdString();
      EXPECT_EQ(texts[key], texts[key].normalized(QString::NormalizationForm_C));
      // Counts %@ placeholders: only "fileName" takes one argument, and any stray placeholder in a
      // translation would show up raw on screen.
      const int placeholders = int(texts[key].count(QStringLiteral("%@")));
      EXPECT_EQ(placeholders, key == "fileName" ? 1 : 0)
          << language.code.toStdString() << " " << key.toStdString();
    }
  }
}

TEST(LocalizationCatalogue, JapaneseStartingTexts) {
  const auto& ja = Localization::catalog()["ja"];
  EXPECT_EQ(ja["initial"], QStringLiteral("FCPのブラウザからプロジェクトを1つドラッグしてください。"));
  EXPECT_EQ(ja["noProject"], QStringLiteral("プロジェクト未選択"));
  EXPECT_EQ(ja["exportHelp"], QStringLiteral("元のプロジェクトは残し、編集結果を「元の名前_Trovane」として保存します。"));
  EXPECT_EQ(ja["preview"], QStringLiteral("プレビュー"));
  EXPECT_EQ(ja["save"], QStringLiteral("このカット内容でXML保存…"));
  EXPECT_EQ(ja["saveOriginal"], QStringLiteral("カットせず別名XMLを保存…"));
  EXPECT_EQ(ja["emptyStats"], QStringLiteral("素材を読み込むと、ここに長さとカット結果が表示されます。"));
  EXPECT_EQ(ja["clickHelp"], QStringLiteral("波形をクリックして再生。赤い区間は次の残す部分へ移動します。"));
  EXPECT_EQ(ja["play"], QStringLiteral("▶ 再生"));
  EXPECT_EQ(ja["stop"], QStringLiteral("■ 停止"));
  // The engine's media message sends the user to this button by name.
  EXPECT_EQ(ja["folder"], QStringLiteral("素材フォルダへのアクセス"));
}

TEST(LocalizationCatalogue, FileIsTwoLevelsOfStrings) {
  // Reads the JSON resource the compiled catalogue comes from; it must decode to exactly one
  // object for each of the 20 languages.
  QFile file(":/Localizations.json");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_EQ(Localization::decodeCatalog(bytes).size(), 20);
}

TEST(LocalizationCatalogue, BadShapesGiveTheEmptyCatalogue) {
  // decodeCatalog is all or nothing. A root that is not an object, a language value that is not an
  // object, a text that is not a string (a number, null or a nested object), or trailing bytes all
  // give an empty catalogue, even when other languages in the same input are valid.
  const QList<QByteArray> bad{
      "",
      "not json",
      "[]",
      R"({"en": "text"})",
      R"({"en": {"a": "x"}, "ru": {"a": 1}})",
      R"({"en": {"a": "x", "b": null}})",
      R"({"en": {"a": {"nested": "x"}}})",
      R"({"en": {"a": "x"}} trailing)",
  };
  for (const QByteArray& json : bad) {
    EXPECT_TRUE(Localization::decodeCatalog(json).isEmpty()) << json.toStdString();
  }
  // An empty language object and a code outside the table are both accepted; only the shape is
  // checked.
  const auto good = Localization::decodeCatalog(R"({"en": {"a": "x"}, "xx": {}})");
  EXPECT_EQ(good.size(), 2);
  EXPECT_EQ(good["en"]["a"], "x");
}

// L looks in the current language, then in English, then returns the key itself.
TEST_F(LocalizationTest, LookupFallsBackToEnglishThenToTheKey) {
  Localization::useCatalog(Localization::decodeCatalog(
      R"({"en": {"a": "A", "b": "B"}, "ru": {"a": "А"}})"));
  Localization::select("ru");
  EXPECT_EQ(L("a"), "А");
  EXPECT_EQ(L("b"), "B");        // missing in Russian
  EXPECT_EQ(L("c"), "c");        // missing everywhere
  Localization::select("de");    // absent from the catalogue: no keys of its own
  EXPECT_EQ(L("a"), "A");
  // An empty catalogue, unlike nullopt, replaces the built-in one, so even a real key such as
  // "TROVANE" comes back as the key.
  Localization::useCatalog(Localization::Catalog{});
  EXPECT_EQ(L("TROVANE"), "TROVANE");
}

// Each argument replaces only the first %@ of the text built so far. Extra arguments find nothing
// to fill and are dropped, and extra placeholders stay.
TEST_F(LocalizationTest, PlaceholderRule) {
  Localization::useCatalog(Localization::decodeCatalog(
      R"({"en": {"one": "save %@ now", "two": "%@ and %@", "none": "plain", "pct": "100% @ %@"}})"));
  EXPECT_EQ(L("one", QString("a")), "save a now");
  EXPECT_EQ(L("two", QString("a")), "a and %@");
  EXPECT_EQ(L("none", QString("a")), "plain");
  EXPECT_EQ(L("two"), "%@ and %@");
  // The second argument fills the placeholder that the first one brought in.
  EXPECT_EQ(L("two", QString("x%@"), QString("y")), "xy and %@");
  EXPECT_EQ(L("one", QString("a"), QString("b")), "save a now");
  // "% @" with a space is not a placeholder, so only the final %@ takes "z".
  EXPECT_EQ(L("pct", QString("z")), "100% @ z");
  // text with a list of arguments follows the same rule as L with separate arguments.
  EXPECT_EQ(Localization::text("one", {"a"}), "save a now");
}

TEST_F(LocalizationTest, MatchingLocaleIdentifiers) {
  // match ignores case and treats "-" and "_" alike. A leading separator is skipped ("-ja" gives
  // ja). Any "zh" maps to zh-Hans, Hant included. An identifier whose language part is outside the
  // table, or that has no language part ("", "--", "hans"), gives nullopt.
  const std::vector<std::pair<QString, std::optional<QString>>> cases{
      {"en-US", "en"}, {"en_GB", "en"}, {"pt-BR", "pt"}, {"PT_pt", "pt"},
      {"zh-Hant-TW", "zh-Hans"}, {"zh_CN", "zh-Hans"}, {"zh", "zh-Hans"}, {"ZH-HANS", "zh-Hans"},
      {"he-IL", std::nullopt}, {"", std::nullopt}, {"--", std::nullopt}, {"-ja", "ja"},
      {"zh-Hans", "zh-Hans"}, {"hans", std::nullopt}, {"fa-IR", "fa"}};
  for (const auto& [identifier, expected] : cases) {
    EXPECT_EQ(Localization::match(identifier), expected) << identifier.toStdString();
  }
}

// A stored value wins only when it is exactly a table code. Otherwise the first preferred
// identifier that match accepts decides, and English is used when none does.
TEST_F(LocalizationTest, FirstCodeFromStoredChoiceThenPreferredThenEnglish) {
  // Traced: "he-IL" has no match, so "pt-BR" decides and gives pt; "en-US" is never reached.
  restartWith({}, {"he-IL", "pt-BR", "en-US"});
  EXPECT_EQ(Localization::code(), "pt");
  restartWith({}, {"zh-Hant-TW"});
  EXPECT_EQ(Localization::code(), "zh-Hans");
  restartWith({}, {"en_GB"});
  EXPECT_EQ(Localization::code(), "en");
  restartWith({}, {"he-IL", "sw"});
  EXPECT_EQ(Localization::code(), "en");
  restartWith(QString("ko"), {"pt-BR"});
  EXPECT_EQ(Localization::code(), "ko");
  // Stored values are codes of the table, compared exactly.
  restartWith(QString("ZH-HANS"), {"de-DE"});
  EXPECT_EQ(Localization::code(), "de");
  restartWith(QString("fr-FR"), {});
  EXPECT_EQ(Localization::code(), "en");
  restartWith(QString("zh-Hans"), {});
  EXPECT_EQ(Localization::code(), "zh-Hans");
}

// select writes "MorvexLanguage" to the settings and emits languageChanged on every accepted call,
// even for the code already current. A code that is not exactly in the table ("jp", "JA") is
// ignored: nothing is stored and no signal is sent.
TEST_F(LocalizationTest, SelectStoresAndAnnounces) {
  QSignalSpy spy(LanguageNotifier::instance(), &LanguageNotifier::languageChanged);
  Localization::select("ja");
  EXPECT_EQ(Localization::code(), "ja");
  EXPECT_EQ(spy.count(), 1);
  // A second QSettings on the same file reads the value back, as a later run would.
  QSettings reread(settings->fileName(), QSettings::IniFormat);
  EXPECT_EQ(reread.value("MorvexLanguage").toString(), "ja");

  Localization::select("ja");  // the same code again still announces
  EXPECT_EQ(spy.count(), 2);

  Localization::select("jp");
  Localization::select("JA");
  EXPECT_EQ(spy.count(), 2);
  EXPECT_EQ(Localization::code(), "ja");

  // A new process reads the stored choice.
  restartWith({}, {"de"});
  EXPECT_EQ(Localization::code(), "ja");
}

// Checks all 20 languages, so a new right-to-left entry would fail this until it is listed here.
TEST_F(LocalizationTest, RightToLeftOnlyForPersianAndArabic) {
  for (const AppLanguage& language : Localization::languages()) {
    Localization::select(language.code);
    EXPECT_EQ(Localization::isRTL(), language.code == "fa" || language.code == "ar")
        << language.code.toStdString();
  }
}

TEST(LocalizedMilliseconds, Table) {
  // The table shows the parsing rules. Surrounding whitespace is trimmed. A decimal digit of any
  // script counts, even outside the BMP, as do 五 and 〇, whose numeric values are 5 and 0. A comma
  // or the Arabic decimal separator is a decimal point, so "1,000" is 1. The Unicode minus is
  // accepted. Exponents are read. The result must lie between 0 and 10000 inclusive. Hex, inf,
  // nan, inner spaces, units, overflow such as 1e400, and characters with no digit value such as ½
  // and 十 give nullopt.
  const std::vector<std::pair<QString, std::optional<double>>> cases{
      {QStringLiteral("  \u0662\u0665\u0660 \n"), 250},          // Arabic-Indic
      {QStringLiteral("\u06F1\u06F5\u06F0"), 150},               // Persian
      {QStringLiteral("\uFF11\uFF12"), 12},                      // fullwidth
      {QStringLiteral("\u0967\u0966\u0966"), 100},               // Devanagari
      {QStringLiteral("\u0E52\u0E50"), 20},                      // Thai
      {QStringLiteral("五"), 5},                                 // numeric value 5
      {QStringLiteral("〇"), 0},
      {QStringLiteral("\U0001D7D9"), 1},                         // mathematical digit, outside the BMP
      {"0,5", 0.5},
      {QStringLiteral("0\u066B5"), 0.5},
      {"1,000", 1},                                             // the comma is always a decimal point
      {QStringLiteral("\u22120"), 0},
      {QStringLiteral("\u22125"), std::nullopt},
      {"-0", 0},
      {"10000", 10000},
      {"10000.5", std::nullopt},
      {"10001", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"1 000", std::nullopt},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"2.5e-1", 0.25},
      {"+250", 250},
      {".5", 0.5},
      {"5.", 5},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1e400", std::nullopt},
      {"250ms", std::nullopt},
      {QStringLiteral("½"), std::nullopt},                      // numeric value 0.5 is no digit
      {QStringLiteral("十"), std::nullopt},                     // numeric value 10 is no digit
      {QStringLiteral("2\u0301"), std::nullopt},                // a digit with a combining mark
  };
  for (const auto& [text, expected] : cases) {
    const auto value = parseLocalizedMilliseconds(text);
    EXPECT_EQ(value, expected) << text.toStdString();
    // "-0" and the Unicode minus followed by 0 must come back as +0, never as a negative zero.
    if (value) {
      EXPECT_FALSE(std::signbit(*value)) << text.toStdString();
    }
  }
}

}  // namespace
}  // namespace morvex
