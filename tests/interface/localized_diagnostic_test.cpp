/*
 * Tests localizedDiagnostic, which turns an engine or platform Error into the text shown to the
 * user. With Japanese current, the error's own text passes through as it is. In every other
 * language the known engine sentences are mapped to an English detail under a localized category
 * line. Marker rules pull a clip name, a reason or a media name out of longer sentences, and a few
 * sentences become a catalogue text alone. Anything else shows its domain and code.
 * MediaAudioError adds a category line and a "Media:" line before the diagnostic of the error it
 * wraps. In Persian and Arabic the English detail is wrapped in directional isolates. All tests
 * rely on the global Localization state, which the fixture points at a temporary settings file
 * with English selected.
 */
#include "interface/localized_diagnostic.h"

#include "engine/errors.h"
#include "engine/refusals.h"
#include "interface/localization.h"
#include "tests/interface/print_qt.h"

#include <QSettings>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace morvex {
namespace {

// English is selected in SetUp so that the L() values used to build expectations match what
// localizedDiagnostic produces.
class LocalizedDiagnosticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    settings = std::make_unique<QSettings>(dir.filePath("defaults.ini"), QSettings::IniFormat);
    Localization::useSettings(settings.get());
    Localization::select("en");
  }
  void TearDown() override {
    // Restores the built-in catalogue for tests that installed their own, and detaches the
    // settings before the fixture destroys them.
    Localization::useCatalog(std::nullopt);
    Localization::useSettings(nullptr);
  }

  // Builds the usual two-line layout: the localized category, then the localized "detail" label, a
  // colon and the English detail. For example, categorised("error", "Invalid frame rate.") gives
  // L("error") + "\n" + L("detail") + ": Invalid frame rate.".
  static QString categorised(const QString& category, const QString& detail) {
    return L(category) + "\n" + L("detail") + ": " + detail;
  }

  QTemporaryDir dir;
  std::unique_ptr<QSettings> settings;
};

TEST_F(LocalizedDiagnosticTest, JapaneseShowsTheErrorsOwnText) {
  // In Japanese no rule applies. A CutError shows its message, and a MediaAudioError puts the file
  // name in brackets with the inner message on the next line.
  Localization::select("ja");
  const QString message = QStringLiteral("XMLの時間情報を読み取れません。");
  EXPECT_EQ(localizedDiagnostic(CutError(message)), message);
  const MediaAudioError media("clip.mov", std::make_shared<CutError>(QStringLiteral("音声の読み込みを開始できません。")));
  EXPECT_EQ(localizedDiagnostic(media),
            QStringLiteral("「clip.mov」の音声を処理できません。\n音声の読み込みを開始できません。"));
  const AudioTrackSelectionError selection("a.mov", 2, 0, 2);
  // A track selection error shows its description, and a platform error shows its message
  // ("Permission denied"), not its domain and code.
  EXPECT_EQ(localizedDiagnostic(selection), selection.description());
  const PlatformError posix("POSIX", 13, "Permission denied");
  EXPECT_EQ(localizedDiagnostic(posix), "Permission denied");
}

// The engine throws its named sentences and the table is keyed by the same names: each one that has
// an English twin is found, so no sentence can fall back to the domain and code unnoticed.
TEST_F(LocalizedDiagnosticTest, EverySentenceWithAnEnglishTwinIsFoundByTheTable) {
  // Each refusal constant the engine throws is paired with the English the table must give for it,
  // so a change to either side of the pair fails here.
  const std::vector<std::pair<QString, QString>> twins{
      {refusal::timeUnreadable, "Invalid XML time value."},
      {refusal::timeOutOfRange, "XML time value is out of range."},
      {refusal::documentTooLarge, "XML exceeds the 100 MB limit."},
      {refusal::externalEntities, "XML external entities are not permitted."},
      {refusal::notFinalCutXml, "Expected a Final Cut Pro FCPXML document."},
      {refusal::emptyProject, "The project is empty."},
      {refusal::missingRoot, "Missing XML root element."},
      {refusal::mediaReferenceUnreadable, "Invalid media URL."},
      {refusal::relativeMediaInPasteboard, "Relative media URL: save to an XML file and import that file."},
      {refusal::relativeMediaUnresolvable, "Cannot resolve the relative media URL."},
      {refusal::originalMediaMissing, "Missing original media location."},
      {refusal::invalidSettings, "Invalid silence-cut settings."},
      {refusal::noEditableClips, "No editable clips."},
      {refusal::frameRateMissing, "Missing sequence format or frame rate."},
      {refusal::frameRateInvalid, "Invalid frame rate."},
      {refusal::unsupportedStructure,
       "Requires sequential primary-storyline asset clips. Compound, multicam, gaps and detached audio are "
       "unsupported."},
      {refusal::gapsOrOverlaps, "Gaps or overlapping clips are unsupported."},
      {refusal::durationOffFrame, "Clip duration does not align to a sequence frame."},
      {refusal::clipWithoutAudio, "A clip has no audio. Source audio is required."},
      {refusal::sourceStartInvalid, "Invalid source start time."},
      {refusal::readerCouldNotStart, "Audio reader could not start."},
      {refusal::formatChanges, "Audio format changes within the source file."},
      {refusal::nonFiniteSamples, "Audio contains non-finite samples."},
      {refusal::channelCountMismatch, "Decoded audio channel count differs from the XML selection."},
      {refusal::formatUnreadable, "Cannot read the audio format."},
      {refusal::formatInvalid, "Invalid audio sample rate or channel count."},
      {refusal::startTimestampUnreadable, "Invalid audio start timestamp."},
      {refusal::timestampsDiscontinuous, "Audio timestamps are discontinuous; analysis stopped."},
      {refusal::bufferUnreadable, "Cannot read the audio buffer."},
      {refusal::analysisEndedEarly, "Audio analysis ended before completion."},
      {refusal::noSamplesInRange, "No audio samples in the requested range."},
      {refusal::rangeOutsideFile, "Audio range is outside the source file."},
      {refusal::readingEndedEarly, "Audio reading ended before completion."},
      {refusal::playerPreparationFailed, "Audio player initialization failed."},
      {refusal::compositionTrackFailed, "Cannot create a composition audio track."},
      {refusal::silencePreparationFailed, "Cannot prepare silence padding."},
  };
  // The count keeps the list and the table the same size: 36 sentences.
  ASSERT_EQ(twins.size(), 36u);
  for (const auto& [sentence, english] : twins) {
    SCOPED_TRACE(sentence.toStdString());
    const QString shown = localizedDiagnostic(CutError(sentence));
    // Only the end is compared, since the category line depends on the sentence; FixedSentences
    // checks the categories.
    EXPECT_TRUE(shown.endsWith(L("detail") + ": " + english)) << shown.toStdString();
  }
}

// Every pair of the fixed table gives its English twin, under the category its words select.
TEST_F(LocalizedDiagnosticTest, FixedSentences) {
  // The same 36 sentences, written out literally with the category each one must get. A refusal
  // constant whose text drifts from the table shows up in the test above, and a drifting category
  // shows up here.
  const std::vector<std::tuple<QString, QString, QString>> cases{
      {"XMLの時間情報を読み取れません。", "xmlError", "Invalid XML time value."},
      {"XMLの時間情報が範囲外です。", "xmlError", "XML time value is out of range."},
      {"XMLが大きすぎます（上限100MB）。", "xmlError", "XML exceeds the 100 MB limit."},
      {"外部実体を含むXMLは読み込めません。", "xmlError", "XML external entities are not permitted."},
      {"Final Cut ProのFCPXMLを渡してください。", "xmlError", "Expected a Final Cut Pro FCPXML document."},
      {"空のプロジェクトです。", "xmlError", "The project is empty."},
      {"XMLのルートがありません。", "xmlError", "Missing XML root element."},
      {"素材の参照先を読み取れません。", "xmlError", "Invalid media URL."},
      {"相対パスの素材があります。XMLファイルとして保存してから読み込んでください。", "xmlError",
       "Relative media URL: save to an XML file and import that file."},
      {"素材の相対パスを読み取れません。", "xmlError", "Cannot resolve the relative media URL."},
      {"元の素材ファイルの場所を取得できません。", "error", "Missing original media location."},
      {"無音カットの設定値が不正です。", "error", "Invalid silence-cut settings."},
      {"編集できるクリップがありません。", "error", "No editable clips."},
      {"フレームレートを取得できません。", "error", "Missing sequence format or frame rate."},
      {"フレームレートが不正です。", "error", "Invalid frame rate."},
      {"自動カットの初版は、通常の動画・音声クリップを順番に並べた構成に対応しています。複合・マルチカム・ギャップ・分離音声は未対応です。XMLの別名保存は利用できます。",
       "unsupported",
       "Requires sequential primary-storyline asset clips. Compound, multicam, gaps and detached audio are unsupported."},
      {"隙間や重なりのある構成は自動カット未対応です。", "unsupported", "Gaps or overlapping clips are unsupported."},
      {"クリップの長さがフレーム単位でありません。安全のため自動カットを停止しました。", "unsupported",
       "Clip duration does not align to a sequence frame."},
      {"音声のないクリップがあります。自動カットには音声付き素材が必要です。", "audioError",
       "A clip has no audio. Source audio is required."},
      {"素材の開始時間が不正です。", "error", "Invalid source start time."},
      {"音声の読み込みを開始できません。", "audioError", "Audio reader could not start."},
      {"途中で音声形式が変わる素材には未対応です。", "unsupported", "Audio format changes within the source file."},
      {"音声に不正な数値が含まれています。", "audioError", "Audio contains non-finite samples."},
      {"実際の音声チャンネル数とXMLの指定が一致しません。", "xmlError",
       "Decoded audio channel count differs from the XML selection."},
      {"音声形式を読み取れません。", "audioError", "Cannot read the audio format."},
      {"音声形式が不正です。", "audioError", "Invalid audio sample rate or channel count."},
      {"音声の開始時間を読み取れませんでした。", "audioError", "Invalid audio start timestamp."},
      {"音声の時間情報に不連続があります。安全のため解析を停止しました。", "audioError",
       "Audio timestamps are discontinuous; analysis stopped."},
      {"音声データを読み取れません。", "audioError", "Cannot read the audio buffer."},
      {"音声の解析が途中で終了しました。", "audioError", "Audio analysis ended before completion."},
      {"指定区間の音声を読み込めませんでした。", "audioError", "No audio samples in the requested range."},
      {"音声の指定範囲を読み込めません。", "audioError", "Audio range is outside the source file."},
      {"音声の読み込みが途中で終了しました。", "audioError", "Audio reading ended before completion."},
      {"音声の再生準備に失敗しました。", "audioError", "Audio player initialization failed."},
      {"音声再生トラックを作れません。", "audioError", "Cannot create a composition audio track."},
      {"無音部分の再生準備に失敗しました。", "error", "Cannot prepare silence padding."},
  };
  // The same count as the twins, so every sentence of the table has both its English and its
  // category checked.
  ASSERT_EQ(cases.size(), 36u);
  for (const auto& [message, category, english] : cases) {
    // Traced: the sentence for an invalid frame rate must give categorised("error", "Invalid frame
    // rate.").
    EXPECT_EQ(localizedDiagnostic(CutError(message)), categorised(category, english)) << message.toStdString();
  }
}

// The engine's own bounds beside those sentences: the bound on the pieces of compound clips refuses
// with the ref-clip sentence, the bound on what they flatten to with a sentence of its own; neither is
// one of the fixed pairs, so both show the domain and code.
TEST_F(LocalizedDiagnosticTest, ExpansionBounds) {
  // A clip name between nameOpen and the ref-clip refusal matches no fixed pair and no marker
  // rule. It falls to the "error" category with the domain and code "Morvex.CutError (1)".
  EXPECT_EQ(localizedDiagnostic(CutError(refusal::nameOpen + "T100" + refusal::refClipUnsupported)),
            categorised("error", "Morvex.CutError (1)"));
  EXPECT_EQ(localizedDiagnostic(CutError(QStringLiteral("複合クリップの展開が上限（100万項目）を超えたため停止しました。"))),
            categorised("error", "Morvex.CutError (1)"));
  // In Japanese the same bound's sentence passes through unchanged, like any other error text.
  Localization::select("ja");
  EXPECT_EQ(localizedDiagnostic(CutError(refusal::expansionTooLarge)), refusal::expansionTooLarge);
}

TEST_F(LocalizedDiagnosticTest, MarkerRules) {
  // A clip refusal: name between the brackets, reason from the line that begins with the marker.
  EXPECT_EQ(localizedDiagnostic(CutError(QStringLiteral("「Interview」の設定は自動カット未対応です。\n原因：<conform-rate scaleEnabled=\"1\">"))),
            categorised("unsupported", "Clip: Interview; unsupported XML element: <conform-rate scaleEnabled=\"1\">"));
  // The reason marker in the middle of a line leaves the reason empty.
  EXPECT_EQ(localizedDiagnostic(CutError(QStringLiteral("「A」は未対応です。原因：x"))),
            categorised("unsupported", "Clip: A; unsupported XML element: "));
  // No bracket: empty name; the name ends at the next opening bracket.
  EXPECT_EQ(localizedDiagnostic(CutError(QStringLiteral("未対応\n原因：原因：a"))),
            categorised("unsupported", "Clip: ; unsupported XML element: a"));
  EXPECT_EQ(localizedDiagnostic(CutError(QStringLiteral("「One「Two」未対応\n原因：b"))),
            categorised("unsupported", "Clip: One; unsupported XML element: b"));

  // The media message, a fullwidth colon inside the file name turned into an ASCII one.
  EXPECT_EQ(localizedDiagnostic(CutError(QStringLiteral("素材を読めません：clip.mov。「素材フォルダへのアクセス」で素材の入ったフォルダを選んでください。"))),
            categorised("mediaError", "Media: clip.mov"));
  EXPECT_EQ(localizedDiagnostic(CutError(QStringLiteral("素材を読めません：a：b.wav。「素材フォルダへのアクセス」で選んでください。"))),
            categorised("mediaError", "Media: a:b.wav"));
  // With no 。 the rest of the text becomes the media name.
  EXPECT_EQ(localizedDiagnostic(CutError(QStringLiteral("素材を読めません：tail"))),
            categorised("mediaError", "Media: tail"));

  // The composition's placement failure.
  EXPECT_EQ(localizedDiagnostic(CutError(QStringLiteral("音声の配置に失敗：voice.wav FFmpeg -2"))),
            categorised("audioError", "Media: voice.wav FFmpeg -2"));

  // Category texts alone.
  EXPECT_EQ(localizedDiagnostic(CutError(QStringLiteral("全区間が無音です。しきい値を下げてください。"))), L("allSilent"));
  EXPECT_EQ(localizedDiagnostic(CutError(QStringLiteral("プロジェクトを1つだけ選んでください。"))), L("oneProject"));

  // Anything else: category by its words, detail by domain and code.
  EXPECT_EQ(localizedDiagnostic(CutError(QStringLiteral("プリセット名は1〜80文字、設定値は有効な範囲で入力してください。"))),
            categorised("error", "Morvex.CutError (1)"));
  // This sentence contains no "XML" yet gets the "xmlError" category, so other words also select
  // that category.
  EXPECT_EQ(localizedDiagnostic(CutError(QStringLiteral("複合クリップの参照先が見つかりません。"))),
            categorised("xmlError", "Morvex.CutError (1)"));
  // "XML" is matched in capitals only.
  EXPECT_EQ(localizedDiagnostic(CutError(QStringLiteral("xml"))), categorised("error", "Morvex.CutError (1)"));
}

TEST_F(LocalizedDiagnosticTest, WrappedAndSelectionErrors) {
  // A wrapped error shows three parts: the "audioError" line, then "Media: " with the file name,
  // then the full diagnostic of the inner error under its own category.
  const MediaAudioError media("clip.mov", std::make_shared<CutError>(QStringLiteral("音声の読み込みを開始できません。")));
  EXPECT_EQ(localizedDiagnostic(media),
            L("audioError") + "\nMedia: clip.mov\n" + categorised("audioError", "Audio reader could not start."));
  const MediaAudioError platform("b.wav", std::make_shared<PlatformError>("FFmpeg", -5, "I/O error"));
  // An inner platform error shows its domain and code, "FFmpeg (-5)", under "error", not its
  // message.
  EXPECT_EQ(localizedDiagnostic(platform), L("audioError") + "\nMedia: b.wav\n" + categorised("error", "FFmpeg (-5)"));
  const AudioTrackSelectionError selection("a.mov", 2, 0, 2);
  // A selection error shows the "audioError" line above its english() text.
  EXPECT_EQ(localizedDiagnostic(selection), L("audioError") + "\n" + selection.english());
  // With a null inner error only the category line and the "Media:" line remain.
  EXPECT_EQ(localizedDiagnostic(MediaAudioError("c.wav", nullptr)), L("audioError") + "\nMedia: c.wav");
}

TEST_F(LocalizedDiagnosticTest, CatalogueTextsOfTheCurrentLanguagePassUnchanged) {
  // A text equal to one in the current language's catalogue passes through unchanged, as the busy
  // message does in German.
  Localization::select("de");
  const QString busy = L("busy");
  EXPECT_EQ(localizedDiagnostic(CutError(busy)), busy);
  // The same text while another language is current goes through the rules.
  Localization::select("fr");
  // Under French the German text is just an unknown sentence, so it falls to domain and code.
  EXPECT_EQ(localizedDiagnostic(CutError(busy)), categorised("error", "Morvex.CutError (1)"));
  // Only the current language's own object counts, not the English fallback.
  Localization::useCatalog(Localization::decodeCatalog(R"({"en": {"busy": "Busy"}, "fr": {}})"));
  // French has an empty object here, so "Busy" is found only through the English fallback and is
  // not passed through. The "error" and "detail" keys are missing too, so the keys themselves
  // appear.
  EXPECT_EQ(localizedDiagnostic(CutError("Busy")), "error\ndetail: Morvex.CutError (1)");
}

TEST_F(LocalizedDiagnosticTest, PlatformErrors) {
  const PlatformError posix("POSIX", 28, "No space left on device");
  // Outside Japanese a platform error shows its domain and code, "POSIX (28)", not its message.
  EXPECT_EQ(localizedDiagnostic(posix), categorised("error", "POSIX (28)"));
  // An empty text in the current language equals the empty message of a platform error.
  Localization::useCatalog(Localization::decodeCatalog(R"({"en": {"error": "Error", "blank": ""}})"));
  EXPECT_EQ(localizedDiagnostic(posix), "");
  // Without a catalogue the keys show.
  Localization::useCatalog(Localization::Catalog{});
  // An empty catalogue shows the raw keys "error" and "detail" around the domain and code.
  EXPECT_EQ(localizedDiagnostic(posix), "error\ndetail: POSIX (28)");
  // A cancelled analysis has its own domain, "Morvex.AnalysisCancelled", with code 1.
  EXPECT_EQ(localizedDiagnostic(AnalysisCancelled()), "error\ndetail: Morvex.AnalysisCancelled (1)");
}

// In Persian and Arabic the English detail is isolated as a left-to-right run, so that its full stops
// stay at its end inside the right-to-left line; Japanese and the left-to-right languages get no marks.
TEST_F(LocalizedDiagnosticTest, AnEnglishDetailIsIsolatedOnlyInRightToLeftLanguages) {
  // U+2066 and U+2069 are the Unicode left-to-right isolate and pop directional isolate marks.
  const QString lri = QString(QChar(0x2066));
  const QString pdi = QString(QChar(0x2069));
  struct Case {
    const char* name;
    std::function<std::shared_ptr<Error>()> make;
    std::function<QString()> expected;  // in a left-to-right language; the English detail between « »
  };
  const QString structure = QStringLiteral(
      "Requires sequential primary-storyline asset clips. Compound, multicam, gaps and detached audio are unsupported.");
  // The cases cover a fixed-table sentence, a platform domain and code, and a wrapped error. In
  // the wrapped case only the inner English detail is isolated; the "Media:" line is not.
  const Case cases[] = {
      {"sentence of the table", [] { return std::make_shared<CutError>(refusal::unsupportedStructure); },
       [&] { return L("unsupported") + "\n" + L("detail") + ": «" + structure + "»"; }},
      {"domain and code", [] { return std::make_shared<PlatformError>("POSIX", 28, "No space left on device"); },
       [&] { return L("error") + "\n" + L("detail") + ": «POSIX (28)»"; }},
      {"wrapped error", [] {
         return std::make_shared<MediaAudioError>("clip.mov", std::make_shared<CutError>(refusal::readerCouldNotStart));
       },
       [&] {
         return L("audioError") + "\nMedia: clip.mov\n" + L("audioError") + "\n" + L("detail") +
                ": «Audio reader could not start.»";
       }},
  };
  // Runs every case in all 20 languages, so each language is checked for both the presence and the
  // absence of isolates.
  for (const AppLanguage& language : Localization::languages()) {
    Localization::select(language.code);
    const bool rightToLeft = language.code == "fa" || language.code == "ar";
    for (const Case& item : cases) {
      SCOPED_TRACE(language.code.toStdString() + ": " + item.name);
      const std::shared_ptr<Error> failure = item.make();
      const QString text = localizedDiagnostic(*failure);
      // Japanese skips the layout entirely and must equal the error's own description.
      if (language.code == "ja") {
        EXPECT_EQ(text, failure->description());
        continue;
      }
      QString expected = item.expected();
      // The « » markers in the expectation become the isolate marks in Persian and Arabic and are
      // removed in every other language. The expectation therefore puts the isolates exactly
      // around the English detail, and nowhere else.
      expected.replace("«", rightToLeft ? lri : QString()).replace("»", rightToLeft ? pdi : QString());
      EXPECT_EQ(text, expected);
      if (!rightToLeft) {
        // Beyond exact equality, this states outright that no left-to-right line carries either
        // mark.
        EXPECT_FALSE(text.contains(lri) || text.contains(pdi));
      }
    }
  }
}

}  // namespace
}  // namespace morvex
