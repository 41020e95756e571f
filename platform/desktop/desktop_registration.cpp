/*
 * Registers the executable with the freedesktop desktop. It builds a desktop entry and a
 * shared-mime-info package as text, and writes each under the user's data folder only when its
 * bytes differ from what is already there. For each file actually written, it then starts the
 * matching cache tool in the background. Every failure on the way ends as "not written" rather
 * than as an error, so the caller only learns whether anything changed.
 */
#include "platform/desktop/desktop_registration.h"

#include "platform/core/error.h"
#include "platform/desktop/start_detached.h"
#include "platform/files/regular_file.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace morvex::desktop {

namespace {

// Quotes one argument of an Exec key: the desktop entry format asks for double quotes with `"`, `` ` ``,
// `$` and `\` escaped, and then (as any string value) each backslash doubled, and `%` written `%%`.
QString quoteExecArgument(const QString& argument) {
  // Escaping happens in two layers.
  QString quoted;
  for (QChar c : argument) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
      quoted += QLatin1Char('\\');
    quoted += c;
  }
  // This second layer runs over the whole result, so a backslash added in the loop is doubled too:
  // a"b becomes a\"b in the loop and a\\"b here, and is finally written as "a\\"b".
  quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
  // A literal percent would otherwise read as a field code such as %F; /x%y is written as "/x%%y".
  quoted.replace(QLatin1String("%"), QLatin1String("%%"));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString dataHome() {
  const QByteArray env = qgetenv("XDG_DATA_HOME");
  // An empty or relative XDG_DATA_HOME is not used; the default folder under the home directory is
  // used instead.
  if (!env.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(env))) return QString::fromLocal8Bit(env);
  return QDir::homePath() + QStringLiteral("/.local/share");
}

// Writes atomically when the contents differ; true when written.
bool writeIfChanged(const QString& path, const QByteArray& contents) {
  QFile existing(path);
  // A file that cannot be opened, as on the first run, counts as different and goes on to be
  // written; equal bytes mean nothing to do.
  if (existing.open(QIODevice::ReadOnly) && existing.readAll() == contents) return false;
  // The read handle is closed before the same path is replaced.
  existing.close();
  // A parent folder that cannot be made counts as not written, like a failed write.
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  try {
    files::writeFileAtomically(path, contents);
  } catch (const Error&) {
    return false;
  }
  return true;
}

void refreshCache(const QString& tool, const QString& folder) {
  const QString program = QStandardPaths::findExecutable(tool);
  // The tool is looked up on PATH. When it is not installed, nothing runs, and the result of
  // startDetached is not looked at.
  if (!program.isEmpty()) startDetached(program, {folder});
}

}  // namespace

// Only %1 is replaced by the quoted path; %F has no number, so it stays for the desktop to expand
// into the opened files.
QString desktopEntryText(const QString& executablePath) {
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Trovane\n"
             "Comment=Cut the silences out of Final Cut Pro projects\n"
             "Exec=%1 %F\n"
             "Terminal=false\n"
             "Categories=AudioVideo;Video;AudioVideoEditing;\n"
             "MimeType=application/x-fcpxml;application/x-fcpxmld;\n")
      .arg(quoteExecArgument(executablePath));
}

QString mimePackageText() {
  return QStringLiteral(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
      "  <mime-type type=\"application/x-fcpxml\">\n"
      "    <comment>Final Cut Pro XML document</comment>\n"
      "    <sub-class-of type=\"application/xml\"/>\n"
      "    <glob pattern=\"*.fcpxml\"/>\n"
      "  </mime-type>\n"
      "  <mime-type type=\"application/x-fcpxmld\">\n"
      "    <comment>Final Cut Pro XML bundle</comment>\n"
      "    <sub-class-of type=\"inode/directory\"/>\n"
      "    <glob pattern=\"*.fcpxmld\"/>\n"
      "  </mime-type>\n"
      "</mime-info>\n");
}

bool registerApplication(const QString& executablePath, bool refreshCaches) {
  const QString home = dataHome();
  const QString applications = home + QStringLiteral("/applications");
  const QString mime = home + QStringLiteral("/mime");
  // Both files are always checked, even when the first one was unchanged.
  const bool entryWritten = writeIfChanged(applications + QStringLiteral("/trovane-morvex.desktop"),
                                           desktopEntryText(executablePath).toUtf8());
  const bool mimeWritten =
      writeIfChanged(mime + QStringLiteral("/packages/trovane-fcpxml.xml"), mimePackageText().toUtf8());
  // The caches are refreshed in the background, never waited for.
  if (refreshCaches && mimeWritten) refreshCache(QStringLiteral("update-mime-database"), mime);
  if (refreshCaches && entryWritten) refreshCache(QStringLiteral("update-desktop-database"), applications);
  return entryWritten || mimeWritten;
}

}  // namespace morvex::desktop
