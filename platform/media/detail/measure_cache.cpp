/*
 * Keeps each file measure under its reader and file version in one process-wide deque behind a
 * mutex, dropping the oldest past kFiles, and holds the hook that afterOpen runs.
 */
#include "platform/media/detail/measure_cache.h"

namespace morvex::media {

std::shared_ptr<const FileMeasure> MeasureCache::find(Reader reader, const Version& version) {
  std::lock_guard lock(instance().mutex_);
  for (const auto& [key, measure] : instance().kept_)
    if (key.first == reader && key.second == version) return measure;
  return nullptr;
}

void MeasureCache::keep(Reader reader, const Version& version, FileMeasure measure) {
  // Built before locking, so the lock covers only the deque update.
  auto kept = std::make_shared<const FileMeasure>(std::move(measure));
  MeasureCache& cache = instance();
  std::lock_guard lock(cache.mutex_);
  const std::pair key(reader, version);
  // A repeated keep replaces the entry for its key, which moves to the back as the newest.
  std::erase_if(cache.kept_, [&](const auto& kept) { return kept.first == key; });
  cache.kept_.emplace_back(key, std::move(kept));
  if (cache.kept_.size() > kFiles) cache.kept_.pop_front();
}

MeasureCache& MeasureCache::instance() {
  static MeasureCache cache;
  return cache;
}

namespace {

std::mutex hookMutex;
std::function<void()> afterOpenHook;

}  // namespace

void afterOpen() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hookMutex);
    // Copied under the lock and run outside it, so a hook may call setAfterOpenHook without
    // deadlock.
    hook = afterOpenHook;
  }
  if (hook) hook();
}

void setAfterOpenHook(std::function<void()> hook) {
  std::lock_guard lock(hookMutex);
  afterOpenHook = std::move(hook);
}

// What a reopen meets when the path no longer names the file that was measured.
PlatformError replacedFile(const QString& domain, std::int64_t code) {
  return PlatformError(domain, code, QStringLiteral("The file was replaced or changed while it was read"));
}

}  // namespace morvex::media
