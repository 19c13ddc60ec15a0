#pragma once

#include <thread>

#include "core/platform/file_handle.h"

namespace vardelm {

// Flushes a file on a thread of its own while the caller goes on with other files (the
// backup's index goes to the disk while the archive's data is read and checksummed, so
// the flush after the trailer has only the trailer left). Nothing else touches the file
// until finish(). A thread that cannot be started leaves it all to the caller's next flush.
class FlushMeanwhile {
 public:
  explicit FlushMeanwhile(FileHandle& file);
  ~FlushMeanwhile();
  FlushMeanwhile(const FlushMeanwhile&) = delete;
  FlushMeanwhile& operator=(const FlushMeanwhile&) = delete;
  // Waits for the flush; false when it failed.
  bool finish();

 private:
  bool flushed_ = true;
  std::thread thread_;
};

}  // namespace vardelm
