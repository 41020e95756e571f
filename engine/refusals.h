#pragma once

#include <QString>

// Every sentence the engine refuses with, in one place. The interface matches them by their exact
// text to give an English detail line, so a sentence is written once here and used by the code that
// throws it and by that table alike; pieces of composed sentences are here too.
namespace morvex::refusal {

// The document.
inline const QString timeUnreadable = QStringLiteral("XMLの時間情報を読み取れません。");
inline const QString timeOutOfRange = QStringLiteral("XMLの時間情報が範囲外です。");
inline const QString documentTooLarge = QStringLiteral("XMLが大きすぎます（上限100MB）。");
inline const QString externalEntities = QStringLiteral("外部実体を含むXMLは読み込めません。");
inline const QString notFinalCutXml = QStringLiteral("Final Cut ProのFCPXMLを渡してください。");
inline const QString oneProjectOnly = QStringLiteral(
    "プロジェクトを1つだけ選んでドラッグしてください。クリップ単体や複数プロジェクトには未対応です。");
inline const QString emptyProject = QStringLiteral("空のプロジェクトです。");
inline const QString missingRoot = QStringLiteral("XMLのルートがありません。");
inline const QString mediaReferenceUnreadable = QStringLiteral("素材の参照先を読み取れません。");
inline const QString relativeMediaInPasteboard = QStringLiteral(
    "相対パスの素材があります。XMLファイルとして保存してから読み込んでください。");
inline const QString relativeMediaUnresolvable = QStringLiteral("素材の相対パスを読み取れません。");
inline const QString originalMediaMissing = QStringLiteral("元の素材ファイルの場所を取得できません。");

// The cut and the storyline's shape.
inline const QString invalidSettings = QStringLiteral("無音カットの設定値が不正です。");
inline const QString noEditableClips = QStringLiteral("編集できるクリップがありません。");
inline const QString frameRateMissing = QStringLiteral("フレームレートを取得できません。");
inline const QString frameRateInvalid = QStringLiteral("フレームレートが不正です。");
inline const QString unsupportedStructure = QStringLiteral(
    "自動カットの初版は、通常の動画・音声クリップを順番に並べた構成に対応しています。"
    "複合・マルチカム・ギャップ・分離音声は未対応です。XMLの別名保存は利用できます。");
inline const QString gapsOrOverlaps = QStringLiteral("隙間や重なりのある構成は自動カット未対応です。");
inline const QString durationOffFrame = QStringLiteral("クリップの長さがフレーム単位でありません。安全のため自動カットを停止しました。");
inline const QString clipWithoutAudio = QStringLiteral("音声のないクリップがあります。自動カットには音声付き素材が必要です。");
inline const QString sourceStartInvalid = QStringLiteral("素材の開始時間が不正です。");
inline const QString everythingSilent = QStringLiteral("全区間が無音と判定されました。しきい値を下げて再解析してください。");

// Reading and measuring audio.
inline const QString readerCouldNotStart = QStringLiteral("音声の読み込みを開始できません。");
inline const QString formatChanges = QStringLiteral("途中で音声形式が変わる素材には未対応です。");
inline const QString nonFiniteSamples = QStringLiteral("音声に不正な数値が含まれています。");
inline const QString channelCountMismatch = QStringLiteral("実際の音声チャンネル数とXMLの指定が一致しません。");
inline const QString formatUnreadable = QStringLiteral("音声形式を読み取れません。");
inline const QString formatInvalid = QStringLiteral("音声形式が不正です。");
inline const QString startTimestampUnreadable = QStringLiteral("音声の開始時間を読み取れませんでした。");
inline const QString timestampsDiscontinuous = QStringLiteral("音声の時間情報に不連続があります。安全のため解析を停止しました。");
inline const QString bufferUnreadable = QStringLiteral("音声データを読み取れません。");
inline const QString analysisEndedEarly = QStringLiteral("音声の解析が途中で終了しました。");
inline const QString noSamplesInRange = QStringLiteral("指定区間の音声を読み込めませんでした。");
inline const QString rangeOutsideFile = QStringLiteral("音声の指定範囲を読み込めません。");
inline const QString readingEndedEarly = QStringLiteral("音声の読み込みが途中で終了しました。");
inline const QString audioStartInvalid = QStringLiteral("音声の開始時間が不正です。");

// Channels of a clip and of its source.
inline const QString channelCountMissing = QStringLiteral("音声チャンネル数を取得できません。");
inline const QString channelSelectionInvalid = QStringLiteral("音声チャンネルの指定が不正です。");
inline const QString channelSelectionOutOfRange = QStringLiteral("音声チャンネルの指定が範囲外です。");
inline const QString channelSelectionDuplicated = QStringLiteral("有効な音声チャンネルの指定が重複しています。");
inline const QString channelsDiffer = QStringLiteral("音声チャンネルが一致しません。");
inline const QString channelsUnreadable = QStringLiteral("音声チャンネルを読み取れません。");

// The preview.
inline const QString playerPreparationFailed = QStringLiteral("音声の再生準備に失敗しました。");
inline const QString compositionTrackFailed = QStringLiteral("音声再生トラックを作れません。");
inline const QString silencePreparationFailed = QStringLiteral("無音部分の再生準備に失敗しました。");
// "音声の配置に失敗：" + file name + the platform's reason.
inline const QString placementFailedPrefix = QStringLiteral("音声の配置に失敗：");

// "素材を読めません：" + file name + the advice to grant its folder.
inline const QString mediaUnreadablePrefix = QStringLiteral("素材を読めません：");
inline const QString mediaUnreadableAdvice = QStringLiteral("。「素材フォルダへのアクセス」で素材の入ったフォルダを選んでください。");

// Pieces of the refusals that name one clip: "「" + name + "」…", a reason line after "原因：".
inline const QString nameOpen = QStringLiteral("「");
inline const QString nameClose = QStringLiteral("」");
inline const QString unnamedClip = QStringLiteral("名称なし");
inline const QString reasonMarker = QStringLiteral("原因：");

// "「" + clip + "」の" + what + "は自動カット未対応です。\n原因：" + element + the closing line.
inline const QString clipSettingOf = QStringLiteral("」の");
inline const QString clipSettingUnsupported = QStringLiteral("は自動カット未対応です。\n原因：");
inline const QString clipSettingKept =
    QStringLiteral("\n設定を削除せず処理を停止しました。XMLの別名保存は利用できます。");
// What an unlisted clip child is called: "設定（" + its name + "）"; an element without a name.
inline const QString namedSettingOpen = QStringLiteral("設定（");
inline const QString namedSettingClose = QStringLiteral("）");
inline const QString unknownElement = QStringLiteral("不明");
// "「" + clip + "」のフレームレート調整は未対応です。\n原因：conform-rate（素材 " + rate +
// "fps → プロジェクト " + sequence rate + "fps）"
inline const QString conformUnsupported =
    QStringLiteral("」のフレームレート調整は未対応です。\n原因：conform-rate（素材 ");
inline const QString conformToSequence = QStringLiteral("fps → プロジェクト ");
inline const QString conformEnd = QStringLiteral("fps）");

// Compound clips: "「" + clip + "」の映像・音声構成は未対応です。原因：" + reason + "。設定を削除せず停止しました。"
inline const QString compoundUnsupported = QStringLiteral("」の映像・音声構成は未対応です。原因：");
inline const QString compoundKept = QStringLiteral("。設定を削除せず停止しました。");
// "「" + ref-clip + the rest.
inline const QString refClipUnsupported = QStringLiteral(
    "」の複合クリップは、同じフレームレートで通常クリップを隙間なく並べた構成に対応しています。"
    "接続素材・外側のエフェクト・速度変更などを含む構成は停止しました。");
// More clips flattened out of compound clips, at every level together, than one expansion takes.
inline const QString expansionTooLarge = QStringLiteral("複合クリップの展開が上限（100万項目）を超えたため停止しました。");

// "「" + file + "」の音声を処理できません。\n" + the cause.
inline const QString mediaAudioFailed = QStringLiteral("」の音声を処理できません。\n");
// "音声トラックを一意に選択できません：" + file + "（全" + n + "本、XML指定に一致" + m + "本）。音声を推測せず停止しました。"
inline const QString trackSelectionPrefix = QStringLiteral("音声トラックを一意に選択できません：");
inline const QString trackSelectionTotal = QStringLiteral("（全");
inline const QString trackSelectionMatching = QStringLiteral("本、XML指定に一致");
inline const QString trackSelectionEnd = QStringLiteral("本）。音声を推測せず停止しました。");

}  // namespace morvex::refusal
