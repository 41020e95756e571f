/*
 * Entry point of the bench tool, plus the helpers its commands share. main sets the process
 * limits, takes the first argument as the command and dispatches it. A missing or unknown command
 * prints the usage with status 2, and a failure gives status 1. The helpers write compact JSON to
 * stdout and failures to stderr, each followed by a newline.
 */
#include "bench/tool/commands.h"

#include "platform/core/deliverable.h"
#include "platform/core/error.h"
#include "platform/core/process_signals.h"
#include "platform/media/media_limits.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTextStream>

#include <cstdio>

namespace morvex {
const char kDeliverableName[] = "Morvex";
}

namespace morvex::bench {

void printJson(const QJsonObject& object) {
  const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
  std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
  std::fputc('\n', stdout);
}

int fail(const QString& description) {
  const QByteArray text = description.toUtf8();
  std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
  std::fputc('\n', stderr);
  return 1;
}

// Only the first occurrence counts; a name given last, with nothing after it, is absent, and the
// next argument is taken even when it starts with --.
std::optional<QString> option(const QStringList& args, const QString& name) {
  const int i = args.indexOf(name);
  if (i < 0 || i + 1 >= args.size()) return std::nullopt;
  return args[i + 1];
}

// A value option consumes the next argument whatever it is, while any other argument starting with
// -- is skipped alone as a flag.
QStringList positionals(const QStringList& args, const QStringList& valueOptions) {
  QStringList out;
  for (int i = 0; i < args.size(); ++i) {
    if (valueOptions.contains(args[i])) {
      ++i;
      continue;
    }
    if (args[i].startsWith(QLatin1String("--"))) continue;
    out << args[i];
  }
  return out;
}

}  // namespace morvex::bench

int main(int argc, char** argv) {
  morvex::reportFileSizeLimitAsWriteError();
  morvex::limitMediaAllocations();
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  const char* usage =
      "usage: morvex-bench load PROJECT [--out FILE]\n"
      "       morvex-bench analyze MEDIA [--start S] [--duration D] [--threshold DB] [--channels 0,1]\n"
      "       morvex-bench cut PROJECT [--threshold DB] [--min-silence S] [--before S] [--after S]\n"
      "                        [--out EDITED.fcpxml] [--levels LEVELS.csv]\n";
  if (args.isEmpty()) {
    std::fputs(usage, stderr);
    return 2;
  }
  // Removed so that each command sees only its own arguments.
  const QString command = args.takeFirst();
  // A failure of any kind (memory exhaustion included) is reported with status 1, never an abort.
  try {
    if (command == QLatin1String("load")) return morvex::bench::runLoad(args);
    if (command == QLatin1String("analyze")) return morvex::bench::runAnalyze(args);
    if (command == QLatin1String("cut")) return morvex::bench::runCut(args);
  } catch (...) {
    // The description of whatever was thrown goes to stderr.
    return morvex::bench::fail(morvex::captureError(std::current_exception())->description());
  }
  std::fputs(usage, stderr);
  return 2;
}
