#pragma once
// A store for the conversion tests that counts what is read and written and
// fails uploads on demand.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ruzezivadev2/io/client.h"
#include "ruzezivadev2/io/store.h"

namespace convert_support {

using namespace qv_zederud;
using namespace qv_zederud::ruzezivadev2;

// The local file system, counting reads and failing the first `failures`
// uploads with the store's generic (transient) error.
class FlakyClient final : public io::Client {
 public:
  explicit FlakyClient(int failures) : failures_(failures) {}

  std::string where(const std::string& path) const override { return local_->where(path); }
  Result<io::ObjectHead> head(const std::string& path) const override { return local_->head(path); }
  Result<std::vector<io::ObjectMeta>> list(const std::string& folder) const override { return local_->list(folder); }
  Result<std::shared_ptr<arrow::Buffer>> read_all(const std::string& path) const override {
    ++reads;
    return local_->read_all(path);
  }
  Result<std::unique_ptr<transporter::ByteReader>> open_read(const std::string& path) const override {
    ++reads;
    return local_->open_read(path);
  }
  Result<std::unique_ptr<transporter::ByteWriter>> open_writer(const std::string& path,
                                                               std::size_t buffer) const override {
    if (++uploads <= failures_) return TransporterError::ObjectStore{{StoreErrorKind::Generic, "503 Slow Down"}};
    return local_->open_writer(path, buffer);
  }
  Status remove(const std::string& path) const override { return local_->remove(path); }

  mutable std::atomic<int> reads{0};
  mutable std::atomic<int> uploads{0};

 private:
  std::shared_ptr<const io::Client> local_ = io::make_local_client();
  int failures_;
};

inline io::Store flaky_store(const std::shared_ptr<FlakyClient>& client, const std::filesystem::path& path) {
  return io::Store(client, path.relative_path().string(), request::CloudKind::File, "file://" + path.string());
}

}  // namespace convert_support
