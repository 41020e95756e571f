/*
 * Loads a project, cuts its silences with settings from the command line and prints the cut's
 * totals as one JSON object. Unless --totals is given, the kept ranges, clip boundaries and pieces
 * are printed too. Each setting falls back to its CutSettings default, and a value that is not a
 * number refuses the run before the project is read. The optional edited document and levels CSV
 * are written after the cut, and their paths are added to the result.
 */
#include "bench/tool/commands.h"

#include "engine/project.h"
#include "platform/core/error.h"
#include "platform/files/regular_file.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>

#include <cmath>

namespace morvex::bench {

namespace {

// Keeps the time as its integer value and timescale, so the report carries no rounding from a
// conversion to seconds.
QJsonObject timeObject(MediaTime t) {
  return QJsonObject{{QStringLiteral("value"), static_cast<qint64>(t.value)},
                     {QStringLiteral("timescale"), t.timescale}};
}

// Null when the piece has no channel list, which keeps it distinct from an empty array for an
// empty one.
QJsonValue optionalChannels(const std::optional<std::vector<int>>& channels) {
  if (!channels) return QJsonValue(QJsonValue::Null);
  QJsonArray list;
  for (int c : *channels) list.append(c);
  return list;
}

// A setting given on the command line, or the default; nullopt when the text is not a number.
std::optional<double> numberOption(const QStringList& args, const QString& name, double fallback) {
  const auto text = option(args, name);
  if (!text) return fallback;
  bool ok = false;
  const double value = text->toDouble(&ok);
  // Unlike the analyze command's parser, a bad value yields nullopt here, so the caller tests each
  // setting on its own.
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

int runCut(const QStringList& args) {
  const QStringList valueOptions{QStringLiteral("--threshold"), QStringLiteral("--min-silence"),
                                 QStringLiteral("--before"),    QStringLiteral("--after"),
                                 QStringLiteral("--out"),       QStringLiteral("--levels")};
  // --totals is no value option, so it is dropped as a bare flag and does not swallow the path
  // after it.
  const QStringList files = positionals(args, valueOptions);
  if (files.size() != 1)
    return fail(QStringLiteral("usage: morvex-bench cut PROJECT [--threshold DB] [--min-silence S] [--before S] "
                               "[--after S] [--out EDITED.fcpxml] [--levels LEVELS.csv] [--totals]"));

  const CutSettings defaults;
  const auto threshold = numberOption(args, QStringLiteral("--threshold"), defaults.threshold);
  const auto minimumSilence = numberOption(args, QStringLiteral("--min-silence"), defaults.minimumSilence);
  const auto before = numberOption(args, QStringLiteral("--before"), defaults.beforeSpeech);
  const auto after = numberOption(args, QStringLiteral("--after"), defaults.afterSpeech);
  if (!threshold || !minimumSilence || !before || !after)
    return fail(QStringLiteral("a setting is not a number"));
  // The threshold, parsed as a double, is narrowed to float for the constructor.
  const CutSettings settings(static_cast<float>(*threshold), *minimumSilence, *before, *after);

  try {
    QElapsedTimer timer;
    timer.start();
    auto project = Project::load(QUrl::fromLocalFile(QFileInfo(files[0]).absoluteFilePath()));
    const CutOutput output = project->cut(settings, nullptr, {});
    // Taken before the lists and files are built, so wallSeconds is load plus cut only.
    const double wallSeconds = timer.nsecsElapsed() / 1e9;

    // With --totals the lists are left out: a report of a large cut would otherwise outweigh the cut.
    const bool totals = args.contains(QStringLiteral("--totals"));
    QJsonArray kept;
    QJsonArray boundaries;
    QJsonArray pieces;
    if (!totals) {
      // Each kept range becomes a two-element [start, end] array.
      for (const Span& span : output.keptRanges) kept.append(QJsonArray{span.start, span.end});
      for (double b : output.clipBoundaries) boundaries.append(b);
      for (const EditPiece& piece : output.pieces) {
        QJsonObject p{{QStringLiteral("url"), piece.url.toString(QUrl::FullyEncoded)},
                      {QStringLiteral("start"), timeObject(piece.start)},
                      {QStringLiteral("duration"), timeObject(piece.duration)},
                      {QStringLiteral("timelineDuration"), timeObject(piece.timelineDuration)},
                      {QStringLiteral("channels"), optionalChannels(piece.channels)},
                      {QStringLiteral("sourceChannelCount"),
                       piece.sourceChannelCount ? QJsonValue(*piece.sourceChannelCount) : QJsonValue(QJsonValue::Null)}};
        pieces.append(p);
      }
    }

    // These totals are always present; levels is only a count, and the windows themselves go to
    // the CSV alone.
    QJsonObject result{{QStringLiteral("sourceDuration"), output.sourceDuration},
                       {QStringLiteral("duration"), output.duration},
                       {QStringLiteral("removedSeconds"), output.removedSeconds},
                       {QStringLiteral("cuts"), output.cuts},
                       {QStringLiteral("levels"), static_cast<qint64>(output.levels.size())},
                       {QStringLiteral("wallSeconds"), wallSeconds}};
    if (totals) {
      result.insert(QStringLiteral("pieceCount"), static_cast<qint64>(output.pieces.size()));
    } else {
      result.insert(QStringLiteral("keptRanges"), kept);
      result.insert(QStringLiteral("clipBoundaries"), boundaries);
      result.insert(QStringLiteral("pieces"), pieces);
    }

    if (auto out = option(args, QStringLiteral("--out"))) {
      // The result records the path as given, not made absolute.
      files::writeFileAtomically(*out, output.xml);
      result.insert(QStringLiteral("out"), *out);
    }
    if (auto path = option(args, QStringLiteral("--levels"))) {
      // Times get 17 significant digits, enough for a double to read back unchanged, and decibels
      // get 9, enough for a float; the 32 bytes reserved per row are only an estimate.
      QByteArray csv = "start,end,db\n";
      csv.reserve(static_cast<qsizetype>(output.levels.size()) * 32 + csv.size());
      for (const AudioLevel& level : output.levels) {
        csv += QByteArray::number(level.start, 'g', 17) + ',' + QByteArray::number(level.end, 'g', 17) + ',' +
               QByteArray::number(static_cast<double>(level.db), 'g', 9) + '\n';
      }
      files::writeFileAtomically(*path, csv);
      result.insert(QStringLiteral("levelsFile"), *path);
    }
    printJson(result);
    return 0;
  } catch (const Error& e) {
    return fail(e.description());
  } catch (const std::exception& e) {
    return fail(QString::fromUtf8(e.what()));
  }
}

}  // namespace morvex::bench
