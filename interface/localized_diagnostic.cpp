#include "interface/localized_diagnostic.h"

#include "engine/errors.h"
#include "interface/localization.h"

#include <QHash>

namespace morvex {

namespace {

// The engine's fixed sentences and their English twins; keys match a CutError's message exactly.
const QHash<QString, QString>& englishDiagnostics() {
  static const QHash<QString, QString> table{
      {QStringLiteral("XMLの時間情報を読み取れません。"), QStringLiteral("Invalid XML time value.")},
      {QStringLiteral("XMLの時間情報が範囲外です。"), QStringLiteral("XML time value is out of range.")},
      {QStringLiteral("XMLが大きすぎます（上限100MB）。"), QStringLiteral("XML exceeds the 100 MB limit.")},
      {QStringLiteral("外部実体を含むXMLは読み込めません。"), QStringLiteral("XML external entities are not permitted.")},
      {QStringLiteral("Final Cut ProのFCPXMLを渡してください。"), QStringLiteral("Expected a Final Cut Pro FCPXML document.")},
      {QStringLiteral("空のプロジェクトです。"), QStringLiteral("The project is empty.")},
      {QStringLiteral("XMLのルートがありません。"), QStringLiteral("Missing XML root element.")},
      {QStringLiteral("素材の参照先を読み取れません。"), QStringLiteral("Invalid media URL.")},
      {QStringLiteral("相対パスの素材があります。XMLファイルとして保存してから読み込んでください。"),
       QStringLiteral("Relative media URL: save to an XML file and import that file.")},
      {QStringLiteral("素材の相対パスを読み取れません。"), QStringLiteral("Cannot resolve the relative media URL.")},
      {QStringLiteral("元の素材ファイルの場所を取得できません。"), QStringLiteral("Missing original media location.")},
      {QStringLiteral("無音カットの設定値が不正です。"), QStringLiteral("Invalid silence-cut settings.")},
      {QStringLiteral("編集できるクリップがありません。"), QStringLiteral("No editable clips.")},
      {QStringLiteral("フレームレートを取得できません。"), QStringLiteral("Missing sequence format or frame rate.")},
      {QStringLiteral("フレームレートが不正です。"), QStringLiteral("Invalid frame rate.")},
      {QStringLiteral("自動カットの初版は、通常の動画・音声クリップを順番に並べた構成に対応しています。"
                      "複合・マルチカム・ギャップ・分離音声は未対応です。XMLの別名保存は利用できます。"),
       QStringLiteral("Requires sequential primary-storyline asset clips. Compound, multicam, gaps and "
                      "detached audio are unsupported.")},
      {QStringLiteral("隙間や重なりのある構成は自動カット未対応です。"), QStringLiteral("Gaps or overlapping clips are unsupported.")},
      {QStringLiteral("クリップの長さがフレーム単位でありません。安全のため自動カットを停止しました。"),
       QStringLiteral("Clip duration does not align to a sequence frame.")},
      {QStringLiteral("音声のないクリップがあります。自動カットには音声付き素材が必要です。"),
       QStringLiteral("A clip has no audio. Source audio is required.")},
      {QStringLiteral("素材の開始時間が不正です。"), QStringLiteral("Invalid source start time.")},
      {QStringLiteral("音声の読み込みを開始できません。"), QStringLiteral("Audio reader could not start.")},
      {QStringLiteral("途中で音声形式が変わる素材には未対応です。"), QStringLiteral("Audio format changes within the source file.")},
      {QStringLiteral("音声に不正な数値が含まれています。"), QStringLiteral("Audio contains non-finite samples.")},
      {QStringLiteral("実際の音声チャンネル数とXMLの指定が一致しません。"),
       QStringLiteral("Decoded audio channel count differs from the XML selection.")},
      {QStringLiteral("音声形式を読み取れません。"), QStringLiteral("Cannot read the audio format.")},
      {QStringLiteral("音声形式が不正です。"), QStringLiteral("Invalid audio sample rate or channel count.")},
      {QStringLiteral("音声の開始時間を読み取れませんでした。"), QStringLiteral("Invalid audio start timestamp.")},
      {QStringLiteral("音声の時間情報に不連続があります。安全のため解析を停止しました。"),
       QStringLiteral("Audio timestamps are discontinuous; analysis stopped.")},
      {QStringLiteral("音声データを読み取れません。"), QStringLiteral("Cannot read the audio buffer.")},
      {QStringLiteral("音声の解析が途中で終了しました。"), QStringLiteral("Audio analysis ended before completion.")},
      {QStringLiteral("指定区間の音声を読み込めませんでした。"), QStringLiteral("No audio samples in the requested range.")},
      {QStringLiteral("音声の指定範囲を読み込めません。"), QStringLiteral("Audio range is outside the source file.")},
      {QStringLiteral("音声の読み込みが途中で終了しました。"), QStringLiteral("Audio reading ended before completion.")},
      {QStringLiteral("音声の再生準備に失敗しました。"), QStringLiteral("Audio player initialization failed.")},
      {QStringLiteral("音声再生トラックを作れません。"), QStringLiteral("Cannot create a composition audio track.")},
      {QStringLiteral("無音部分の再生準備に失敗しました。"), QStringLiteral("Cannot prepare silence padding.")},
  };
  return table;
}

const QString kReason = QStringLiteral("原因：");
const QString kOpen = QStringLiteral("「");
const QString kClose = QStringLiteral("」");
const QString kMedia = QStringLiteral("素材を読めません");
const QString kMediaColon = QStringLiteral("素材を読めません：");
const QString kPlacement = QStringLiteral("音声の配置に失敗：");
const QString kFullColon = QStringLiteral("：");
const QString kNameEnd = QStringLiteral("。「");

bool isJapanese() { return Localization::code() == QLatin1String("ja"); }

// The clip's name: after the first "「", up to the next "「", cut before its first "」".
QString clipName(const QString& message) {
  const qsizetype open = message.indexOf(kOpen);
  if (open < 0) return {};
  QString name = message.mid(open + kOpen.size());
  const qsizetype next = name.indexOf(kOpen);
  if (next >= 0) name.truncate(next);
  const qsizetype close = name.indexOf(kClose);
  if (close >= 0) name.truncate(close);
  return name;
}

// The first line that begins with the reason marker, without any of its markers.
QString reasonLine(const QString& message) {
  for (const QString& line : message.split(QLatin1Char('\n'))) {
    if (line.startsWith(kReason)) return QString(line).remove(kReason);
  }
  return {};
}

// Everything after the first fullwidth colon, the later ones written as ASCII colons.
QString afterFirstColon(const QString& message) {
  QStringList pieces = message.split(kFullColon);
  pieces.removeFirst();
  return pieces.join(QLatin1Char(':'));
}

QString category(const QString& message) {
  if (message.contains(kMedia)) return QStringLiteral("mediaError");
  if (message.contains(QStringLiteral("未対応")) || message.contains(QStringLiteral("フレーム単位")))
    return QStringLiteral("unsupported");
  for (const char* marker : {"XML", "プロジェクト", "参照先", "パス"}) {
    if (message.contains(QString::fromUtf8(marker))) return QStringLiteral("xmlError");
  }
  if (message.contains(QStringLiteral("音声"))) return QStringLiteral("audioError");
  return QStringLiteral("error");
}

QString englishDetail(const Error& error, const QString& message) {
  const auto& table = englishDiagnostics();
  if (const auto found = table.constFind(message); found != table.constEnd()) return *found;
  if (message.contains(kReason)) {
    return QStringLiteral("Clip: ") + clipName(message) + QStringLiteral("; unsupported XML element: ") +
           reasonLine(message);
  }
  if (message.contains(kMediaColon)) {
    QString name = afterFirstColon(message);
    const qsizetype end = name.indexOf(kNameEnd);
    if (end >= 0) name.truncate(end);
    return QStringLiteral("Media: ") + name;
  }
  if (message.startsWith(kPlacement)) return QStringLiteral("Media: ") + afterFirstColon(message);
  return error.domain() + QStringLiteral(" (") + QString::number(error.code()) + QLatin1Char(')');
}

}  // namespace

QString localizedDiagnostic(const Error& error) {
  if (const auto* media = dynamic_cast<const MediaAudioError*>(&error)) {
    if (isJapanese()) return media->description();
    QString text = L(QStringLiteral("audioError")) + QStringLiteral("\nMedia: ") + media->filename;
    if (media->underlying) text += QLatin1Char('\n') + localizedDiagnostic(*media->underlying);
    return text;
  }
  if (const auto* selection = dynamic_cast<const AudioTrackSelectionError*>(&error)) {
    if (isJapanese()) return selection->description();
    return L(QStringLiteral("audioError")) + QLatin1Char('\n') + selection->english();
  }

  const auto* cut = dynamic_cast<const CutError*>(&error);
  const QString message = cut ? cut->message : QString();
  if (isJapanese()) return error.description();

  // The workspace's own refusals made of catalogue texts reach the user as they are.
  const auto& catalog = Localization::catalog();
  if (const auto texts = catalog.constFind(Localization::code()); texts != catalog.constEnd()) {
    for (const QString& text : *texts) {
      if (text == message) return message;
    }
  }

  if (message.contains(QStringLiteral("全区間が無音"))) return L(QStringLiteral("allSilent"));
  if (message.contains(QStringLiteral("1つだけ選んで"))) return L(QStringLiteral("oneProject"));
  return L(category(message)) + QLatin1Char('\n') + L(QStringLiteral("detail")) + QStringLiteral(": ") +
         englishDetail(error, message);
}

}  // namespace morvex
