// The held install directory, the three flows that change it, and Config.ini's key.
#include "settings/install_directory.h"

#include <utility>

#include "settings/program_directory.h"

namespace vardelm {

namespace {

const char kSection[] = "目录";
const char kKey[] = "安装目录";
const char kBrowserTitle[] = "请选择Vardelm的安装目录";

}  // namespace

Text RememberedDirectory::load() const { return store_.read(configFile_, kSection, kKey); }

bool RememberedDirectory::save(const Text& directory) const {
  return store_.write(configFile_, kSection, kKey, directory);
}

std::optional<PlatformPath> RememberedDirectory::pathOf(const Text& directory) const {
  auto path = directoryAsPath(directory);
  if (!path) return std::nullopt;
  return resolveAgainstFolder(*path, folderOfPath(configFile_, kPathSeparator, kPathIsCp936));
}

PlatformPath InstallDirectory::currentPath() const {
  return remembered_.pathOf(current()).value_or(PlatformPath());
}

Text InstallDirectory::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

void InstallDirectory::replace(Text directory) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.swap(directory);
  }
  // The replaced text is freed here, outside the lock.
}

Text InstallDirectory::browse() const { return browser_(kBrowserTitle); }

void InstallDirectory::save(const Text& directory) const {
  const bool saved = remembered_.save(directory);
  static_cast<void>(saved);
}

void InstallDirectory::restore(const ShowDirectory& showDirectory) {
  if (current().empty()) replace(remembered_.load());
  showDirectory(current());
}

void InstallDirectory::select(const ShowDirectory& showDirectory) {
  // A cancelled browser empties the held directory too; only a real choice is saved.
  const Text chosen = browse();
  replace(chosen);
  showDirectory(chosen);
  if (!chosen.empty()) save(chosen);
}

bool InstallDirectory::ensure(const ShowDirectory& showDirectory) {
  if (!current().empty()) return true;

  const Text saved = remembered_.load();
  replace(saved);
  if (!saved.empty()) return true;  // the display is not updated on this path

  const Text chosen = browse();
  replace(chosen);
  showDirectory(chosen);
  if (chosen.empty()) return false;
  save(chosen);
  return true;
}

}  // namespace vardelm
