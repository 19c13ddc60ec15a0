/*
 * Runs the flush on its own thread; finish() joins before it reads flushed_, because that thread
 * writes the field.
 */
#include "core/platform/flush_meanwhile.h"

#include <system_error>

namespace vardelm {

FlushMeanwhile::FlushMeanwhile(FileHandle& file) {
  try {
    thread_ = std::thread([this, &file] { flushed_ = file.flush(); });
  } catch (const std::system_error&) {
  }
}

FlushMeanwhile::~FlushMeanwhile() { static_cast<void>(finish()); }

bool FlushMeanwhile::finish() {
  if (thread_.joinable()) thread_.join();
  return flushed_;
}

}  // namespace vardelm
